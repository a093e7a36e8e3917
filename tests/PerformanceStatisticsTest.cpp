// Frame statistics: phases, the aggregation of a frame's messages into a
// statistic, the readable report, and the JSON string writing that the
// reports share.
#include <gtest/gtest.h>

#include "ZELMatTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ZELHostTesting.h"
#include "ZELMatCodePoint.h"
#include "ZELMatDecimalText.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFramePerformanceAggregator.h"
#include "ZELMatFramePerformanceStatistic.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatJsonRecordWriter.h"
#include "ZELMatPerformancePhaseDescriptor.h"

namespace {

using mat::clock::TimerDuration;
using mat::clock::WallTimePoint;
using Event = ZELMatFrameEventType;

// 2023-04-17 09:05:03 UTC, plus a fraction of a second that printing drops.
constexpr std::int64_t kCreationTicks = 1'681'722'303LL * 10'000'000 + 4'321'000;

// One frame of a known code point, and its messages made to order.
class OneFrame {
 public:
  // The default argument-free frame is created at kCreationTicks, so a test can state event times
  // as offsets from that one constant.
  OneFrame()
      : _codePoint("materials/ApplyMaterial.cpp", 31, "applyMaterial"),
        _frame(std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(kCreationTicks), _codePoint.getDescriptor())) {}

  // Handed out so that tests can compare descriptor pointers: statistics and aggregators are
  // expected to refer to this very object, not to an equal copy.
  const ZELMatSharedRef<ZELMatFrameDescriptor>& frame() const { return _frame; }

  // All messages made here share _frame. Without further arguments they carry no duration and the
  // creation time, which suits tests where the kind of event is all that matters.
  ZELMatFrameTopicMessage message(Event event, TimerDuration duration = {},
                                  std::int64_t eventTicks = kCreationTicks) const {
    return ZELMatFrameTopicMessage(event, _frame, duration, WallTimePoint(eventTicks));
  }

  // The four messages of a whole frame with distinct durations and times.
  std::vector<ZELMatFrameTopicMessage> wholeFrame() const {
    // Durations are {elapsed, CPU} in microseconds, while event times count ticks of 100 ns, ten
    // to the microsecond. Each event time is the previous one plus the elapsed time it carries: 30
    // us gives +300, another 500 us gives +5,300, another 12 us gives +5,420. Keep the two in step
    // when changing a figure.
    return {message(Event::OpenFrame, {}, kCreationTicks),
            message(Event::OpenFrameContent, {30, 10}, kCreationTicks + 300),
            message(Event::CloseFrameContent, {500, 480}, kCreationTicks + 5'300),
            message(Event::CloseFrame, {12, 4}, kCreationTicks + 5'420)};
  }

  // Builds an aggregator from event kinds alone, in the order given, valid or not.
  ZELMatFramePerformanceAggregator aggregatorOf(const std::vector<Event>& events, std::int64_t callNumber = 1) const {
    // The constructor takes the first message, so the loop below starts at 1; starting at 0 would
    // store that message twice. An empty list makes at(0) throw std::out_of_range.
    ZELMatFramePerformanceAggregator aggregator(message(events.at(0)), callNumber);
    for (std::size_t i = 1; i < events.size(); ++i) aggregator.messages().push_back(message(events[i]));
    return aggregator;
  }

 private:
  // Must stay declared before _frame: members are initialised in declaration order, and the
  // initialiser of _frame reads the descriptor of _codePoint.
  ZELMatCodePoint _codePoint;
  ZELMatSharedRef<ZELMatFrameDescriptor> _frame;
};

// Counterpart of aggregatorOf for finished messages, where durations and times matter. The first
// message again goes in through the constructor, and the list must not be empty.
ZELMatFramePerformanceAggregator aggregate(const std::vector<ZELMatFrameTopicMessage>& messages,
                                           std::int64_t callNumber) {
  ZELMatFramePerformanceAggregator aggregator(messages.at(0), callNumber);
  for (std::size_t i = 1; i < messages.size(); ++i) aggregator.messages().push_back(messages[i]);
  return aggregator;
}

// Reduces a result to one string. A result that unexpectedly holds a statistic yields
// "<statistic>", so a failed comparison prints something readable instead of reaching for an error
// that is not there.
std::string errorText(const ZELMatErrorMonad<ZELMatFramePerformanceStatistic>& result) {
  return result.match([](const ZELMatFramePerformanceStatistic&) { return std::string("<statistic>"); },
                      [](const ZELMatError& e) { return e.message.str(); });
}

}  // namespace

TEST(PerformancePhaseDescriptor, EndTimeAddsOnlyTheElapsedTime) {
  // The CPU time is made far larger than the elapsed time so that a mix-up shows. 7 us elapsed is
  // 70 ticks, hence 1,070; counting the 900 us of CPU time instead would give 10,000.
  const ZELMatPerformancePhaseDescriptor phase(WallTimePoint(1'000), TimerDuration{7, 900});
  EXPECT_EQ(phase.endTime(), WallTimePoint(1'070));
  EXPECT_EQ(phase.startTime(), WallTimePoint(1'000));
  EXPECT_EQ(phase.duration(), (TimerDuration{7, 900}));
}

// Which message sequences make a whole frame. Every invalid one must give the
// pipeline error and leave the aggregator as it was.
struct SequenceCase {
  // Becomes the suffix of the generated test name, so it has to be unique in the list and made of
  // letters, digits or underscores. PrintTo shows it in failure messages in place of a raw dump of
  // the struct.
  const char* name;
  std::vector<Event> events;
  bool valid;
  friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
};

class AggregatorSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(AggregatorSequence, ValidOnlyForTheFourEventsInOrder) {
  const OneFrame frame;
  // Being const, it also proves that isValid and generateStatistic can be called on an aggregator
  // that is still collecting, without changing its type or content.
  const ZELMatFramePerformanceAggregator aggregator = frame.aggregatorOf(GetParam().events);

  EXPECT_EQ(aggregator.isValid(), GetParam().valid);
  // Validity and generation must agree: a statistic comes out exactly for the sequences isValid
  // accepts, and the others produce an error value rather than a partly filled statistic.
  const auto result = aggregator.generateStatistic();
  EXPECT_EQ(result.isValue(), GetParam().valid);
  if (!GetParam().valid) {
    EXPECT_EQ(errorText(result), "An error in the pipeline of messages have occurred");
    // This error is told by its text alone, with no error code attached.
    EXPECT_FALSE(result.error().hasCode());
  }
  // Asking does not consume or reorder anything.
  ASSERT_EQ(aggregator.messages().size(), GetParam().events.size());
  // The size was asserted just before, so both index accesses stay in range. Comparing position by
  // position would also catch an implementation that sorts the messages while checking them.
  for (std::size_t i = 0; i < GetParam().events.size(); ++i)
    EXPECT_EQ(aggregator.messages()[i].eventType, GetParam().events[i]);
  // Asked a second time on purpose: generating a statistic must not alter the answer.
  EXPECT_EQ(aggregator.isValid(), GetParam().valid);
}

// Most rows have the wrong number of messages. ContentEventsSwapped and StartsWithoutOpenFrame
// hold the four right events in a wrong order, so a check that merely counts messages or looks for
// the presence of each kind would fail here.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AggregatorSequence,
    ::testing::Values(
        SequenceCase{"OpenFrameOnly", {Event::OpenFrame}, false},
        SequenceCase{"ContentNotClosed", {Event::OpenFrame, Event::OpenFrameContent}, false},
        SequenceCase{"NoCloseFrame", {Event::OpenFrame, Event::OpenFrameContent, Event::CloseFrameContent}, false},
        SequenceCase{
            "Whole", {Event::OpenFrame, Event::OpenFrameContent, Event::CloseFrameContent, Event::CloseFrame}, true},
        SequenceCase{
            "FifthMessage",
            {Event::OpenFrame, Event::OpenFrameContent, Event::CloseFrameContent, Event::CloseFrame, Event::CloseFrame},
            false},
        SequenceCase{"ContentEventsSwapped",
                     {Event::OpenFrame, Event::CloseFrameContent, Event::OpenFrameContent, Event::CloseFrame},
                     false},
        SequenceCase{"ContentMissing", {Event::OpenFrame, Event::CloseFrame}, false},
        SequenceCase{"ContentOpenedTwice",
                     {Event::OpenFrame, Event::OpenFrameContent, Event::OpenFrameContent, Event::CloseFrameContent,
                      Event::CloseFrame},
                     false},
        SequenceCase{"StartsWithoutOpenFrame",
                     {Event::OpenFrameContent, Event::CloseFrameContent, Event::CloseFrame, Event::OpenFrame},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramePerformanceAggregator, StatisticTakesEachPhaseFromTheEventsAroundIt) {
  const OneFrame frame;
  const auto messages = frame.wholeFrame();
  // The aggregator is a temporary and is gone after this statement. The result is held by value,
  // and the reference taken from it below is good as long as that result lives.
  const auto result = aggregate(messages, 3).generateStatistic();
  ASSERT_TRUE(result.isValue());
  const ZELMatFramePerformanceStatistic& statistic = result.value();

  // Compares addresses: the statistic has to share the descriptor the messages came with.
  EXPECT_EQ(statistic.frameDescriptor().get(), frame.frame().get());
  EXPECT_EQ(statistic.callNumber(), 3);
  // A phase starts at the event that opens it and lasts what the event that
  // ends it carries.
  EXPECT_EQ(statistic.openingFramePhase().startTime(), messages[0].eventTime);
  // The opening phase runs from OpenFrame to OpenFrameContent, so its start comes from message 0
  // and its length from message 1. The other two phases follow the same pattern one message
  // further on, which is why four messages give three phases.
  EXPECT_EQ(statistic.openingFramePhase().duration(), messages[1].duration);
  EXPECT_EQ(statistic.frameContentPhase().startTime(), messages[1].eventTime);
  EXPECT_EQ(statistic.frameContentPhase().duration(), messages[2].duration);
  EXPECT_EQ(statistic.closingFramePhase().startTime(), messages[2].eventTime);
  EXPECT_EQ(statistic.closingFramePhase().duration(), messages[3].duration);

  EXPECT_EQ(statistic.contentTime(), (TimerDuration{500, 480}));
  // Dispatch time is the opening phase plus the closing phase, without the content: 30 + 12 = 42
  // us elapsed and 10 + 4 = 14 us of CPU time.
  EXPECT_EQ(statistic.internalTopicDispatchTime(), (TimerDuration{42, 14}));
}

TEST(FramePerformanceAggregator, MoveLeavesTheFrameAndNoMessages) {
  const OneFrame frame;
  ZELMatFramePerformanceAggregator source = aggregate(frame.wholeFrame(), 1);

  // The source is read after the move by intent. Its state is part of the contract: the messages
  // have gone, but the frame descriptor is still there, so frameDescriptor() does not turn null.
  ZELMatFramePerformanceAggregator moved(std::move(source));
  EXPECT_TRUE(moved.isValid());
  EXPECT_TRUE(source.messages().empty());
  EXPECT_EQ(source.frameDescriptor().get(), frame.frame().get());
  // With no messages left the source is simply an incomplete frame, hence not valid.
  EXPECT_FALSE(source.isValid());

  // The target starts with one message and call number 9, so the checks after the assignment show
  // that both were replaced, not merged with what was there.
  ZELMatFramePerformanceAggregator target = frame.aggregatorOf({Event::OpenFrame}, 9);
  target = std::move(moved);
  EXPECT_TRUE(target.isValid());
  EXPECT_EQ(target.callNumber(), 1);
  EXPECT_TRUE(moved.messages().empty());
  EXPECT_EQ(moved.frameDescriptor().get(), frame.frame().get());
}

TEST(FramePerformanceAggregator, CopiesCollectIndependently) {
  const OneFrame frame;
  const ZELMatFramePerformanceAggregator partial =
      frame.aggregatorOf({Event::OpenFrame, Event::OpenFrameContent, Event::CloseFrameContent});
  // The copy gets its own message list. Completing it with CloseFrame makes it valid, while the
  // partial original must keep its three messages and stay invalid.
  ZELMatFramePerformanceAggregator copy(partial);
  copy.messages().push_back(frame.message(Event::CloseFrame));
  EXPECT_TRUE(copy.isValid());
  EXPECT_FALSE(partial.isValid());
  EXPECT_EQ(partial.messages().size(), 3u);
}

// The report's exact text, in two time zones: the start times are the local
// time of each phase's whole second.
struct ReportCase {
  // A POSIX TZ value, in which the sign is the reverse of the usual one: the offset is what must
  // be added to local time to reach UTC, so "IST-5:30" lies east and 09:05:03 UTC reads 14:35:03.
  const char* zone;
  const char* openingStart;
  const char* contentStart;
  const char* closingStart;
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.zone; }
};

class PrettyDisplay : public ::testing::TestWithParam<ReportCase> {};

TEST_P(PrettyDisplay, LaysOutFifteenLines) {
  // Set before the report is made, since the expected times are local ones, and kept in scope to
  // the end because the instants printed last must use the same zone.
  const zelmat::test::ScopedTimeZone zone(GetParam().zone);
  const OneFrame frame;
  auto messages = frame.wholeFrame();
  // The content starts 0.6 s after creation, so in the next second; the
  // closing starts 1.6 s after it.
  messages[1].eventTime = WallTimePoint(kCreationTicks + 6'000'000);
  // The creation time has a fraction of 0.4321 s. Adding 0.6 s gives 1.0321 s and adding 1.6 s
  // gives 2.0321 s, so the three phases show seconds 03, 04 and 05. The durations stay as they
  // were: the report takes them from the messages, not from the gaps between event times.
  messages[2].eventTime = WallTimePoint(kCreationTicks + 16'000'000);
  const auto result = aggregate(messages, 2).generateStatistic();
  ASSERT_TRUE(result.isValue());

  // Read from the descriptor, so the expected text does not depend on the number this frame was
  // given.
  const std::string id = std::to_string(frame.frame()->getId().value());
  const std::string expected = std::string("ZELMatFramePerformanceStatistic for frame ") + id + "\n" +
                               "    Function: applyMaterial in materials/ApplyMaterial.cpp:31\n"
                               "    Call number: 2\n"
                               "    Opening frame phase:\n"
                               "        Start time: " +
                               GetParam().openingStart +
                               "\n"
                               "        Elapsed time: 30 us\n"
                               "        CPU Time: 10 us\n"
                               "    Frame content phase:\n"
                               "        Start time: " +
                               GetParam().contentStart +
                               "\n"
                               "        Elapsed time: 500 us\n"
                               "        CPU Time: 480 us\n"
                               "    Closing frame phase:\n"
                               "        Start time: " +
                               GetParam().closingStart +
                               "\n"
                               "        Elapsed time: 12 us\n"
                               "        CPU Time: 4 us\n";
  const std::string text = result.value().prettyDisplay();
  EXPECT_EQ(text, expected);
  // Three heading lines plus four lines for each of the three phases make 15. Counting newlines
  // also requires the last line to end with one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);

  // The same text as the instants print themselves.
  std::ostringstream printed;
  printed << messages[1].eventTime;
  EXPECT_EQ(printed.str(), GetParam().contentStart);
}

// The zone strings contain characters that are not allowed in test names, so the name is picked by
// the first letter. A further zone needs its own branch here, or it would share a name with an
// existing row.
INSTANTIATE_TEST_SUITE_P(
    Zones, PrettyDisplay,
    ::testing::Values(ReportCase{"UTC0", "2023-04-17 09:05:03", "2023-04-17 09:05:04", "2023-04-17 09:05:05"},
                      // Five and a half hours east of UTC (a POSIX zone, no tz database).
                      ReportCase{"IST-5:30", "2023-04-17 14:35:03", "2023-04-17 14:35:04", "2023-04-17 14:35:05"}),
    [](const auto& info) { return std::string(info.param.zone[0] == 'U' ? "Utc" : "PlusFiveThirty"); });

// The start times read as the instants print themselves, whatever the year,
// and whether the phases share a second or not.
TEST(PrettyDisplay, StartTimesReadAsTheInstantsPrintThemselves) {
  const zelmat::test::ScopedTimeZone zone("IST-5:30");
  const OneFrame frame;
  constexpr std::int64_t second = 10'000'000;
  // The values just below a whole second before 1970 tell rounding down from rounding toward zero:
  // tick -1 belongs to the second before 0, not to 0. The creation time and the tick after it
  // differ but fall in the same second.
  const std::vector<std::int64_t> instants{0,
                                           -1,
                                           -second - 1,
                                           kCreationTicks,
                                           kCreationTicks + 1,
                                           253'402'300'799LL * second,   // 9999-12-31 23:59:59 UTC, the next local day
                                           -11'676'096'000LL * second,   // 1600-01-01
                                           -30'000'000'000LL * second};  // a year with three digits
  for (std::size_t i = 0; i < instants.size(); ++i) {
    std::vector<std::int64_t> starts;
    // k / 2 gives 0, 0, 1, so the first two phases share an instant and the third takes the next
    // one in the list, wrapping at the end. For i = 3 all three lie in one second; for i = 7 the
    // third goes back to instant 0.
    for (std::size_t k = 0; k < 3; ++k) starts.push_back(instants[(i + k / 2) % instants.size()]);
    auto messages = frame.wholeFrame();
    // Three of the four messages are enough, because the time of the closing CloseFrame does not
    // start a phase. The times may run backwards here; the sequence of event kinds is still a
    // whole frame.
    for (std::size_t k = 0; k < 3; ++k) messages[k].eventTime = WallTimePoint(starts[k]);
    const std::string text = aggregate(messages, 1).generateStatistic().value().prettyDisplay();

    std::string printed;
    // Builds the expectation from the stream operator, one line per phase in phase order, so the
    // report is held to that printer and not to dates written out by hand.
    for (std::int64_t start : starts) {
      std::ostringstream line;
      line << "        Start time: " << WallTimePoint(start) << "\n";
      printed += line.str();
    }
    std::string shown;
    // Picks the start time lines out of the report. getline drops the line end, so it is put back
    // to match the expected text.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.find("Start time: ") != std::string::npos) shown += line + "\n";
    EXPECT_EQ(shown, printed) << "instants from " << i;
  }
}

// What cannot be shown as a four-digit date reads as it does in every other
// printer of an instant: the template, or a year above 9999 in full.
struct StartTimeCase {
  const char* name;
  // Whole seconds since 1970 in UTC; the test multiplies them by 10,000,000 to get ticks.
  std::int64_t seconds;
  bool conversionFails;
  std::string shown;
  friend void PrintTo(const StartTimeCase& c, std::ostream* os) { *os << c.name; }
};
class PrettyDisplayStartTime : public ::testing::TestWithParam<StartTimeCase> {
 protected:
  // The forced conversion failure is state of the host, not of this object. Resetting it here,
  // which also happens after a failed test body, keeps it from reaching later tests.
  void TearDown() override { ZELHostTesting::Reset(); }
};

TEST_P(PrettyDisplayStartTime, ReadsAsTheInstantPrintsItself) {
  const zelmat::test::ScopedTimeZone zone("UTC0");
  const OneFrame frame;
  auto messages = frame.wholeFrame();
  for (std::size_t k = 0; k < 3; ++k) messages[k].eventTime = WallTimePoint(GetParam().seconds * 10'000'000);
  // Switched on before both the report and the stream output, so the two are compared under the
  // same condition.
  ZELHostTesting::SetLocalTimeFailing(GetParam().conversionFails);
  const std::string text = aggregate(messages, 1).generateStatistic().value().prettyDisplay();
  std::ostringstream printed;
  printed << messages[0].eventTime;
  EXPECT_EQ(printed.str(), GetParam().shown);
  // The indentation and the line end are part of the searched text, so a start time with extra
  // characters around it does not count.
  const std::string line = "        Start time: " + GetParam().shown + "\n";
  std::size_t lines = 0;
  // Steps one character past each match to find the next; the three phases have the same start, so
  // exactly three matches are expected.
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << text;
}

// The rows sit on both sides of the limits: year 999 gives the template and 1000-01-01 is the
// first date shown, while the second after 9999-12-31 23:59:59 is shown with five digits. A
// negative year of three digits is four characters wide with its sign, yet still gives the
// template. ConversionFails uses an ordinary date, so the template there comes from the failure
// alone.
INSTANTIATE_TEST_SUITE_P(
    Years, PrettyDisplayStartTime,
    ::testing::Values(StartTimeCase{"ConversionFails", 1'681'722'303, true, "YYYY-MM-DD hh:mm:ss"},
                      StartTimeCase{"ThreeDigitYear", -30'628'670'400, false, "YYYY-MM-DD hh:mm:ss"},
                      StartTimeCase{"NegativeThreeDigitYear", -65'309'889'600, false, "YYYY-MM-DD hh:mm:ss"},
                      StartTimeCase{"FirstFourDigitYear", -30'610'224'000, false, "1000-01-01 00:00:00"},
                      StartTimeCase{"FiveDigitYear", 253'402'300'800, false, "10000-01-01 00:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrettyDisplay, WritesNegativeFiguresAndOddNamesAsTheyStand) {
  const zelmat::test::ScopedTimeZone zone("UTC0");
  // An empty file name, a negative line and quotes in the function name: the readable report
  // writes them raw, giving " in :-5", whereas the JSON writer would escape the quotes.
  ZELMatCodePoint codePoint("", -5, "operator()<\"x\">");
  const ZELMatSharedRef<ZELMatFrameDescriptor> frame(
      std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(0), codePoint.getDescriptor()));
  ZELMatFramePerformanceAggregator aggregator(ZELMatFrameTopicMessage(Event::OpenFrame, frame, {}, WallTimePoint(0)),
                                              -1);
  // The negative elapsed time belongs to the opening phase and the negative CPU time in the next
  // message to the content phase, so the two signs are checked in different columns and phases.
  aggregator.messages().emplace_back(Event::OpenFrameContent, frame, TimerDuration{-3, 0}, WallTimePoint(0));
  aggregator.messages().emplace_back(Event::CloseFrameContent, frame, TimerDuration{0, -7}, WallTimePoint(0));
  aggregator.messages().emplace_back(Event::CloseFrame, frame, TimerDuration{}, WallTimePoint(0));
  const std::string text = aggregator.generateStatistic().value().prettyDisplay();
  // The searched text spans two lines, which also fixes that the call number directly follows the
  // function.
  EXPECT_NE(text.find("    Function: operator()<\"x\"> in :-5\n    Call number: -1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("        Start time: 1970-01-01 00:00:00\n        Elapsed time: -3 us\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("        CPU Time: -7 us\n"), std::string::npos) << text;
}

// Names longer than the room a report is usually written in go out whole.
TEST(PrettyDisplay, WritesLongNamesWhole) {
  const zelmat::test::ScopedTimeZone zone("UTC0");
  // Together the names exceed 5,000 characters. They are named variables, so the pointers passed
  // from c_str() stay good for the whole test.
  const std::string function(3'000, 'f'), file = std::string(2'000, 'd') + "/x.cpp";
  ZELMatCodePoint codePoint(file.c_str(), 7, function.c_str());
  const ZELMatSharedRef<ZELMatFrameDescriptor> frame(
      std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(0), codePoint.getDescriptor()));
  ZELMatFramePerformanceAggregator aggregator(ZELMatFrameTopicMessage(Event::OpenFrame, frame, {}, WallTimePoint(0)),
                                              3);
  aggregator.messages().emplace_back(Event::OpenFrameContent, frame, TimerDuration{1, 0}, WallTimePoint(0));
  aggregator.messages().emplace_back(Event::CloseFrameContent, frame, TimerDuration{2, 0}, WallTimePoint(0));
  aggregator.messages().emplace_back(Event::CloseFrame, frame, TimerDuration{3, 0}, WallTimePoint(0));
  const std::string text = aggregator.generateStatistic().value().prettyDisplay();
  EXPECT_NE(text.find("\n    Function: " + function + " in " + file + ":7\n    Call number: 3\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
  // The two last lines are 19 and 23 characters long with their line ends, 42 in all. Checking the
  // tail shows that the text after the long names was not cut off.
  EXPECT_EQ(text.substr(text.size() - 42), "Elapsed time: 3 us\n        CPU Time: 0 us\n");
}

// JSON strings: what must be escaped is escaped, everything else is copied
// byte for byte, and a JSON reader gets the original text back.
struct EscapeCase {
  const char* name;
  // Held as std::string rather than a C string because a case may contain a zero byte. The json
  // field includes the surrounding quotes, which appendString writes itself.
  std::string text;
  std::string json;
  friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }
};

class JsonString : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonString, EscapesWhatJsonForbidsAndRoundTrips) {
  // Starts with some text to show that the function appends and leaves what is already there
  // alone.
  std::string out = "prefix:";
  mat::json::appendString(out, GetParam().text);
  EXPECT_EQ(out, "prefix:" + GetParam().json);
  // Parses the expected text, which the previous check ties to the output, so a wrongly written
  // expectation is caught as well.
  EXPECT_EQ(nlohmann::json::parse(GetParam().json).get<std::string>(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, JsonString,
    ::testing::Values(EscapeCase{"Empty", "", "\"\""}, EscapeCase{"Plain", "applyMaterial", "\"applyMaterial\""},
                      EscapeCase{"Quote", "say \"hi\"", R"("say \"hi\"")"},
                      EscapeCase{"WindowsPath", R"(C:\parts\a.cpp)", R"("C:\\parts\\a.cpp")"},
                      EscapeCase{"NamedControls", "a\nb\tc\bd\fe\rf", R"("a\nb\tc\bd\fe\rf")"},
                      EscapeCase{"OtherControls", std::string("\x01\x1f\0z", 4), R"("\u0001\u001f\u0000z")"},
                      EscapeCase{"DeleteAndSlashStay", "\x7f/", "\"\x7f/\""},
                      EscapeCase{"Utf8Stays", "Mat\xc3\xa9riau \xe2\x82\xac", "\"Mat\xc3\xa9riau \xe2\x82\xac\""},
                      EscapeCase{"OnlyEscapes", "\\\"\n", R"("\\\"\n")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonString, CopiesBytesThatAreNotUtf8Unchanged) {
  std::string out;
  // There is no round trip here: the JSON parser used above rejects text that is not valid UTF-8,
  // so the bytes are compared directly.
  mat::json::appendString(out, "\xff\xfe");
  EXPECT_EQ(out, "\"\xff\xfe\"");
}

// Every number of digits, at both ends, and the ends of both kinds: the
// cursor and the string append write what std::to_string writes.
TEST(DecimalText, WritesEveryLengthAsToStringDoes) {
  std::vector<std::uint64_t> unsignedValues{0, std::numeric_limits<std::uint64_t>::max()};
  // The smallest value is listed by itself because it has no positive counterpart in the type, so
  // it cannot be produced by negating, as the loop below does for the others.
  std::vector<std::int64_t> signedValues{std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max()};
  for (std::uint64_t power = 1; power <= 1'000'000'000'000'000'000ULL; power *= 10) {
    // For power = 100 this gives 99, 100, 101, 199 and 999, that is, both ends of the three-digit
    // numbers and the neighbours where the length changes.
    for (const std::uint64_t value : {power - 1, power, power + 1, 2 * power - 1, 9 * power + (power - 1)}) {
      unsignedValues.push_back(value);
      signedValues.push_back(static_cast<std::int64_t>(value));
      signedValues.push_back(-static_cast<std::int64_t>(value));
    }
  }
  // The smallest number of 20 digits is added by hand. The loop stops at 10^18 because stepping on
  // from 10^19 would exceed 64 bits and wrap round.
  unsignedValues.push_back(10'000'000'000'000'000'000ULL);
  for (const std::uint64_t value : unsignedValues) {
    std::string appended = "x", cursored = "x";
    mat::text::appendDecimal(appended, value);
    {
      // The inner block ends the cursor's life before the string is read; keep that order, as the
      // checks look at the string as the cursor leaves it.
      mat::text::TextCursor cursor(cursored, mat::text::TextCursor::digits);
      cursor << value;
    }
    // After a character already there.
    EXPECT_EQ(appended.substr(1), std::to_string(value));
    EXPECT_EQ(cursored.substr(1), std::to_string(value));
  }
  // Signed values start from an empty string, where the unsigned ones followed a character, so
  // both starting states are covered.
  for (const std::int64_t value : signedValues) {
    std::string appended, cursored;
    mat::text::appendDecimal(appended, value);
    {
      mat::text::TextCursor cursor(cursored, mat::text::TextCursor::digits);
      cursor << value;
    }
    EXPECT_EQ(appended, std::to_string(value));
    EXPECT_EQ(cursored, std::to_string(value));
  }
}
