// The simulated system services' own extras: sleeping on the virtual clock,
// the string table the executable carries, names and paths that tests set,
// exit routines, Latin-1 conversion and fault injection.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_system.h"
#include "resources/messages.h"

namespace talv::sim {
namespace {

// The clock is declared before s because members are built in declaration order and s is built
// with that clock, so the clock must exist first; sleeps, timed callbacks and waits in these tests
// all go through this one clock.
class SimSystemTest : public ::testing::Test {
 protected:
  // The buffer starts as capacity zero units; LoadString for module handle 0 reports how many
  // units it wrote, and only those are kept. A count of zero or less gives an empty string, so a
  // missing text and an empty text look the same here.
  std::u16string Load(std::uint32_t id, int capacity = 256) {
    std::u16string buf(static_cast<std::size_t>(capacity), u'\0');
    int n = s.LoadString(0, id, buf.data(), capacity);
    return n > 0 ? buf.substr(0, static_cast<std::size_t>(n)) : std::u16string();
  }

  SimClock clock;
  SimSystem s{clock};
};

// The callback is due at 1500 ms: after the first 1000 ms sleep it has not run, and the second
// sleep, which reaches 2000, runs it. Sleep(0) is recorded in the list of sleeps but adds nothing:
// 1000 + 1000 + 0 = 2000.
TEST_F(SimSystemTest, SleepMovesTheVirtualClockAndRunsWhatFallsDue) {
  bool ran = false;
  clock.At(1500, [&] { ran = true; });
  s.Sleep(1000);
  EXPECT_FALSE(ran);
  s.Sleep(1000);
  EXPECT_TRUE(ran);
  s.Sleep(0);
  EXPECT_EQ(clock.NowMs(), 2000u);
  EXPECT_EQ(s.Sleeps(), (std::vector<std::uint32_t>{1000, 1000, 0}));
  EXPECT_EQ(s.TotalSleptMs(), 2000u);
}

TEST_F(SimSystemTest, StringTableHoldsTheExecutablesTexts) {
  // Every entry of the table must come back through handle 0; the executable's own handle is then
  // checked on id 100, whose text is seven units long.
  for (const auto& e : resources::kStringTable) EXPECT_EQ(Load(e.id), e.text) << e.id;
  char16_t buf[8];
  EXPECT_EQ(s.LoadString(SimSystem::kExecutable, 100, buf, 8), 7)
      << "the executable's own handle reads the same table";
}

TEST_F(SimSystemTest, LoadStringCutsToFitAndReportsMissingTexts) {
  char16_t buf[4] = {1, 1, 1, 1};
  // With room for 4 units the text is cut to 3 plus a terminator, so 'TALV Wardstone' reads as
  // 'TAL'. The buffer was filled with 1s first, so the string built from it ends only at a
  // terminator that LoadString wrote.
  EXPECT_EQ(s.LoadString(0, 101, buf, 4), 3);
  EXPECT_EQ(std::u16string(buf), u"TAL");
  // Last error is cleared first, so the checks that follow prove that LoadString set it.
  s.SetLastError(0);
  EXPECT_EQ(s.LoadString(0, 199, buf, 4), 0);
  EXPECT_EQ(s.GetLastError(), err::kResourceNameNotFound);
  EXPECT_EQ(s.LoadString(0x7000000, 100, buf, 4), 0) << "another module has no such table";
  EXPECT_EQ(s.GetLastError(), err::kResourceDataNotFound);

  // SetString and RemoveString change only the simulated table; ResetStrings brings back the
  // executable's texts for ids 100 and 101.
  s.SetString(100, u"OTHER");
  EXPECT_EQ(Load(100), u"OTHER");
  s.SetString(101, u"");
  EXPECT_EQ(Load(101), u"") << "an empty text is no text";
  s.RemoveString(102);
  EXPECT_EQ(Load(102), u"");
  s.ResetStrings();
  EXPECT_EQ(Load(100), u"TALVMON");
  EXPECT_EQ(Load(101), u"TALV Wardstone");
}

TEST_F(SimSystemTest, NamesAndPathsThatTestsSet) {
  s.SetCommandLine(u"talvmon.exe -RegServer");
  EXPECT_EQ(std::u16string(s.CommandLine()), u"talvmon.exe -RegServer");

  s.SetModuleFileName(u"D:\\Very Long Folder\\talvmon.exe");
  char16_t buf[64];
  // The returned count is the path's length without its terminator: 31 units.
  EXPECT_EQ(s.ModuleFileName(SimSystem::kExecutable, buf, 64), 31u);
  EXPECT_EQ(std::u16string(buf), u"D:\\Very Long Folder\\talvmon.exe");
  s.SetLastError(0);
  EXPECT_EQ(s.ModuleFileName(0x7000000, buf, 64), 0u);
  EXPECT_EQ(s.GetLastError(), err::kModNotFound);

  // The short form is stored under the long path; the lookup below uses a different case and still
  // gets the 23-unit short form.
  s.DefineShortPath(u"D:\\Very Long Folder\\talvmon.exe", u"D:\\VERYLO~1\\talvmon.exe");
  EXPECT_EQ(s.ShortPathName(u"d:\\very long folder\\TALVMON.EXE", buf, 64), 23u)
      << "paths compare without regard to case";
  EXPECT_EQ(std::u16string(buf), u"D:\\VERYLO~1\\talvmon.exe");
  s.RemoveShortPath(u"D:\\Very Long Folder\\talvmon.exe");
  EXPECT_EQ(s.ShortPathName(u"D:\\Very Long Folder\\talvmon.exe", buf, 64), 0u);
  EXPECT_EQ(s.GetLastError(), err::kFileNotFound);
}

TEST_F(SimSystemTest, AnsiIsLatinOne) {
  char16_t buf[4] = {};
  // Each byte maps to the code unit of the same value, so 0x80 and 0xFF stay 0x80 and 0xFF, and
  // two input bytes give two units.
  EXPECT_EQ(s.AnsiToWide("\x80\xff", 2, buf, 4), 2);
  EXPECT_EQ(buf[0], 0x80);
  EXPECT_EQ(buf[1], 0xFF);
}

namespace {
// Exit routines are plain function pointers with no context, so they record through this global;
// the test sets it before registering and resets it to null at the end.
std::vector<int>* g_ran = nullptr;
void First() { g_ran->push_back(1); }
void Second() { g_ran->push_back(2); }
}  // namespace

TEST_F(SimSystemTest, ExitRoutinesRunLastFirstAndOnce) {
  std::vector<int> ran;
  g_ran = &ran;
  // AtExit returns 0 on success; the fault with error 1 makes only the third registration fail.
  EXPECT_EQ(s.AtExit(&First), 0);
  EXPECT_EQ(s.AtExit(&Second), 0);
  s.faults().FailNext(SimSystem::Op::AtExit, 1);
  EXPECT_NE(s.AtExit(&First), 0);
  EXPECT_EQ(s.ExitRoutineCount(), 2u) << "a failed registration is not kept";
  // Routines run in the reverse of their registration order, and a run empties the list, so the
  // second run adds nothing.
  s.RunExitRoutines();
  EXPECT_EQ(ran, (std::vector<int>{2, 1}));
  s.RunExitRoutines();
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_EQ(s.ExitRoutineCount(), 0u);
  g_ran = nullptr;
}

TEST_F(SimSystemTest, FaultsFailWithTheirErrorAsLastError) {
  char16_t buf[64];
  s.faults().FailNext(SimSystem::Op::ModuleFileName, err::kAccessDenied);
  // Each FailNext affects a single call: the ShortPathName call right after the failing one
  // succeeds, and so does the second LoadString.
  EXPECT_EQ(s.ModuleFileName(0, buf, 64), 0u);
  EXPECT_EQ(s.GetLastError(), err::kAccessDenied);
  s.faults().FailNext(SimSystem::Op::ShortPathName, err::kPathNotFound);
  EXPECT_EQ(s.ShortPathName(u"C:\\Program Files\\TALV\\talvmon.exe", buf, 64), 0u);
  EXPECT_EQ(s.GetLastError(), err::kPathNotFound);
  EXPECT_GT(s.ShortPathName(u"C:\\Program Files\\TALV\\talvmon.exe", buf, 64), 0u)
      << "the default executable has its short form";
  s.faults().FailNext(SimSystem::Op::AnsiToWide, err::kInvalidParameter);
  EXPECT_EQ(s.AnsiToWide("a", -1, buf, 64), 0);
  s.faults().FailNext(SimSystem::Op::LoadString, err::kResourceNameNotFound);
  EXPECT_EQ(s.LoadString(0, 100, buf, 64), 0);
  EXPECT_EQ(s.LoadString(0, 100, buf, 64), 7);
}

TEST_F(SimSystemTest, ThreadsEventsAndTheProcessEnd) {
  // Creation fails with its error as last error, and nothing is held.
  s.faults().FailNext(SimSystem::Op::CreateThread, err::kNotEnoughMemory);
  EXPECT_EQ(s.CreateThread([](void*) {}, nullptr), 0u);
  EXPECT_EQ(s.GetLastError(), err::kNotEnoughMemory);
  s.faults().FailNext(SimSystem::Op::CreateEvent, err::kOutOfMemory);
  EXPECT_EQ(s.CreateEvent(), 0u);
  EXPECT_EQ(s.GetLastError(), err::kOutOfMemory);
  // Neither failed creation left a handle open.
  EXPECT_EQ(s.OpenHandleCount(), 0u);
  // A finite wait ends when the virtual clock has moved on, never by
  // itself: another thread moves it.
  Handle e = s.CreateEvent();
  ASSERT_NE(e, 0u);
  // 0xFFFF marks that WaitFor has not returned yet.
  std::uint32_t result = 0xFFFF;
  std::thread waiter([&] { result = s.WaitFor(e, 5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result, 0xFFFFu) << "no real time counts";
  // This is one millisecond short of the 5000 ms timeout, so the wait must still be pending.
  clock.Advance(4999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result, 0xFFFFu);
  // The clock moves one virtual millisecond at a time until the waiter returns; the 1 ms real
  // pause gives the waiter a chance to notice.
  while (result == 0xFFFF) {
    clock.Advance(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
  EXPECT_EQ(result, System::kWaitTimeout);
  s.CloseHandle(e);
  EXPECT_EQ(s.OpenHandleCount(), 0u);
  // TerminateProcess is recorded as the process's end, and told apart.
  EXPECT_FALSE(s.Terminated());
  // The exit code stays 1460 even though ExitProcess(5) is called afterwards.
  s.TerminateProcess(1460);
  s.ExitProcess(5);
  EXPECT_EQ(s.ExitCode(), std::optional<std::uint32_t>(1460));
  EXPECT_TRUE(s.Terminated());
}

TEST_F(SimSystemTest, EachNewThreadStartsWithoutLastError) {
  // Each new thread reads 0 as its last error, although the thread before it set 77; this is
  // checked three times.
  for (int i = 0; i < 3; ++i) {
    WinError seen = 1;
    std::thread t([&] {
      seen = s.GetLastError();
      s.SetLastError(77);
    });
    t.join();
    EXPECT_EQ(seen, 0u) << "an ended thread's error does not pass to the next";
  }
}

}  // namespace
}  // namespace talv::sim
