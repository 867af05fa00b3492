// The system port's contract: error mode, last error, string table, command
// line, module file name, short path names and ANSI conversion, with the
// same expectations against the simulator and against Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/contract/contract_env.h"

namespace talv::contract {
namespace {

// Shorthand for the system port of the environment under test.
System& S() { return CurrentEnv().system(); }

// Compares the last four characters with ".exe", without regard to case; strings shorter than four
// give false. Adding 32 lowers only A to Z, e.g. "APP.EXE" gives ".exe".
bool EndsWithExe(const std::u16string& s) {
  if (s.size() < 4) return false;
  std::u16string tail = s.substr(s.size() - 4);
  for (auto& c : tail)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return tail == u".exe";
}

TEST(SystemContract, SetErrorModeReturnsThePreviousMode) {
  // The caller's mode is kept in old and restored at the end.
  std::uint32_t old = S().SetErrorMode(0x8001);
  EXPECT_EQ(S().GetErrorMode(), 0x8001u);
  // Each Set returns the mode it replaced: first 0x8001, then old | 0x8001.
  EXPECT_EQ(S().SetErrorMode(old | 0x8001), 0x8001u);
  EXPECT_EQ(S().SetErrorMode(old), old | 0x8001);
  EXPECT_EQ(S().GetErrorMode(), old);
}

TEST(SystemContract, LastErrorIsPerThread) {
  // The threads hand over through an atomic only: waiting on anything of
  // the platform could change the last errors under test.
  std::atomic<int> stage{0};
  WinError other = 0;
  // Stage 1: the thread has set 5. Stage 2: the main thread has set 1234. Stage 3: the thread has
  // read its own value. Each side therefore reads only after the other has written.
  std::thread t([&] {
    S().SetLastError(5);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    other = S().GetLastError();
    stage = 3;
  });
  while (stage != 1) std::this_thread::yield();
  S().SetLastError(1234);
  stage = 2;
  while (stage != 3) std::this_thread::yield();
  // Read after stage 3, once both threads have set and the other has read.
  WinError mine = S().GetLastError();
  t.join();
  EXPECT_EQ(other, 5u) << "this thread's error did not reach the other";
  EXPECT_EQ(mine, 1234u);
}

TEST(SystemContract, ClocksMoveForwardWithASleep) {
  // 2000-01-01 and 2100-01-01 as FILETIMEs: the wall clock is a plausible now.
  constexpr std::uint64_t kYear2000 = 125911584000000000ull;
  constexpr std::uint64_t kYear2100 = 157469184000000000ull;
  // Taken before the sleep so that both clocks can be compared across it.
  std::uint64_t tick = S().TickCountMs();
  std::uint64_t utc = S().SystemTimeUtc();
  EXPECT_GT(utc, kYear2000);
  EXPECT_LT(utc, kYear2100);
  S().Sleep(50);
  // GetTickCount's resolution is 10 to 16 ms on Windows.
  EXPECT_GE(S().TickCountMs() - tick, 30u);
  // FILETIME counts 100 ns units, so 30 ms is 30 × 10000 units; the 30 allows for clock resolution
  // against the 50 ms sleep.
  EXPECT_GE(S().SystemTimeUtc() - utc, 30u * 10000);
}

TEST(SystemContract, AThreadRunsItsRoutineAndAWaitReturnsAfterItsEnd) {
  // Static, so the captureless routine can reach it; seven stays valid for the thread's whole
  // life.
  static std::atomic<int> ran{0};
  static int seven = 7;
  ran = 0;
  Handle t = S().CreateThread([](void* c) { ran = *static_cast<int*>(c); }, &seven);
  ASSERT_NE(t, 0u);
  // A signalled wait means the routine has finished, so ran is read only after it has written 7.
  EXPECT_EQ(S().WaitFor(t, System::kInfinite), System::kWaitSignalled);
  EXPECT_EQ(ran.load(), 7);
  S().CloseHandle(t);
}

TEST(SystemContract, AnEventIsSignalledOnlyOnceSetAndThenStaysSo) {
  Handle e = S().CreateEvent();
  ASSERT_NE(e, 0u);
  // A zero timeout only polls: the new event is not yet signalled.
  EXPECT_EQ(S().WaitFor(e, 0), System::kWaitTimeout);
  S().SetEvent(e);
  EXPECT_EQ(S().WaitFor(e, 0), System::kWaitSignalled);
  // Still signalled after the earlier wait, so the event does not reset on being waited for.
  EXPECT_EQ(S().WaitFor(e, 1000), System::kWaitSignalled) << "manual reset";
  S().CloseHandle(e);
}

TEST(SystemContract, MissingStringGivesZero) {
  char16_t buf[64];
  buf[0] = u'x';
  // Module 0 with an id not in its string table gives 0.
  EXPECT_EQ(S().LoadString(0, 9999, buf, 64), 0);
  // A zero-sized buffer loads nothing, even for id 100.
  EXPECT_EQ(S().LoadString(0, 100, buf, 0), 0) << "no room, nothing loaded";
  EXPECT_EQ(buf[0], u'x') << "nothing written without room";
}

TEST(SystemContract, CommandLineAndModuleFileName) {
  const char16_t* line = S().CommandLine();
  ASSERT_NE(line, nullptr);
  EXPECT_NE(line[0], 0);

  char16_t path[300];
  std::uint32_t n = S().ModuleFileName(0, path, 300);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, 300u);
  // The count returned excludes the terminator written at path[n].
  EXPECT_EQ(path[n], 0);
  EXPECT_EQ(std::u16string(path).size(), n);
  EXPECT_TRUE(EndsWithExe(path));

  // Filled with 1s, so the check shows whether a terminator was written.
  char16_t cut[5] = {1, 1, 1, 1, 1};
  S().SetLastError(0);
  // A 5-character buffer gets the first 4 characters plus a terminator, returns 5 and sets
  // insufficient buffer.
  EXPECT_EQ(S().ModuleFileName(0, cut, 5), 5u);
  EXPECT_EQ(cut[4], 0) << "a cut name is terminated";
  EXPECT_EQ(std::u16string(cut), std::u16string(path, 4));
  EXPECT_EQ(S().GetLastError(), err::kInsufficientBuffer);
}

TEST(SystemContract, ShortPathNameOfTheExecutable) {
  char16_t path[300];
  ASSERT_GT(S().ModuleFileName(0, path, 300), 0u);
  char16_t shortPath[300];
  std::uint32_t n = S().ShortPathName(path, shortPath, 300);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, 300u);
  EXPECT_EQ(std::u16string(shortPath).size(), n);
  EXPECT_TRUE(EndsWithExe(shortPath));
  char16_t tiny[1];
  // Too small a buffer returns the size needed including the terminator, n + 1, while success
  // returns n without it.
  EXPECT_EQ(S().ShortPathName(path, tiny, 1), n + 1) << "too small: the size needed";

  S().SetLastError(0);
  EXPECT_EQ(S().ShortPathName(u"C:\\talv\\no\\such\\file.exe", shortPath, 300), 0u);
  EXPECT_EQ(S().GetLastError(), err::kFileNotFound);
}

TEST(SystemContract, AnsiToWide) {
  char16_t buf[10] = {};
  // Length -1 means the input is terminated, and the count includes the terminator: "abc" gives 4.
  EXPECT_EQ(S().AnsiToWide("abc", -1, buf, 10), 4) << "the terminator counts";
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(S().AnsiToWide("abc", -1, nullptr, 0), 4) << "size query";
  // With an explicit length of 2, no terminator is read or written, so the count is 2.
  EXPECT_EQ(S().AnsiToWide("abc", 2, buf, 10), 2);
  // A byte above 0x7F is expected to give a code unit of the same value.
  EXPECT_EQ(S().AnsiToWide("\xe9", 1, buf, 10), 1);
  EXPECT_EQ(buf[0], 0xE9);

  S().SetLastError(0);
  // Room for 2 characters, but 4 are needed.
  EXPECT_EQ(S().AnsiToWide("abc", -1, buf, 2), 0);
  EXPECT_EQ(S().GetLastError(), err::kInsufficientBuffer);
  S().SetLastError(0);
  // A zero length is rejected as invalid, not treated as an empty result.
  EXPECT_EQ(S().AnsiToWide("abc", 0, buf, 10), 0);
  EXPECT_EQ(S().GetLastError(), err::kInvalidParameter);
  S().SetLastError(0);
  EXPECT_EQ(S().AnsiToWide(nullptr, -1, buf, 10), 0);
  EXPECT_EQ(S().GetLastError(), err::kInvalidParameter);
}

}  // namespace
}  // namespace talv::contract
