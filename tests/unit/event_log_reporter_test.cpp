// The event-log reporter: one event per message in a service run, one line
// on standard output in a plain-process run.
#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/sim_platform.h"
#include "resources/messages.h"
#include "service/event_log_reporter.h"

namespace talv {
namespace {

using Op = sim::SimEventLog::Op;

// Each test gets a fresh simulated platform and a reporter set up as a service, with a display
// name. The reporter is a member, so it is rebuilt for every test.
class EventLogReporterTest : public ::testing::Test {
 protected:
  // The display name becomes the event source. runningAsService set to 1 sends messages to the
  // event log rather than to the console.
  EventLogReporterTest() {
    reporter.SetDisplayName(u"TALV Wardstone");
    reporter.runningAsService = 1;
  }
  // Every test must end with each source it registered deregistered again, whatever failed along
  // the way.
  void TearDown() override { EXPECT_EQ(sim.eventLog.OpenSourceCount(), 0u); }

  sim::SimPlatform sim;
  // Declared after sim, so the event log and console it refers to are constructed first.
  CEventLogReporter reporter{sim.eventLog, sim.console};
};

// Each WriteEventLog registers the source, reports one event carrying one string, and deregisters.
// So three messages make three registrations and three deregistrations.
TEST_F(EventLogReporterTest, EachMessageIsOneEventUnderItsOwnRegistration) {
  reporter.WriteEventLog(evt::kInformation, resources::kTextServiceStarted);
  reporter.WriteEventLog(evt::kError, resources::kTextHandlerNotInstalled);
  reporter.WriteEventLog(evt::kWarning, u"w");
  auto events = sim.eventLog.Events();
  ASSERT_EQ(events.size(), 3u);
  // The Windows event type values: information 4, error 1, warning 2.
  const std::uint16_t types[] = {4, 1, 2};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].source, u"TALV Wardstone");
    EXPECT_EQ(events[i].type, types[i]);
    EXPECT_EQ(events[i].category, 0);
    EXPECT_EQ(events[i].eventId, 0u);
    ASSERT_EQ(events[i].strings.size(), 1u);
  }
  EXPECT_EQ(events[0].strings[0], resources::kTextServiceStarted);
  EXPECT_EQ(sim.eventLog.faults().Calls(Op::RegisterSource), 3u);
  EXPECT_EQ(sim.eventLog.faults().Calls(Op::Deregister), 3u);
  // In service mode nothing reaches the console.
  EXPECT_EQ(sim.console.Text(), u"");
}

// Outside a service each message becomes one console line. The resource text's value appears as
// is, and the event log is never touched.
TEST_F(EventLogReporterTest, APlainProcessWritesALineAndNoEvent) {
  reporter.runningAsService = 0;
  reporter.WriteEventLog(evt::kInformation, resources::kTextServiceStarted);
  reporter.WriteEventLog(evt::kError, u"second");
  EXPECT_EQ(sim.console.Text(), u"Service started\nsecond\n");
  EXPECT_EQ(sim.eventLog.faults().Calls(Op::RegisterSource), 0u);
  EXPECT_TRUE(sim.eventLog.Events().empty());
}

// If the source cannot be registered, the message is lost: there is no report, no deregistration
// and no console fallback.
TEST_F(EventLogReporterTest, WithoutASourceTheMessageIsDropped) {
  sim.eventLog.faults().FailNext(Op::RegisterSource, err::kAccessDenied);
  reporter.WriteEventLog(evt::kError, u"lost");
  EXPECT_TRUE(sim.eventLog.Events().empty());
  EXPECT_EQ(sim.eventLog.faults().Calls(Op::Report), 0u);
  EXPECT_EQ(sim.eventLog.faults().Calls(Op::Deregister), 0u);
  EXPECT_EQ(sim.console.Text(), u"");
  // A failed report still gives the source back.
  sim.eventLog.faults().FailNext(Op::Report, err::kAccessDenied);
  reporter.WriteEventLog(evt::kError, u"also lost");
  EXPECT_EQ(sim.eventLog.faults().Calls(Op::Deregister), 1u);
  // Earlier failures leave nothing behind; the next write goes through normally.
  reporter.WriteEventLog(evt::kError, u"kept");
  ASSERT_EQ(sim.eventLog.Events().size(), 1u);
  EXPECT_EQ(sim.eventLog.Events()[0].strings[0], u"kept");
}

// Each % becomes U+FF05, including both signs of %%, in all three ways of writing an event. The
// console text keeps its % signs.
TEST_F(EventLogReporterTest, PercentSignsBecomeFullwidthInEventsAndStayOnTheConsole) {
  // Event Viewer would expand "%1" in an event's text again, with no escape.
  const char16_t* text = u"pool '%1%s%n%%' at 100% %d!x!";
  // The expected event string for the text above.
  const char16_t* inEvent = u"pool '\uFF051\uFF05s\uFF05n\uFF05\uFF05' at 100\uFF05 \uFF05d!x!";
  reporter.WriteEventLog(evt::kWarning, text);
  EXPECT_TRUE(reporter.WriteWholeEventLog(evt::kWarning, text));
  reporter.WriteEvent(evt::kWarning, text);
  ASSERT_EQ(sim.eventLog.Events().size(), 3u);
  for (const auto& e : sim.eventLog.Events()) EXPECT_EQ(e.strings[0], inEvent);
  // The console path must not apply the replacement.
  reporter.runningAsService = 0;
  reporter.WriteEventLog(evt::kWarning, text);
  EXPECT_EQ(sim.console.Text(), std::u16string(text) + u"\n");
}

// Only WriteWholeEventLog reports an outcome. It is false when the report or the source
// registration fails, and true for a console line.
TEST_F(EventLogReporterTest, TheWholeWriteSaysWhetherTheLogTookTheEvent) {
  sim.eventLog.faults().FailNext(Op::Report, 1502);  // ERROR_LOG_FILE_FULL
  EXPECT_FALSE(reporter.WriteWholeEventLog(evt::kWarning, u"refused"));
  sim.eventLog.faults().FailNext(Op::RegisterSource, err::kAccessDenied);
  EXPECT_FALSE(reporter.WriteWholeEventLog(evt::kWarning, u"no source"));
  EXPECT_TRUE(reporter.WriteWholeEventLog(evt::kWarning, u"taken"));
  reporter.runningAsService = 0;
  EXPECT_TRUE(reporter.WriteWholeEventLog(evt::kWarning, u"a line"));
}

// Two threads write 200 events each through one reporter. All 400 must arrive, each with one of
// the two texts and no mixed text, and no source may stay open.
TEST_F(EventLogReporterTest, TwoThreadsWriteAtOnceAndEveryEventArrivesWhole) {
  constexpr int kEach = 200;
  auto writer = [this](const char16_t* text) {
    for (int i = 0; i < kEach; ++i) reporter.WriteEventLog(evt::kError, text);
  };
  std::thread a(writer, u"from the run thread");
  std::thread b(writer, u"from the watchdog");
  a.join();
  b.join();
  ASSERT_EQ(sim.eventLog.Events().size(), 2u * kEach);
  for (const auto& e : sim.eventLog.Events())
    EXPECT_TRUE(e.strings[0] == u"from the run thread" || e.strings[0] == u"from the watchdog");
  EXPECT_EQ(sim.eventLog.OpenSourceCount(), 0u);
}

// WriteEventLog cuts text to 255 units in the event and on the console; WriteWholeEventLog keeps
// it whole. For example, 300 'b' become 255 'b', while exactly 255 stays unchanged.
TEST_F(EventLogReporterTest, LongTextIsCutTo255UnitsUnlessWrittenWhole) {
  std::u16string exact(255, u'a');
  std::u16string longer(300, u'b');
  reporter.WriteEventLog(evt::kError, exact.c_str());
  reporter.WriteEventLog(evt::kError, longer.c_str());
  reporter.WriteWholeEventLog(evt::kWarning, longer.c_str());
  ASSERT_EQ(sim.eventLog.Events().size(), 3u);
  EXPECT_EQ(sim.eventLog.Events()[0].strings[0], exact);
  EXPECT_EQ(sim.eventLog.Events()[1].strings[0], std::u16string(255, u'b'));
  EXPECT_EQ(sim.eventLog.Events()[2].strings[0], longer);
  EXPECT_EQ(sim.eventLog.Events()[2].type, evt::kWarning);
  reporter.runningAsService = 0;
  reporter.WriteEventLog(evt::kError, longer.c_str());
  reporter.WriteWholeEventLog(evt::kError, longer.c_str());
  EXPECT_EQ(sim.console.Text(), std::u16string(255, u'b') + u"\n" + longer + u"\n");
}

// The source name is cut to 63 units: 80 'n' become 63.
TEST_F(EventLogReporterTest, TheSourceNameHoldsAtMost63Units) {
  std::u16string name(80, u'n');
  reporter.SetDisplayName(name.c_str());
  reporter.WriteEventLog(evt::kError, u"x");
  ASSERT_EQ(sim.eventLog.Events().size(), 1u);
  EXPECT_EQ(sim.eventLog.Events()[0].source, std::u16string(63, u'n'));
}

}  // namespace
}  // namespace talv
