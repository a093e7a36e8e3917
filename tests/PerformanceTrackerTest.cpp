// The performance tracker: hierarchy, call numbers and recurrence depths,
// its JSON records and readable report, its precondition checks, and the
// same report from real frames on both frame topics.
//
// Most cases feed hand-made messages through a topic the test owns, so every
// message and every duration is known; the last ones run real frames with
// scripted timer readings.
#include <gtest/gtest.h>

#include "ZELMatRecordText.h"
#include "ZELMatTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ZELHostTesting.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatThreadNumber.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatTopic.h"

namespace {

using mat::clock::TimerDuration;
using mat::clock::WallTimePoint;
using Event = ZELMatFrameEventType;
using FrameRef = ZELMatSharedRef<ZELMatFrameDescriptor>;

// 2023-04-17 09:05:03 UTC.
constexpr std::int64_t kCreationTicks = 1'681'722'303LL * 10'000'000;
// The wall clock counts ten million ticks to the second, so kCreationTicks divided by 10'000'000
// gives the Unix second 1'681'722'303. This text is that second in UTC. The two constants must
// change together, and the text only matches while the zone is UTC0, which is why the tests that
// compare start times set a ScopedTimeZone.
constexpr const char* kCreationText = "2023-04-17 09:05:03";

// Durations of hand-fed frames.
constexpr TimerDuration kOpening{15, 3};
// The six numbers of the three phases all differ (15, 3, 120, 94, 9, 1), so a report that swaps
// two phases, or elapsed and CPU time, cannot match by chance. The elapsed times add up to 144
// microseconds, far too little to leave the creation second.
constexpr TimerDuration kContent{120, 94};
constexpr TimerDuration kClosing{9, 1};

// A topic the test publishes on directly.
class TestTopic : public ZELMatPublishingTopic<ZELMatFrameTopicMessage> {
 public:
  // Puts in one message and broadcasts it at once. The tests read the tracker's output straight
  // after this returns, so they rely on the subscribers having handled the message by then.
  void publish(const ZELMatFrameTopicMessage& message) {
    (void)emplaceMessage(message);
    (void)broadcast();
  }
};

using zelmat::test::CoutCapture;

// Frame identifiers are not known in advance, so expected texts take them from the descriptor. The
// overload below does the same for a code point, whose identifier also belongs to its descriptor.
std::string id(const FrameRef& frame) { return std::to_string(frame->getId().value()); }
std::string id(const ZELMatCodePoint& codePoint) { return std::to_string(codePoint.getDescriptor()->getId().value()); }

namespace records = zelmat::test::records;

// The result is finished JSON text, which statisticRecord passes on as it is, one such text for
// each phase.
std::string durationRecord(TimerDuration d) { return records::duration(d.elapsedTime, d.cpuTime); }

// Expected once per code point and tracker, before the first frame of that code point. Later
// frames refer to it by the identifier alone.
std::string codePointRecord(const ZELMatCodePoint& codePoint) {
  const auto& d = *codePoint.getDescriptor();
  return records::codePoint(d.getId().value(), d.getFunctionName(), d.getFileName(), d.getLineNumber());
}

// An empty mother stands for a root frame and becomes a null mother_id in the record;
// RecordsReadBackWithTheirValues checks that null by parsing it.
std::string hierarchyRecord(const std::optional<FrameRef>& mother, const FrameRef& child) {
  return records::hierarchy(mother ? std::optional<std::uint64_t>((*mother)->getId().value()) : std::nullopt,
                            child->getId().value());
}

// Ties a frame to its code point by identifier only, so the function and file names have to be
// looked up in the code point's own record.
std::string frameRecord(const FrameRef& frame, const ZELMatCodePoint& codePoint) {
  return records::frame(frame->getId().value(), codePoint.getDescriptor()->getId().value());
}

// The order opening, content, closing matters: the tests fill this aggregate by position, and both
// the records and the readable report list the phases in the same order.
struct Phases {
  TimerDuration opening, content, closing;
};

std::string statisticRecord(const FrameRef& frame, int callNumber, const Phases& p) {
  return records::statistic(frame->getId().value(), callNumber, durationRecord(p.opening), durationRecord(p.content),
                            durationRecord(p.closing));
}

// The text of one phase, ending in a line break. The start time is fixed to the creation second,
// so this fits frames whose phases start within it, not those of the test that steps through
// several seconds.
std::string phaseBlock(TimerDuration d) {
  return std::string("        Start time: ") + kCreationText +
         "\n        Elapsed time: " + std::to_string(d.elapsedTime) +
         " us\n        CPU Time: " + std::to_string(d.cpuTime) + " us\n";
}

// What the tracker writes to standard output when a frame closes whose
// phases all start in the creation second: the depth line, the readable
// text and the empty line after it.
std::string closingReport(int depth, const FrameRef& frame, const ZELMatCodePoint& codePoint, int callNumber,
                          const Phases& p) {
  // The result has 17 line breaks: the depth line, three lines of heading, function and call
  // number, three phases of four lines each, and the empty line. Other tests count reports by that
  // number, so a change of layout here has to be carried over to them.
  const auto& d = *codePoint.getDescriptor();
  return "Recurrence depth: " + std::to_string(depth) + "\nZELMatFramePerformanceStatistic for frame " + id(frame) +
         "\n    Function: " + d.getFunctionName() + " in " + d.getFileName() + ":" + std::to_string(d.getLineNumber()) +
         "\n    Call number: " + std::to_string(callNumber) + "\n    Opening frame phase:\n" + phaseBlock(p.opening) +
         "    Frame content phase:\n" + phaseBlock(p.content) + "    Closing frame phase:\n" + phaseBlock(p.closing) +
         "\n";
}

// Adds a line break after each record, the last one included, as the tracker does. An empty list
// gives an empty string.
std::string lines(const std::vector<std::string>& records) {
  std::string text;
  for (const auto& r : records) text += r + "\n";
  return text;
}

// Publishes hand-made frames on a test topic: each frame starts at the
// creation instant and its phases take kOpening, kContent and kClosing.
class HandFed {
 public:
  // Keeps a reference to the topic, so the topic has to outlive this object. In the fixture it
  // does because it is declared first.
  explicit HandFed(TestTopic& topic) : _topic(topic) {}

  // Makes a descriptor without publishing anything. Tests call it directly when they want to leave
  // out some of the four messages of a frame or send them out of order.
  static FrameRef newFrame(const ZELMatCodePoint& codePoint) {
    return FrameRef(std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(kCreationTicks), codePoint.getDescriptor()));
  }

  // A message carries the length of the phase that has just ended and the instant at which it
  // ended. For CloseFrame that is a duration of 9 and a time of creation + 15 + 120 + 9 = 144
  // microseconds. OpenFrame ends no phase, so it keeps the default duration and the creation
  // instant itself.
  void send(Event event, const FrameRef& frame) {
    TimerDuration duration;
    WallTimePoint time(kCreationTicks);
    switch (event) {
      case Event::OpenFrame:
        break;
      case Event::OpenFrameContent:
        duration = kOpening;
        time = time + kOpening;
        break;
      case Event::CloseFrameContent:
        duration = kContent;
        time = time + kOpening + kContent;
        break;
      case Event::CloseFrame:
        duration = kClosing;
        time = time + kOpening + kContent + kClosing;
        break;
    }
    _topic.publish(ZELMatFrameTopicMessage(event, frame, duration, time));
  }

  // Sends the first two of a frame's four messages and leaves it in its content phase. A second
  // call before the matching close therefore nests the new frame inside this one.
  FrameRef open(const ZELMatCodePoint& codePoint) {
    FrameRef frame = newFrame(codePoint);
    send(Event::OpenFrame, frame);
    send(Event::OpenFrameContent, frame);
    return frame;
  }

  // Sends the last two messages. The frame has to be the innermost open one, since the tracker
  // asserts that a closing frame is on top of its call stack; TrackerChecks breaks this rule on
  // purpose.
  void close(const FrameRef& frame) {
    send(Event::CloseFrameContent, frame);
    send(Event::CloseFrame, frame);
  }

 private:
  TestTopic& _topic;
};

const Phases kHandFedPhases{kOpening, kContent, kClosing};

class TrackerOnTestTopic : public ::testing::Test {
 protected:
  // Subscribes in the constructor body, when all members exist. Members are destroyed in reverse
  // order, so the tracker goes before the stream it writes to and the topic it listens to. Keep
  // topic and json declared above it.
  TrackerOnTestTopic() { tracker.subscribeTo(topic); }

  zelmat::test::ScopedTimeZone zone{"UTC0"};  // UTC for the readable start times
  TestTopic topic;
  HandFed feed{topic};
  std::ostringstream json;
  // Given one stream, the tracker writes its records there and its readable report to standard
  // output. The tests therefore create a CoutCapture, which works although the tracker was built
  // before it.
  ZELMatPerformanceTracker tracker{&json};
  ZELMatCodePoint apply{"materials/ApplyMaterial.cpp", 31, "applyMaterial"};
  ZELMatCodePoint resolve{"materials/Resolve.cpp", 12, "resolveLayers"};
};

}  // namespace

TEST_F(TrackerOnTestTopic, SecondFrameOfACodePointDoesNotDescribeItAgain) {
  CoutCapture out;
  const FrameRef first = feed.open(apply);
  feed.close(first);
  // The same code point again: the records gain a hierarchy, a frame and a statistic line but no
  // second description, and the call number goes from 1 to 2. The depth stays 0 because the first
  // frame is already closed.
  const FrameRef second = feed.open(apply);
  feed.close(second);

  EXPECT_EQ(json.str(), lines({codePointRecord(apply), hierarchyRecord(std::nullopt, first), frameRecord(first, apply),
                               statisticRecord(first, 1, kHandFedPhases), hierarchyRecord(std::nullopt, second),
                               frameRecord(second, apply), statisticRecord(second, 2, kHandFedPhases)}));
  EXPECT_EQ(out.str(),
            closingReport(0, first, apply, 1, kHandFedPhases) + closingReport(0, second, apply, 2, kHandFedPhases));
}

TEST_F(TrackerOnTestTopic, NestedFrameNamesItsMotherWhateverTheCodePoint) {
  CoutCapture out;
  const FrameRef outer = feed.open(apply);
  // The inner frame has another code point, so its depth is 0 although it is nested: depth counts
  // open frames of the same code point, while the mother is simply the enclosing frame. Statistics
  // come out in closing order, inner before outer.
  const FrameRef inner = feed.open(resolve);
  feed.close(inner);
  feed.close(outer);

  EXPECT_EQ(json.str(), lines({codePointRecord(apply), hierarchyRecord(std::nullopt, outer), frameRecord(outer, apply),
                               codePointRecord(resolve), hierarchyRecord(outer, inner), frameRecord(inner, resolve),
                               statisticRecord(inner, 1, kHandFedPhases), statisticRecord(outer, 1, kHandFedPhases)}));
  EXPECT_EQ(out.str(),
            closingReport(0, inner, resolve, 1, kHandFedPhases) + closingReport(0, outer, apply, 1, kHandFedPhases));
}

TEST(PerformanceTracker, DefaultStreamInterleavesRecordsAndReportOnStandardOutput) {
  zelmat::test::ScopedTimeZone zone{"UTC0"};  // UTC for the readable start times
  TestTopic topic;
  HandFed feed(topic);
  ZELMatCodePoint apply("materials/ApplyMaterial.cpp", 31, "applyMaterial");
  CoutCapture out;
  // Without arguments both the records and the readable report go to standard output. The
  // expectation below fixes their order: three records at opening, then at closing the report
  // first and the statistic record after it.
  ZELMatPerformanceTracker tracker;
  tracker.subscribeTo(topic);

  const FrameRef frame = feed.open(apply);
  feed.close(frame);

  EXPECT_EQ(out.str(),
            lines({codePointRecord(apply), hierarchyRecord(std::nullopt, frame), frameRecord(frame, apply)}) +
                closingReport(0, frame, apply, 1, kHandFedPhases) + lines({statisticRecord(frame, 1, kHandFedPhases)}));
}

TEST_F(TrackerOnTestTopic, NullStreamWritesOnlyTheReadableReport) {
  // Takes the fixture's tracker off the topic. Otherwise it would print a second report into the
  // same capture and fill json, which is expected to stay empty.
  tracker.resignateContract();
  // A null first argument turns the records off; the report still goes to standard output because
  // no second stream is given.
  ZELMatPerformanceTracker quiet(nullptr);
  quiet.subscribeTo(topic);
  CoutCapture out;
  const FrameRef frame = feed.open(apply);
  feed.close(frame);
  EXPECT_EQ(out.str(), closingReport(0, frame, apply, 1, kHandFedPhases));
  EXPECT_EQ(json.str(), "");
}

TEST_F(TrackerOnTestTopic, FrameWithoutContentMessagesReportsErrorAndIsForgotten) {
  CoutCapture out;
  // This frame gets two messages instead of four, so there are no phases to report and the word
  // ERROR takes the place of the text. It has still been counted: the next frame of the code point
  // has call number 2. That frame is again a root at depth 0, which shows the broken one has left
  // the call stack.
  const FrameRef broken = HandFed::newFrame(apply);
  feed.send(Event::OpenFrame, broken);
  feed.send(Event::CloseFrame, broken);
  const FrameRef next = feed.open(apply);
  feed.close(next);

  EXPECT_EQ(out.str(), "Recurrence depth: 0\nERROR\n" + closingReport(0, next, apply, 2, kHandFedPhases));
  // No statistic record for the broken frame.
  EXPECT_EQ(json.str(), lines({codePointRecord(apply), hierarchyRecord(std::nullopt, broken),
                               frameRecord(broken, apply), hierarchyRecord(std::nullopt, next),
                               frameRecord(next, apply), statisticRecord(next, 2, kHandFedPhases)}));
}

TEST_F(TrackerOnTestTopic, IgnoresWhatIsLeftOfFramesOpenedBeforeItsFirstFrame) {
  // Frames opened before the tracker joined, as the accurate topic delivers
  // them late: their closing must not upset the tracker.
  const FrameRef earlier = HandFed::newFrame(apply);
  // Both descriptors are made before the first frame the tracker sees open, and that makes the
  // difference. The step "close-unseen-B" in TrackerChecks makes its frame after one has been
  // opened, and there the same kind of CloseFrame hits an assertion.
  const FrameRef stillOpen = HandFed::newFrame(resolve);
  CoutCapture out;
  // The leftovers arrive at each stage: before the first tracked frame, while it is open and after
  // it has closed. None may print a depth line, add a record or change the call number of the
  // tracked frame, which stays 1.
  feed.send(Event::CloseFrame, earlier);
  feed.send(Event::OpenFrameContent, stillOpen);
  const FrameRef frame = feed.open(apply);
  feed.send(Event::CloseFrameContent, stillOpen);
  feed.close(frame);
  feed.send(Event::CloseFrame, stillOpen);

  EXPECT_EQ(out.str(), closingReport(0, frame, apply, 1, kHandFedPhases));
  EXPECT_EQ(json.str(), lines({codePointRecord(apply), hierarchyRecord(std::nullopt, frame), frameRecord(frame, apply),
                               statisticRecord(frame, 1, kHandFedPhases)}));
}

// Call numbers, mothers and recurrence depths of several shapes of frames.
// Steps: "+X" opens a frame of code point X, "-" closes the innermost one.
struct ShapeCase {
  const char* name;
  std::vector<std::string> steps;
  // Per frame, in opening order: its call number and the index of its
  // mother (-1 for a root).
  std::vector<std::pair<int, int>> callAndMother;
  // The depths, in closing order.
  std::vector<int> depths;
  // GoogleTest finds this by argument-dependent lookup and prints the case by its name; without
  // it, it would fall back to dumping the bytes of the struct.
  friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class TrackerShapes : public TrackerOnTestTopic, public ::testing::WithParamInterface<ShapeCase> {};

// Plays the steps, then rebuilds the expected numbers from what was written: call numbers and
// mothers from the JSON records, depths from the readable report, since the records do not hold
// the depth.
TEST_P(TrackerShapes, CountsCallsPerCodePointAndDepthsOfRecursion) {
  CoutCapture out;
  std::map<char, const ZELMatCodePoint*> codePoints{{'A', &apply}, {'B', &resolve}};
  // This list keeps the opening order and gives each frame its index, while openNow works as a
  // stack. After "+A", "+B", "-" the first holds frames 0 and 1 and the second only frame 0.
  std::vector<FrameRef> opened;
  std::vector<FrameRef> openNow;
  for (const std::string& step : GetParam().steps) {
    if (step[0] == '+') {
      opened.push_back(feed.open(*codePoints.at(step[1])));
      openNow.push_back(opened.back());
    } else {
      feed.close(openNow.back());
      openNow.pop_back();
    }
  }

  // Turns the identifiers found in the records back into opening order, so that the cases can name
  // a mother by index without knowing any identifier.
  std::map<std::uint64_t, std::size_t> indexOfFrame;
  for (std::size_t i = 0; i < opened.size(); ++i) indexOfFrame[opened[i]->getId().value()] = i;

  // The starting pair is one that no case expects: call numbers begin at 1, and a mother is -1 or
  // an index. A frame whose hierarchy or statistic record is absent therefore shows up as a
  // mismatch.
  std::vector<std::pair<int, int>> callAndMother(opened.size(), {0, -2});
  std::istringstream records(json.str());
  for (std::string line; std::getline(records, line);) {
    const auto record = nlohmann::json::parse(line);
    const auto& content = record["content"];
    if (record["type"] == "FrameHierarchy")
      callAndMother.at(indexOfFrame.at(content["child_id"])).second =
          content["mother_id"].is_null() ? -1 : static_cast<int>(indexOfFrame.at(content["mother_id"]));
    if (record["type"] == "ZELMatFramePerformanceStatistic")
      callAndMother.at(indexOfFrame.at(content["frame_id"])).first = content["call_number"];
  }
  EXPECT_EQ(callAndMother, GetParam().callAndMother);

  std::vector<int> depths;
  std::istringstream report(out.str());
  // rfind with position 0 tests for the prefix alone, and 18 is the length of "Recurrence depth:
  // ", so stoi starts at the number.
  for (std::string line; std::getline(report, line);)
    if (line.rfind("Recurrence depth: ", 0) == 0) depths.push_back(std::stoi(line.substr(18)));
  EXPECT_EQ(depths, GetParam().depths);
}

// In RecursionThroughAnotherCodePoint the steps open A, B and A again. The second A is call 2 of
// its code point with frame 1, the B, as mother. It closes first at depth 1 because the outer A is
// still open; B and the outer A then close at depth 0. SiblingsUnderOneRoot shows that call
// numbers of B run on to 3 even when the third B is a root and no longer under A.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TrackerShapes,
    ::testing::Values(
        ShapeCase{"ThreeCallsInARow", {"+A", "-", "+A", "-", "+A", "-"}, {{1, -1}, {2, -1}, {3, -1}}, {0, 0, 0}},
        ShapeCase{"SimpleRecursion", {"+A", "+A", "-", "-"}, {{1, -1}, {2, 0}}, {1, 0}},
        ShapeCase{"RecursionThroughAnotherCodePoint",
                  {"+A", "+B", "+A", "-", "-", "-"},
                  {{1, -1}, {1, 0}, {2, 1}},
                  {1, 0, 0}},
        ShapeCase{"SiblingsUnderOneRoot",
                  {"+A", "+B", "-", "+B", "-", "-", "+B", "-"},
                  {{1, -1}, {1, 0}, {2, 0}, {3, -1}},
                  {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every record is valid JSON with its fields in order, and names that need
// escaping come back unchanged.
TEST_F(TrackerOnTestTopic, RecordsReadBackWithTheirValues) {
  // Holds backslashes, quotes, a line break and a tab. The line break matters most: written
  // unescaped it would split the record, and reading the output line by line would fail to parse.
  const std::string file = "C:\\Parts\\\"odd\"\n\tname.cpp";
  // A two-byte UTF-8 letter, which has to survive unchanged, and the control character 1, which
  // JSON allows inside a string only in escaped form.
  const std::string function = "Mat\xc3\xa9riau::apply<\x01>";
  ZELMatCodePoint odd(file, -7, function);
  CoutCapture out;
  const FrameRef outer = feed.open(odd);
  const FrameRef inner = feed.open(apply);
  feed.close(inner);
  feed.close(outer);

  // ordered_json keeps the fields in the order they were written. Plain nlohmann::json sorts them
  // by key, which would hide a change of order.
  std::vector<nlohmann::ordered_json> records;
  std::istringstream text(json.str());
  for (std::string line; std::getline(text, line);) records.push_back(nlohmann::ordered_json::parse(line));
  // Records 0 to 2 describe the outer frame's code point, its hierarchy and the frame, 3 to 5 the
  // same for the inner frame, 6 is the inner statistic and 7 the outer one. The checks below use
  // these positions, so a wrong count has to stop the test here.
  ASSERT_EQ(records.size(), 8u);

  auto keys = [](const nlohmann::ordered_json& record) {
    std::vector<std::string> names;
    for (const auto& [key, value] : record.items()) names.push_back(key);
    return names;
  };
  for (const auto& record : records) EXPECT_EQ(keys(record), (std::vector<std::string>{"type", "content"}));

  const auto& codePoint = records[0]["content"];
  EXPECT_EQ(records[0]["type"], "ZELMatCodePointDescriptor");
  EXPECT_EQ(keys(codePoint), (std::vector<std::string>{"id", "function_name", "file_name", "line_number"}));
  EXPECT_EQ(codePoint["id"], odd.getDescriptor()->getId().value());
  EXPECT_EQ(codePoint["function_name"], function);
  EXPECT_EQ(codePoint["file_name"], file);
  EXPECT_EQ(codePoint["line_number"], -7);

  EXPECT_EQ(records[1]["type"], "FrameHierarchy");
  EXPECT_EQ(keys(records[1]["content"]), (std::vector<std::string>{"mother_id", "child_id"}));
  EXPECT_TRUE(records[1]["content"]["mother_id"].is_null());
  EXPECT_EQ(records[4]["content"]["mother_id"], outer->getId().value());
  EXPECT_EQ(records[4]["content"]["child_id"], inner->getId().value());

  EXPECT_EQ(records[2]["type"], "ZELMatFrameDescriptor");
  EXPECT_EQ(keys(records[2]["content"]), (std::vector<std::string>{"id", "code_point_id"}));
  EXPECT_EQ(records[2]["content"]["id"], outer->getId().value());
  EXPECT_EQ(records[2]["content"]["code_point_id"], odd.getDescriptor()->getId().value());

  const auto& statistic = records[7];
  EXPECT_EQ(statistic["type"], "ZELMatFramePerformanceStatistic");
  EXPECT_EQ(keys(statistic["content"]),
            (std::vector<std::string>{"frame_id", "call_number", "opening_phase", "content_phase", "closing_phase"}));
  EXPECT_EQ(statistic["content"]["frame_id"], outer->getId().value());
  // A phase is itself a record with type and content, hence the two levels named "content" below.
  const auto& content = statistic["content"]["content_phase"];
  EXPECT_EQ(content["type"], "mat::clock::TimerDuration");
  EXPECT_EQ(keys(content["content"]), (std::vector<std::string>{"elapsedTime", "cpuTime"}));
  EXPECT_EQ(content["content"]["elapsedTime"], kContent.elapsedTime);
  EXPECT_EQ(content["content"]["cpuTime"], kContent.cpuTime);
}

// Broken preconditions: the checks fire with their texts, after what the
// message had already done (the recurrence depth line of a CloseFrame).
struct CheckCase {
  const char* name;
  // as TrackerShapes, plus "close-again", "content-again", "close-unseen-B", "close-outer", and "reopen" (the
  // innermost open frame opened once more, under its own identifier)
  std::vector<std::string> steps;
  // Cases that start with ^ also demand that nothing was printed before the text, which shows that
  // the opening steps themselves write nothing to either stream.
  const char* expected;  // regular expression on standard error
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class TrackerChecks : public TrackerOnTestTopic, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(TrackerChecks, ReportBrokenPreconditions) {
  // In this style the death test runs the test again in a fresh process instead of continuing in a
  // forked copy, so the fixture and its tracker are built anew there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH executes this in the child process only. The redirection of std::cout is
  // therefore not undone: it ends with the child and does not touch the parent's stream.
  auto run = [&] {
    // The report goes where the death test can see it, in order with the
    // assertion line.
    std::cout.rdbuf(std::cerr.rdbuf());
    std::vector<FrameRef> openNow;
    // Holds a frame that was never opened until the first "-" step replaces it, so the steps
    // "close-again" and "content-again" are meant to come after a "-".
    FrameRef last = HandFed::newFrame(apply);
    for (const std::string& step : GetParam().steps) {
      if (step == "close-again") {
        feed.send(Event::CloseFrame, last);
      } else if (step == "content-again") {
        feed.send(Event::OpenFrameContent, last);
      } else if (step == "close-unseen-B") {
        feed.send(Event::CloseFrame, HandFed::newFrame(resolve));
      } else if (step == "close-outer") {
        // The front of the list is the outermost open frame. With another frame open above it, it
        // is not on top of the tracker's call stack.
        feed.send(Event::CloseFrame, openNow.front());
      } else if (step == "reopen") {
        // Publishes the same descriptor a second time, so both openings carry one identifier. It
        // is also pushed again, which lets two later "-" steps close that one frame twice.
        feed.send(Event::OpenFrame, openNow.back());
        feed.send(Event::OpenFrameContent, openNow.back());
        openNow.push_back(openNow.back());
      } else if (step[0] == '+') {
        openNow.push_back(feed.open(step[1] == 'A' ? apply : resolve));
      } else {
        last = openNow.back();
        feed.close(last);
        openNow.pop_back();
      }
    }
  };
  EXPECT_DEATH(run(), GetParam().expected);
}

// The printed depth is the number of open frames of the code point minus one, and it is written
// before the call stack is checked. Closing A again after it was closed gives 0 - 1 = -1, and so
// does a B that was never opened. An outer A under an open B gives 1 - 1 = 0 and then fails
// because B is on top. A frame opened twice gives 2 - 1 = 1.
INSTANTIATE_TEST_SUITE_P(
    Checks, TrackerChecks,
    ::testing::Values(
        CheckCase{"CloseFrameWithNoFrameOpen",
                  {"+A", "-", "close-again"},
                  "Recurrence depth: 0\n.*Recurrence depth: -1\nZELOmxAssertImpl: assertion failed: "
                  "!_idCallStack.empty\\(\\) \\(ZELMatAlgo/ZELMatToolBox.m/src/ZELMatPerformanceTracker:[0-9]+\\)"},
        CheckCase{"UnknownCodePointGivesDepthMinusOne",
                  {"+A", "close-unseen-B"},
                  "^Recurrence depth: -1\nZELOmxAssertImpl: assertion failed: _idCallStack.top\\(\\) == frameId "
                  "\\(ZELMatAlgo/ZELMatToolBox.m/src/ZELMatPerformanceTracker:[0-9]+\\)"},
        CheckCase{"CloseFrameOfAnOuterFrame",
                  {"+A", "+B", "close-outer"},
                  "^Recurrence depth: 0\nZELOmxAssertImpl: assertion failed: _idCallStack.top\\(\\) == frameId "},
        CheckCase{"ContentOfAClosedFrame",
                  {"+A", "-", "content-again"},
                  "ZELOmxAssertImpl: assertion failed: false "
                  "\\(ZELMatAlgo/ZELMatToolBox.m/src/ZELMatPerformanceTracker:[0-9]+\\)"},
        // Both openings share the first one's aggregator: the inner close
        // reports it (six messages: no statistic) and removes it, so the
        // outer frame has none left. Two frames first, so that the call
        // stack has room and the tracker a closed frame's entry to reuse.
        CheckCase{"AFrameOpenedTwiceSharesOneAggregator",
                  {"+A", "+B", "-", "-", "+A", "reopen", "-", "-"},
                  "Recurrence depth: 1\nERROR\n+ZELOmxAssertImpl: assertion failed: false "
                  "\\(ZELMatAlgo/ZELMatToolBox.m/src/ZELMatPerformanceTracker:[0-9]+\\)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Real frames through the dispatcher, on either topic. The timer readings are
// scripted: reading i is {100 i + i, 10 i}.
class TrackerOnFrameTopic : public ::testing::TestWithParam<bool /* accurate */> {
 protected:
  // The fixed system clock puts every start time in the creation second, so phaseBlock fits real
  // frames as well. The reset comes first so that the test starts from the host's own settings.
  void SetUp() override {
    ZELHostTesting::Reset();
    ZELHostTesting::SetSystemClock([] { return kCreationTicks; });
  }
  // Takes the fixed clock away again; otherwise the tests that run real frames later would inherit
  // it.
  void TearDown() override { ZELHostTesting::Reset(); }

  // Reading 3, for example, is {303, 30}. Elapsed and CPU time grow at different rates, so a
  // result shows both which readings went into it and which of the two values it is.
  static TimerDuration reading(int i) { return {101 * i, 10 * i}; }
};

TEST_P(TrackerOnFrameTopic, ReportsNestedFramesWithTheTopicsDurations) {
  const bool accurate = GetParam();
  zelmat::test::ScopedTimeZone zone("UTC0");  // UTC for the readable start times
  // The code points are static and outlive the test, because on the accurate topic the last
  // frame's CloseFrame is still waiting when the test ends. Both runs share them, yet each expects
  // call number 1, since the count belongs to the tracker and each run has its own.
  static ZELMatCodePoint applyAll("materials/ApplyMaterial.cpp", 40, "applyMaterials");
  static ZELMatCodePoint applyOne("materials/ApplyMaterial.cpp", 58, "applyToPart");
  static ZELMatCodePoint marker("materials/Session.cpp", 9, "releaseDelayedEvents");

  std::ostringstream json;
  std::optional<FrameRef> root, child, last;
  {
    CoutCapture out;
    ZELMatPerformanceTracker tracker(&json);
    if (accurate)
      tracker.subscribeTo(mat::frame::getAccurateTopic());
    else
      tracker.subscribeTo(mat::frame::getImmediateTopic());

    // Twelve readings cover the two frames: two for each opening and four for each closing.
    std::vector<std::pair<std::int64_t, std::int64_t>> script;
    for (int i = 1; i <= 12; ++i) script.emplace_back(reading(i).elapsedTime, reading(i).cpuTime);
    ZELHostTesting::ScriptTimerReadings(script);
    {
      // A real frame opens in its constructor and closes in its destructor, so the inner block
      // makes the inner frame close completely before the outer one starts to.
      ZELMatFrame outer(applyAll);
      { ZELMatFrame inner(applyOne); }
    }
    // On the accurate topic the outer frame's CloseFrame waits for the next
    // dispatcher call.
    if (accurate) {
      // The release frame's own CloseFrame stays held back in turn. It therefore adds its code
      // point, hierarchy and frame records, but no statistic and no report. It counts as a root
      // because the outer frame's CloseFrame is delivered before its opening.
      ZELMatFrame release(marker);
    }
    ZELHostTesting::StopTimerScript();

    // Readings in order: outer opens 1, 2; inner opens 3, 4; inner closes
    // 5, 6, 7, 8; outer closes 9, 10, 11, 12.
    const Phases innerPhases = accurate ? Phases{reading(4) + reading(3), reading(5), reading(8) + reading(6)}
                                        : Phases{reading(3), reading(5), reading(6)};
    // On the accurate topic the opening is {202, 20} + {101, 10} = {303, 30} and the closing is
    // {1212, 120} + {1010, 100} = {2222, 220}. On the immediate topic they are {101, 10} and
    // {1010, 100}, without the later readings. The content phase is {909, 90} on both.
    const Phases outerPhases = accurate ? Phases{reading(2) + reading(1), reading(9), reading(12) + reading(10)}
                                        : Phases{reading(1), reading(9), reading(10)};

    // The frames' identities, from the records themselves.
    std::vector<nlohmann::json> records;
    std::istringstream text(json.str());
    for (std::string line; std::getline(text, line);) records.push_back(nlohmann::json::parse(line));
    // Record 1 is the outer frame's hierarchy and record 4 the inner one's, as each opening writes
    // code point, hierarchy and frame. These checks stop the test before it reads identifiers from
    // the wrong place.
    ASSERT_GE(records.size(), 6u);
    ASSERT_EQ(records[1]["type"], "FrameHierarchy");
    const std::uint64_t outerId = records[1]["content"]["child_id"];
    ASSERT_EQ(records[4]["type"], "FrameHierarchy");
    const std::uint64_t innerId = records[4]["content"]["child_id"];
    // Identifiers are handed out one after the other, which the accurate run uses again below: the
    // release frame is innerId + 1.
    EXPECT_EQ(innerId, outerId + 1);

    // The helpers at the top of the file take a FrameRef, but a ZELMatFrame here is known only by
    // the identifier read from its record. The lambdas therefore build the same texts from a plain
    // number.
    auto statistic = [](std::uint64_t frameId, int callNumber, const Phases& p) {
      return R"({"type":"ZELMatFramePerformanceStatistic","content":{"frame_id":)" + std::to_string(frameId) +
             R"(,"call_number":)" + std::to_string(callNumber) + R"(,"opening_phase":)" + durationRecord(p.opening) +
             R"(,"content_phase":)" + durationRecord(p.content) + R"(,"closing_phase":)" + durationRecord(p.closing) +
             "}}";
    };
    auto hierarchy = [](std::optional<std::uint64_t> mother, std::uint64_t child) {
      return R"({"type":"FrameHierarchy","content":{"mother_id":)" +
             (mother ? std::to_string(*mother) : std::string("null")) + R"(,"child_id":)" + std::to_string(child) +
             "}}";
    };
    auto frame = [](std::uint64_t frameId, const ZELMatCodePoint& codePoint) {
      return R"({"type":"ZELMatFrameDescriptor","content":{"id":)" + std::to_string(frameId) + R"(,"code_point_id":)" +
             id(codePoint) + "}}";
    };

    std::vector<std::string> expected{codePointRecord(applyAll),          hierarchy(std::nullopt, outerId),
                                      frame(outerId, applyAll),           codePointRecord(applyOne),
                                      hierarchy(outerId, innerId),        frame(innerId, applyOne),
                                      statistic(innerId, 1, innerPhases), statistic(outerId, 1, outerPhases)};
    if (accurate) {
      expected.push_back(codePointRecord(marker));
      expected.push_back(hierarchy(std::nullopt, innerId + 1));
      expected.push_back(frame(innerId + 1, marker));
    }
    EXPECT_EQ(json.str(), lines(expected));

    // Depth 0 and call number 1 are written out because the two frames have different code points
    // and each is opened once.
    auto report = [](std::uint64_t frameId, const ZELMatCodePoint& codePoint, const Phases& p) {
      const auto& d = *codePoint.getDescriptor();
      return "Recurrence depth: 0\nZELMatFramePerformanceStatistic for frame " + std::to_string(frameId) +
             "\n    Function: " + d.getFunctionName() + " in " + d.getFileName() + ":" +
             std::to_string(d.getLineNumber()) + "\n    Call number: 1\n    Opening frame phase:\n" +
             phaseBlock(p.opening) + "    Frame content phase:\n" + phaseBlock(p.content) +
             "    Closing frame phase:\n" + phaseBlock(p.closing) + "\n";
    };
    EXPECT_EQ(out.str(), report(innerId, applyOne, innerPhases) + report(outerId, applyAll, outerPhases));
  }
}

INSTANTIATE_TEST_SUITE_P(Topics, TrackerOnFrameTopic, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Accurate" : "Immediate"); });

TEST(PerformanceTracker, JoinsTheAccurateTopicAfterEarlierFrames) {
  // An earlier frame leaves its CloseFrame waiting on the accurate topic;
  // the next frame delivers it to a tracker that never saw that frame open.
  static ZELMatCodePoint before("materials/Session.cpp", 3, "beforeTracking");
  static ZELMatCodePoint during("materials/Session.cpp", 4, "whileTracking");
  { ZELMatFrame earlier(before); }

  std::ostringstream json;
  CoutCapture out;
  ZELMatPerformanceTracker tracker(&json);
  // Subscribing comes after the earlier frame has ended, so of that frame only the held-back
  // CloseFrame can still arrive. It is delivered when the next frame opens.
  tracker.subscribeTo(mat::frame::getAccurateTopic());
  { ZELMatFrame tracked(during); }
  { ZELMatFrame release(during); }

  // One report (a depth line, fifteen lines and an empty one), of the
  // tracked frame.
  const std::string report = out.str();
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 17) << report;
  EXPECT_NE(report.find("    Function: whileTracking in materials/Session.cpp:4\n    Call number: 1\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("beforeTracking"), std::string::npos);
  EXPECT_EQ(json.str().find("beforeTracking"), std::string::npos);
}

// --- where the output goes and when ----------------------------------------

namespace {

// A stream buffer that keeps what it is given and counts its flushes; once
// `broken` is set it takes nothing more, as a full disk does.
class RecordingBuffer : public std::streambuf {
 public:
  std::string text;
  int flushes = 0;
  bool broken = false;

 protected:
  // Returning fewer characters than were offered tells the stream that the write failed. It then
  // sets its error state, or throws if its exception mask asks for that.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (broken) return 0;
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // No put area is set up, so characters written singly arrive here one by one. An eof argument
  // brings no character and must not be stored; not_eof then returns a value that still means
  // success.
  int_type overflow(int_type c) override {
    if (broken) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) text += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  // Reached through the stream's flush. The count goes up even when the buffer is broken, and -1
  // makes the stream set badbit.
  int sync() override {
    ++flushes;
    return broken ? -1 : 0;
  }
};

}  // namespace

TEST_F(TrackerOnTestTopic, TheReadableReportCanHaveAStreamOfItsOwnOrNone) {
  tracker.resignateContract();
  std::ostringstream records, report, shared;
  // The first argument takes the records, the second the readable report. The next two trackers
  // pass null for no report, and the same stream twice, which has to keep the order seen on
  // standard output: the report before the statistic record.
  ZELMatPerformanceTracker apart(&records, &report);
  ZELMatPerformanceTracker noReport(&json, nullptr);
  ZELMatPerformanceTracker together(&shared, &shared);
  for (ZELMatPerformanceTracker* t : {&apart, &noReport, &together}) t->subscribeTo(topic);
  CoutCapture out;
  const FrameRef frame = feed.open(apply);
  feed.close(frame);

  const std::string recordLines = lines({codePointRecord(apply), hierarchyRecord(std::nullopt, frame),
                                         frameRecord(frame, apply), statisticRecord(frame, 1, kHandFedPhases)});
  EXPECT_EQ(records.str(), recordLines);
  EXPECT_EQ(report.str(), closingReport(0, frame, apply, 1, kHandFedPhases));
  EXPECT_EQ(json.str(), recordLines);
  EXPECT_EQ(shared.str(),
            lines({codePointRecord(apply), hierarchyRecord(std::nullopt, frame), frameRecord(frame, apply)}) +
                closingReport(0, frame, apply, 1, kHandFedPhases) + lines({statisticRecord(frame, 1, kHandFedPhases)}));
  EXPECT_EQ(out.str(), "") << "nothing reaches standard output";
}

// A stream that fails is written no more and said so once; the tracker
// keeps counting and goes on with its other stream.
TEST(PerformanceTrackerStreams, AFailingStreamIsLeftAloneAndReportedOnce) {
  // The two fail flags say which buffer breaks, sameStream gives the tracker one stream for both
  // outputs, and throws decides whether a failure raises an exception or only sets the stream's
  // state.
  struct Case {
    const char* name;
    bool recordsFail, reportFail, sameStream, throws;
  };
  for (const Case& c :
       {Case{"records, throwing", true, false, false, true},
        Case{"records, failing quietly", true, false, false, false}, Case{"report, throwing", false, true, false, true},
        Case{"report, failing quietly", false, true, false, false},
        Case{"one stream for both, throwing", true, true, true, true}}) {
    SCOPED_TRACE(c.name);
    zelmat::test::ScopedTimeZone zone{"UTC0"};
    TestTopic topic;
    HandFed feed(topic);
    ZELMatCodePoint apply("materials/ApplyMaterial.cpp", 31, "applyMaterial");
    RecordingBuffer recordsBuffer, reportBuffer;
    std::ostream records(&recordsBuffer), report(c.sameStream ? &recordsBuffer : &reportBuffer);
    if (c.throws) {
      records.exceptions(std::ios::badbit);
      report.exceptions(std::ios::badbit);
    }
    // With one stream for both, the tracker has to be given the same stream object twice, not two
    // streams that share a buffer. That way a single failure covers the records and the report,
    // and one message is expected.
    std::ostream& reportStream = c.sameStream ? records : report;
    zelmat::test::CoutCapture errors(std::cerr);
    ZELMatPerformanceTracker tracker(&records, &reportStream);
    tracker.subscribeTo(topic);

    const FrameRef first = feed.open(apply);
    // Breaks the buffers only after the opening, so the first three records are already written
    // and the failure falls on the closing, with its report and its statistic record.
    recordsBuffer.broken = c.recordsFail;
    reportBuffer.broken = c.reportFail;
    // The failure must not leave the tracker as an exception, even when the stream throws, because
    // the publisher of the message would receive it.
    EXPECT_NO_THROW(feed.close(first));
    const std::string recordsAtFailure = recordsBuffer.text, reportAtFailure = reportBuffer.text;
    recordsBuffer.broken = reportBuffer.broken = false;  // mended: still left alone
    const FrameRef second = feed.open(apply);
    EXPECT_NO_THROW(feed.close(second));

    const std::string message = "the tracker writes nothing more to it.\n";
    const std::string said = errors.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(message), std::string::npos) << said;
    if (c.recordsFail) {
      EXPECT_EQ(recordsBuffer.text, recordsAtFailure);
    }
    // With one shared stream the report buffer is not used at all, and the check on the records
    // buffer above has already covered that case.
    if (c.reportFail && !c.sameStream) {
      EXPECT_EQ(reportBuffer.text, reportAtFailure);
    }
    // The healthy stream has both frames, the second with call number 2.
    if (!c.recordsFail) {
      EXPECT_EQ(recordsBuffer.text,
                lines({codePointRecord(apply), hierarchyRecord(std::nullopt, first), frameRecord(first, apply),
                       statisticRecord(first, 1, kHandFedPhases), hierarchyRecord(std::nullopt, second),
                       frameRecord(second, apply), statisticRecord(second, 2, kHandFedPhases)}));
    }
    if (!c.reportFail) {
      EXPECT_EQ(reportBuffer.text,
                closingReport(0, first, apply, 1, kHandFedPhases) + closingReport(0, second, apply, 2, kHandFedPhases));
    }
  }
}

// std::cerr is tied to std::cout: had the line gone through std::cerr, its
// flush of the failed std::cout would throw first and the line be lost.
TEST(PerformanceTrackerStreams, TheFailureLineReachesStandardErrorWhenStdCoutItselfThrows) {
  RecordingBuffer broken;
  broken.broken = true;
  // The member initialisers save the buffer and the exception mask before the constructor body
  // changes them. The destructor puts the mask back first, while the stream may still be in its
  // failed state, so that restoring the buffer and clearing the state do not throw under the
  // test's mask.
  struct ThrowingCout {
    std::streambuf* savedBuffer = std::cout.rdbuf();
    std::ios::iostate savedExceptions = std::cout.exceptions();
    explicit ThrowingCout(std::streambuf* buffer) {
      std::cout.rdbuf(buffer);
      std::cout.exceptions(std::ios::badbit);
    }
    ~ThrowingCout() {
      std::cout.exceptions(savedExceptions);
      std::cout.rdbuf(savedBuffer);
      std::cout.clear();
    }
  } throwingCout(&broken);
  zelmat::test::CoutCapture errors(std::cerr);
  // The point of the test rests on this tie. Without it, writing to std::cerr would not flush
  // std::cout and the test would pass without showing anything.
  ASSERT_EQ(std::cerr.tie(), &std::cout);
  ZELMatCodePoint apply("materials/ApplyMaterial.cpp", 31, "applyMaterial");
  std::ostringstream records;
  {
    // The block ends the tracker's life while std::cout is still broken, so the comparison of the
    // error text also covers whatever its destructor does.
    TestTopic topic;
    HandFed feed(topic);
    ZELMatPerformanceTracker tracker(&records, &std::cout);
    tracker.subscribeTo(topic);
    EXPECT_NO_THROW(feed.close(feed.open(apply)));
  }
  EXPECT_EQ(errors.str(),
            "ZELMatPerformanceTracker: the stream of its readable report failed while writing; the tracker writes "
            "nothing more to it.\n");
  // The report is written before the statistic record, so this also shows that a failure in the
  // report does not keep the record of the same frame from being written.
  EXPECT_NE(records.str().find(R"("call_number":1)"), std::string::npos) << records.str();
}

TEST(PerformanceTrackerStreams, AThrowingStreamDoesNotEndTheProcessInAFramesDestructor) {
  static ZELMatCodePoint point("materials/Session.cpp", 21, "saveSession");
  RecordingBuffer buffer;
  buffer.broken = true;
  std::ostream throwing(&buffer);
  throwing.exceptions(std::ios::badbit);
  zelmat::test::CoutCapture errors(std::cerr);
  std::ostringstream records;
  {
    // A frame publishes its closing from its destructor. Destructors are noexcept by default, so
    // an exception let through by the tracker would call std::terminate. The second frame shows
    // that counting goes on after the failure.
    ZELMatPerformanceTracker tracker(&records, &throwing);
    tracker.subscribeTo(mat::frame::getImmediateTopic());
    { ZELMatFrame frame(point); }
    { ZELMatFrame frame(point); }
  }
  EXPECT_NE(errors.str().find("readable report"), std::string::npos) << errors.str();
  EXPECT_NE(records.str().find(R"("call_number":2)"), std::string::npos) << records.str();
}

// Batched flushing writes exactly what the default writes, in far fewer
// flushes, at the moments it promises.
TEST(PerformanceTrackerBatches, WriteTheSameBytesInTheSameOrder) {
  struct Case {
    const char* name;
    bool sameStream;
    std::uint64_t records;
  };
  for (const Case& c : {Case{"two streams, every 5 records", false, 5}, Case{"one stream, every 5 records", true, 5},
                        Case{"two streams, only at the end", false, 1'000'000}}) {
    SCOPED_TRACE(c.name);
    zelmat::test::ScopedTimeZone zone{"UTC0"};
    TestTopic topic;
    HandFed feed(topic);
    ZELMatCodePoint apply("materials/ApplyMaterial.cpp", 31, "applyMaterial");
    ZELMatCodePoint resolve("materials/Resolve.cpp", 12, "resolveLayers");
    RecordingBuffer plainRecords, plainReport, batchRecords, batchReport;
    std::ostream plainR(&plainRecords), plainP(c.sameStream ? &plainRecords : &plainReport);
    std::ostream batchR(&batchRecords), batchP(c.sameStream ? &batchRecords : &batchReport);
    // Both trackers listen to the same topic and so see the same messages; only the second one has
    // batched flushing. In the one-stream case the same stream object is passed twice, and the
    // second stream built above stays idle.
    auto plain = std::make_unique<ZELMatPerformanceTracker>(&plainR, c.sameStream ? &plainR : &plainP);
    auto batched = std::make_unique<ZELMatPerformanceTracker>(&batchR, c.sameStream ? &batchR : &batchP);
    // With an interval of an hour the time limit plays no part in the test, and the record limit
    // alone decides when a batch is written.
    batched->setBatchedFlush(std::chrono::hours(1), c.records);
    plain->subscribeTo(topic);
    batched->subscribeTo(topic);

    // Six rounds of two nested frames give 2 code point records and 12 times 3 others, 38 in all.
    // That is several batches at a limit of 5, and far from the limit of a million.
    for (int i = 0; i < 6; ++i) {
      const FrameRef outer = feed.open(apply);
      const FrameRef inner = feed.open(resolve);
      feed.close(inner);
      feed.close(outer);
    }
    if (c.records > 100) {
      EXPECT_EQ(batchRecords.text, "") << "nothing before the end";
      EXPECT_EQ(batchReport.text, "");
    }
    // Taken before the default tracker is destroyed, while the batched count below is taken after
    // its tracker's end. The final flush is thus counted against the batched side, which makes the
    // comparison stricter.
    const int plainFlushes = plainRecords.flushes + plainReport.flushes;
    // Destroying the batched tracker writes out what it still holds, so it has to come before the
    // texts are compared.
    batched.reset();
    plain.reset();
    EXPECT_EQ(batchRecords.text, plainRecords.text);
    EXPECT_EQ(batchReport.text, plainReport.text);
    // Two empty texts would be equal as well, so this makes sure the comparison above was about
    // something.
    EXPECT_FALSE(plainRecords.text.empty());
    const int batchFlushes = batchRecords.flushes + batchReport.flushes;
    if (c.records > 100) {
      EXPECT_EQ(batchFlushes, c.sameStream ? 1 : 2);
    } else {
      EXPECT_LT(batchFlushes * 2, plainFlushes);
    }
  }
}

TEST(PerformanceTrackerBatches, WriteOutAfterTheirTimeOnRequestAndAtTheEndOfAMeasuredRun) {
  static ZELMatCodePoint point("materials/Session.cpp", 30, "measuredRun");
  zelmat::test::ScopedTimeZone zone{"UTC0"};
  std::ostringstream records, report;
  ZELMatPerformanceTracker tracker(&records, &report);
  tracker.subscribeTo(mat::frame::getAccurateTopic());
  mat::frame::releaseHeldBackEvent();  // whatever an earlier test left held back
  records.str("");
  report.str("");

  // With a zero interval each frame is written out as it closes (here: as
  // the next one opens, on the accurate topic).
  tracker.setBatchedFlush(std::chrono::milliseconds(0), 1'000);
  { ZELMatFrame frame(point); }
  // The frame's CloseFrame is still held back by the accurate topic. The empty text shows that the
  // records of its opening wait too, until a frame closes.
  EXPECT_EQ(records.str(), "");
  { ZELMatFrame frame(point); }
  EXPECT_NE(records.str().find("ZELMatFramePerformanceStatistic"), std::string::npos);

  // Held for an hour; flush() writes out what waits.
  tracker.setBatchedFlush(std::chrono::hours(1), 1'000);
  std::string before = records.str();
  { ZELMatFrame frame(point); }
  // The new frame's opening has delivered the previous frame's CloseFrame, yet nothing is added:
  // with an hour to go and a limit of 1'000 records, everything stays in the batch until flush().
  EXPECT_EQ(records.str(), before);
  tracker.flush();
  EXPECT_GT(records.str().size(), before.size());

  // The release that ends a measured run writes out, the last frame's
  // statistic included.
  before = records.str();
  { ZELMatFrame last(point); }
  EXPECT_EQ(records.str(), before);
  const std::string lastReport = report.str();
  // Delivers the last frame's waiting CloseFrame without opening another frame, and the tracker
  // writes out its batch in the same call, although neither of its limits has been reached.
  mat::frame::releaseHeldBackEvent();
  const std::string fullReport = report.str();
  EXPECT_NE(fullReport, lastReport);
  // Four frames have run since the streams were emptied, with 17 lines for each report: 68 in all.
  EXPECT_EQ(std::count(fullReport.begin(), fullReport.end(), '\n'), 4 * 17) << fullReport;
  // A statistic record ends with the braces of its closing phase followed by its own, four in a
  // row, whereas the other kinds of record end with two. Three braces before the line break
  // therefore show that a statistic was written last.
  EXPECT_EQ(records.str().substr(records.str().size() - 4), "}}}\n");
}

// The tracker keeps the text of its last start second: a conversion that
// failed is asked again, and a new second is converted in the zone of the
// moment.
TEST_F(TrackerOnTestTopic, StartTimesFollowTheHostsConversionFromOneSecondToTheNext) {
  struct Step {
    const char* zone;
    bool conversionFails;
    std::int64_t second;
    const char* shown;
  };
  constexpr std::int64_t creation = kCreationTicks / 10'000'000;
  // The failing step shows the placeholder, and the next one repeats the same second to see it
  // converted after all. In a POSIX zone text a minus sign means east of Greenwich, so XYZ-5:30 is
  // five and a half hours ahead: 09:05:05 becomes 14:35:05. The last step repeats second and zone
  // and must give the same text.
  const Step steps[] = {
      {"UTC0", false, creation, kCreationText},
      {"UTC0", true, creation + 1, "YYYY-MM-DD hh:mm:ss"},
      {"UTC0", false, creation + 1, "2023-04-17 09:05:04"},  // the failure was not kept
      {"XYZ-5:30", false, creation + 2, "2023-04-17 14:35:05"},
      {"XYZ-5:30", false, creation + 2, "2023-04-17 14:35:05"},
  };
  CoutCapture out;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shown);
    const zelmat::test::ScopedTimeZone zone(step.zone);
    ZELHostTesting::SetLocalTimeFailing(step.conversionFails);
    const FrameRef frame = HandFed::newFrame(apply);
    // One tick past the full second, so that the conversion has to round down to reach the
    // expected text.
    const WallTimePoint start(step.second * 10'000'000 + 1);
    // The messages are published directly because HandFed::send ties its times to the creation
    // instant. All four carry the same time, which is why the three phases must show the same
    // start.
    for (const auto& [event, duration] : {std::pair{Event::OpenFrame, TimerDuration{}},
                                          {Event::OpenFrameContent, kOpening},
                                          {Event::CloseFrameContent, kContent},
                                          {Event::CloseFrame, kClosing}})
      topic.publish(ZELMatFrameTopicMessage(event, frame, duration, start));
    // Switched off within the step, since this fixture does not reset the host in a TearDown and
    // later tests would otherwise see failing conversions.
    ZELHostTesting::SetLocalTimeFailing(false);
    // The capture grows over all steps, so the last depth line marks where this step's report
    // begins.
    const std::string report = out.str().substr(out.str().rfind("Recurrence depth: "));
    const std::string line = std::string("        Start time: ") + step.shown + "\n";
    std::size_t lines = 0;
    for (std::size_t at = report.find(line); at != std::string::npos; at = report.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << report;
  }
}

// Start times and threads, on request only.
TEST_F(TrackerOnTestTopic, StatisticRecordsCarryStartTimeAndThreadWhenAsked) {
  CoutCapture out;
  // Switched on for the first two frames and off again before the third opens, so one run shows
  // both forms of the record.
  tracker.setWriteStartTimes(true);
  const FrameRef outer = feed.open(apply);
  const FrameRef inner = feed.open(resolve);
  feed.close(inner);
  feed.close(outer);
  tracker.setWriteStartTimes(false);
  const FrameRef plain = feed.open(apply);
  feed.close(plain);

  std::vector<nlohmann::ordered_json> statistics;
  std::istringstream text(json.str());
  for (std::string line; std::getline(text, line);) {
    auto record = nlohmann::ordered_json::parse(line);
    if (record["type"] == "ZELMatFramePerformanceStatistic") statistics.push_back(record["content"]);
  }
  // Statistics come in closing order: inner, outer, then the plain frame, which is the one at
  // index 2.
  ASSERT_EQ(statistics.size(), 3u);
  for (int i : {0, 1}) {
    std::vector<std::string> names;
    for (const auto& [key, value] : statistics[i].items()) names.push_back(key);
    EXPECT_EQ(names, (std::vector<std::string>{"frame_id", "call_number", "opening_phase", "content_phase",
                                               "closing_phase", "start_time", "thread"}));
    // The record gives the start in microseconds. A microsecond is ten ticks, so the value is
    // 1'681'722'303'000'000. Both frames start at the creation instant and therefore share it.
    EXPECT_EQ(statistics[i]["start_time"], kCreationTicks / 10);
    // The messages are published and handled on the test's own thread, so its number is the one
    // expected.
    EXPECT_EQ(statistics[i]["thread"], mat::frame::threadNumber());
  }
  EXPECT_EQ(statistics[2].size(), 5u) << "off again: the record as always";
}
