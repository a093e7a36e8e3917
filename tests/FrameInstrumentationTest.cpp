// Frame instrumentation: code points and descriptors, frame events and
// messages with their text forms, the validator of event sequences, and the
// frames themselves: which messages each frame topic delivers, when, and
// with which durations and event times for scripted timer readings.
#include <gtest/gtest.h>

#include "ZELMatTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZELHostTesting.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatFrameMessageValidator.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatTopic.h"

namespace {

using mat::clock::TimerDuration;
using mat::clock::WallTimePoint;
using Event = ZELMatFrameEventType;

template <class T>
std::string Print(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

using zelmat::test::AssertionLine;

// Instants print in local time; the tests fix the zone.
class UtcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// --- code points and descriptors -------------------------------------------

TEST(CodePointTest, TheFirstCodePointOfAProcessIsNumberZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: no code point has been built before this one.
  EXPECT_EXIT(
      {
        ZELMatCodePoint first("main_window", 12, "f");
        std::exit(first.getDescriptor()->getId().value() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CodePointTest, EachCodePointDescribesANewPlaceEvenForTheSameSource) {
  ZELMatCodePoint a("main_window", 12, "f");
  ZELMatCodePoint b("main_window", 12, "f");
  EXPECT_EQ(b.getDescriptor()->getId().value(), a.getDescriptor()->getId().value() + 1);
  EXPECT_EQ(a.getDescriptor().get(), a.getDescriptor().get()) << "getDescriptor shares, never copies";
}

TEST(CodePointTest, ADescriptorOutlivesItsCodePoint) {
  auto point = std::make_unique<ZELMatCodePoint>("kept.cpp", -5, "");
  ZELMatSharedRef<ZELMatCodePointDescriptor> kept = point->getDescriptor();
  const std::uint64_t id = kept->getId().value();
  point.reset();
  EXPECT_EQ(kept.useCount(), 1);
  EXPECT_EQ(kept->getFileName(), "kept.cpp");
  EXPECT_EQ(kept->getLineNumber(), -5);
  EXPECT_EQ(kept->getFunctionName(), "");
  EXPECT_EQ(kept->getId().value(), id);
}

TEST(CodePointTest, DescriptorsPrintTheirPlaceAndIdentifier) {
  struct Case {
    const char* file;
    std::int64_t line;
    const char* function;
    const char* expectedBeforeId;
  };
  const Case cases[] = {
      {"main_window", 12, "f", "ZELMatCodePointDescriptor[fileName=main_window, lineNumber=12, functionName=f, id="},
      {"a/b.cpp", -5, "", "ZELMatCodePointDescriptor[fileName=a/b.cpp, lineNumber=-5, functionName=, id="},
      {"", 0, "g", "ZELMatCodePointDescriptor[fileName=, lineNumber=0, functionName=g, id="},
      // A null name is an empty one, even in a static initialiser.
      {nullptr, 3, "h", "ZELMatCodePointDescriptor[fileName=, lineNumber=3, functionName=h, id="},
      {"c.cpp", 4, nullptr, "ZELMatCodePointDescriptor[fileName=c.cpp, lineNumber=4, functionName=, id="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedBeforeId);
    ZELMatCodePoint point(c.file, c.line, c.function);
    const auto descriptor = point.getDescriptor();
    const std::string id = std::to_string(descriptor->getId().value());
    EXPECT_EQ(Print(*descriptor), c.expectedBeforeId + id + "]");

    const ZELMatFrameDescriptor frame(WallTimePoint(42), descriptor);
    EXPECT_EQ(Print(frame), "ZELMatFrameDescriptor[codePointDescriptor=" + Print(*descriptor) +
                                ", id=" + std::to_string(frame.getId().value()) + "]");
  }
}

TEST(FrameDescriptorTest, DrawsConsecutiveIdentifiersAndKeepsItsCreationInstant) {
  ZELMatCodePoint point("main_window", 12, "f");
  auto first = std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(1'000), point.getDescriptor());
  ZELMatFrameDescriptor second(WallTimePoint(2'000), point.getDescriptor());
  EXPECT_EQ(second.getId().value(), first->getId().value() + 1);
  EXPECT_EQ(first->getTimeAtCreation(), WallTimePoint(1'000));
  EXPECT_EQ(first->getCodePointDescriptor().get(), point.getDescriptor().get());
}

// --- events and messages ---------------------------------------------------

TEST(FrameEventTypeTest, PrintsTheFourNamesAndNothingForOtherValues) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "OpenFrame"}, {1, "CloseFrame"}, {2, "OpenFrameContent"}, {3, "CloseFrameContent"}, {7, ""}, {-1, ""},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(Print(static_cast<Event>(value)), name) << value;
  }
}

using FrameTopicMessageTest = UtcTest;

TEST_F(FrameTopicMessageTest, PrintsEventTimeAndFrameButNotTheDuration) {
  ZELMatCodePoint point("main_window", 12, "f");
  const auto frame = ZELMatSharedRef<ZELMatFrameDescriptor>(
      std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(0), point.getDescriptor()));
  // 2023-04-17 09:05:03 UTC, plus a fraction that is not printed.
  const WallTimePoint instant(std::int64_t{1'681'722'303} * 10'000'000 + 9'999'999);
  const ZELMatFrameTopicMessage message(Event::CloseFrameContent, frame, TimerDuration(120, 94), instant);
  EXPECT_EQ(Print(message),
            "ZELMatFrameTopicMessage[eventType=CloseFrameContent, eventTime=2023-04-17 09:05:03, "
            "frameDescriptor=" +
                Print(*frame) + "]");
}

TEST_F(FrameTopicMessageTest, AMovedFromMessageIsStillComplete) {
  ZELMatCodePoint point("main_window", 12, "f");
  const auto frame = ZELMatSharedRef<ZELMatFrameDescriptor>(
      std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(0), point.getDescriptor()));
  ZELMatFrameTopicMessage source(Event::OpenFrame, frame, TimerDuration(), WallTimePoint(0));
  const std::string before = Print(source);
  ZELMatFrameTopicMessage moved(std::move(source));
  ZELMatFrameTopicMessage assigned(Event::CloseFrame, frame, TimerDuration(1, 1), WallTimePoint(5));
  assigned = std::move(moved);
  EXPECT_EQ(Print(source), before);
  EXPECT_EQ(Print(moved), before);
  EXPECT_EQ(Print(assigned), before);
  EXPECT_EQ(frame.useCount(), 4);
}

// --- validator -------------------------------------------------------------

TEST(FrameMessageValidatorTest, AcceptsExactlyOneWholeFrame) {
  // Steps: O = OpenFrame, C = OpenFrameContent, c = CloseFrameContent,
  // X = CloseFrame, ? = a value that is no event, E = endFeed().
  struct Case {
    const char* name;
    const char* steps;
    const char* results;  // one 1/0 per step: what feed or endFeed returned
    bool invalid;
    bool validFinal;
  };
  const Case cases[] = {
      {"the four events in order, ended", "OCcXE", "11111", false, true},
      {"the four events in order, not ended", "OCcX", "1111", false, false},
      {"an event out of order spoils the frame", "Oc", "11", true, false},
      {"content events swapped", "OcCXE", "11110", true, false},
      {"a fifth event after the close", "OCcXOE", "111110", true, false},
      {"a repeated close", "OCcXXE", "111110", true, false},
      {"nothing fed, ended at once", "E", "0", false, false},
      {"no event value", "?", "1", true, false},
      {"feeding after the end is refused and changes nothing", "OCcXEOE", "1111101", false, true},
      {"an incomplete frame cannot be completed after the end", "OCcEX", "11100", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZELMatFrameMessageValidator validator;
    std::string results;
    for (const char* step = c.steps; *step; ++step) {
      bool result = false;
      switch (*step) {
        case 'O':
          result = validator.feed(Event::OpenFrame);
          break;
        case 'C':
          result = validator.feed(Event::OpenFrameContent);
          break;
        case 'c':
          result = validator.feed(Event::CloseFrameContent);
          break;
        case 'X':
          result = validator.feed(Event::CloseFrame);
          break;
        case '?':
          result = validator.feed(static_cast<Event>(7));
          break;
        case 'E':
          result = validator.endFeed();
          break;
      }
      results += result ? '1' : '0';
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(validator.isInInvalidState(), c.invalid);
    EXPECT_EQ(validator.isInValidFinalState(), c.validFinal);
  }
}

TEST(FrameMessageValidatorDeathTest, ACorruptStateIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Find the state's byte as the one that feeding an event changes, then
  // write a value that no state has.
  ZELMatFrameMessageValidator fresh, fed;
  fed.feed(Event::OpenFrame);
  unsigned char freshBytes[sizeof fresh], bytes[sizeof fed];
  std::memcpy(freshBytes, &fresh, sizeof fresh);
  std::memcpy(bytes, &fed, sizeof fed);
  std::size_t stateByte = 0;
  while (stateByte < sizeof bytes && bytes[stateByte] == freshBytes[stateByte]) ++stateByte;
  ASSERT_LT(stateByte, sizeof bytes);
  bytes[stateByte] = 6;
  ZELMatFrameMessageValidator corrupt;
  std::memcpy(static_cast<void*>(&corrupt), bytes, sizeof bytes);
  EXPECT_DEATH(corrupt.feed(Event::OpenFrame),
               AssertionLine("static_cast<std::uint8_t>(_internalState) < 4",
                             "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameMessageValidator"));
}

// --- frames and the frame topics ------------------------------------------

// Records each broadcast as "[...]" holding the labels of its messages, e.g.
// "[A.OpenFrame]"; an empty batch is "[]". Frames are labelled by `name`.
class FrameRecorder : public ZELMatSubscriber<ZELMatFrameTopicMessage> {
 public:
  explicit FrameRecorder(std::function<std::string(std::uint64_t)> name) : _name(std::move(name)) {}

  std::string label(const ZELMatFrameTopicMessage& m) const {
    return _name(m.frameDescriptor->getId().value()) + "." + Print(m.eventType);
  }
  // "A.OpenFrameContent 13/5 +130": elapsed/cpu duration, and the event time
  // in ticks after the frame's creation.
  std::string timing(const ZELMatFrameTopicMessage& m) const {
    return label(m) + " " + std::to_string(m.duration.elapsedTime) + "/" + std::to_string(m.duration.cpuTime) + " +" +
           std::to_string(m.eventTime.ticks() - m.frameDescriptor->getTimeAtCreation().ticks());
  }
  // The timings of every message about frames other than `skipped`.
  std::vector<std::string> timings(const std::string& skipped = "flush") const {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if (_name(m.frameDescriptor->getId().value()) != skipped) out.push_back(timing(m));
    return out;
  }

  std::string calls;
  std::vector<ZELMatFrameTopicMessage> messages;

 private:
  void StartMessageBroadcast() override { calls += calls.empty() ? "[" : " ["; }
  void ReceiveMessage(const ZELMatFrameTopicMessage& m) override {
    calls += (calls.back() == '[' ? "" : " ") + label(m);
    messages.push_back(m);
  }
  void EndMessageBroadcast() override { calls += "]"; }

  std::function<std::string(std::uint64_t)> _name;
};

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : "\n") + item;
  return out;
}

constexpr std::int64_t kT0 = std::int64_t{1'681'722'303} * 10'000'000;

// The dispatcher lives for the whole process and always holds back the last
// event of the last frame. Each test starts by running a throwaway frame
// ("flush") with no recorder on the accurate topic, so that the event held
// back is known: the flush's CloseFrame, which the test's first frame
// releases. The test's frames are then labelled A, B, C in order of
// creation (their identifiers follow the flush's).
class FrameTopicsTest : public UtcTest {
 protected:
  void SetUp() override {
    ZELHostTesting::Reset();
    {
      FrameRecorder probe([](std::uint64_t id) { return std::to_string(id); });
      probe.subscribeTo(mat::frame::getImmediateTopic());
      ZELMatFrame flush(_codePoint);
      _flushId = probe.messages.front().frameDescriptor->getId().value();
    }
    immediate.subscribeTo(mat::frame::getImmediateTopic());
    accurate.subscribeTo(mat::frame::getAccurateTopic());
  }
  void TearDown() override { ZELHostTesting::Reset(); }

  // Successive frames read these instants; the last one repeats.
  void scriptClock(std::vector<std::int64_t> instants) {
    auto queue = std::make_shared<std::deque<std::int64_t>>(instants.begin(), instants.end());
    ZELHostTesting::SetSystemClock([queue] {
      const std::int64_t now = queue->front();
      if (queue->size() > 1) queue->pop_front();
      return now;
    });
  }

  std::string name(std::uint64_t id) const {
    if (id == _flushId) return "flush";
    if (id < _flushId) return "old" + std::to_string(id);
    return std::string(1, static_cast<char>('A' + (id - _flushId - 1)));
  }

  ZELMatCodePoint _codePoint{"FrameInstrumentationTest.cpp", 1, "measured"};
  std::uint64_t _flushId = 0;
  FrameRecorder immediate{[this](std::uint64_t id) { return name(id); }};
  FrameRecorder accurate{[this](std::uint64_t id) { return name(id); }};
};

TEST_F(FrameTopicsTest, OneFrameOnBothTopics) {
  scriptClock({kT0});
  // d, r_open | d0, d1, r_close (first, replaced), r_close
  ZELHostTesting::ScriptTimerReadings({{10, 4}, {3, 1}, {100, 50}, {7, 2}, {5, 5}, {2, 1}});
  {
    ZELMatFrame a(_codePoint);
    EXPECT_EQ(immediate.calls, "[A.OpenFrame] [A.OpenFrameContent]");
    EXPECT_EQ(accurate.calls, "[flush.CloseFrame] [A.OpenFrame]");
  }
  EXPECT_EQ(ZELHostTesting::TimerReadingsTaken(), 6u);
  EXPECT_EQ(immediate.calls, "[A.OpenFrame] [A.OpenFrameContent] [A.CloseFrameContent] [A.CloseFrame]");
  EXPECT_EQ(accurate.calls, "[flush.CloseFrame] [A.OpenFrame] [A.OpenFrameContent] [A.CloseFrameContent]");

  // A's CloseFrame waits for the next dispatcher call of any frame.
  { ZELMatFrame b(_codePoint); }
  EXPECT_EQ(accurate.calls,
            "[flush.CloseFrame] [A.OpenFrame] [A.OpenFrameContent] [A.CloseFrameContent] [A.CloseFrame] "
            "[B.OpenFrame] [B.OpenFrameContent] [B.CloseFrameContent]");

  // t = creation + (r_open + d).elapsed + d0.elapsed = +1130 ticks.
  EXPECT_EQ(Join(immediate.timings()),
            Join({"A.OpenFrame 0/0 +0", "A.OpenFrameContent 10/4 +100", "A.CloseFrameContent 100/50 +1130",
                  "A.CloseFrame 7/2 +1200", "B.OpenFrame 0/0 +0", "B.OpenFrameContent 0/0 +0",
                  "B.CloseFrameContent 0/0 +0", "B.CloseFrame 0/0 +0"}));
  EXPECT_EQ(Join(accurate.timings()),
            Join({"A.OpenFrame 0/0 +0", "A.OpenFrameContent 13/5 +130", "A.CloseFrameContent 100/50 +1130",
                  "A.CloseFrame 9/3 +1220", "B.OpenFrame 0/0 +0", "B.OpenFrameContent 0/0 +0",
                  "B.CloseFrameContent 0/0 +0"}));

  // Every message about A shares A's one descriptor, which outlives A.
  const auto& descriptor = accurate.messages[1].frameDescriptor;
  EXPECT_EQ(descriptor->getTimeAtCreation(), WallTimePoint(kT0));
  EXPECT_EQ(descriptor->getCodePointDescriptor().get(), _codePoint.getDescriptor().get());
  for (const auto& m : immediate.messages) {
    if (name(m.frameDescriptor->getId().value()) == "A") {
      EXPECT_EQ(m.frameDescriptor.get(), descriptor.get());
    }
  }
}

TEST_F(FrameTopicsTest, ClosingTimesBuildOnTheAccurateOpeningEvenWithNobodyOnTheAccurateTopic) {
  accurate.resignateContract();
  scriptClock({kT0});
  ZELHostTesting::ScriptTimerReadings({{10, 4}, {3, 1}, {100, 50}, {7, 2}, {5, 5}, {2, 1}});
  { ZELMatFrame a(_codePoint); }
  EXPECT_EQ(Join(immediate.timings()), Join({"A.OpenFrame 0/0 +0", "A.OpenFrameContent 10/4 +100",
                                             "A.CloseFrameContent 100/50 +1130", "A.CloseFrame 7/2 +1200"}));
}

TEST_F(FrameTopicsTest, NestedFramesReleaseTheHeldBackEventFirst) {
  const std::int64_t tA = kT0, tB = kT0 + 5'000;
  scriptClock({tA, tB});
  ZELHostTesting::ScriptTimerReadings({
      {10, 1},
      {2, 1},  // A opens: d, r_open
      {20, 2},
      {4, 2},  // B opens
      {300, 30},
      {6, 3},
      {50, 50},
      {1, 1},  // B closes: d0, d1, r_close twice
      {1000, 100},
      {8, 4},
      {60, 60},
      {3, 2}  // A closes
  });
  {
    ZELMatFrame a(_codePoint);
    ZELMatFrame b(_codePoint);
  }
  EXPECT_EQ(immediate.calls,
            "[A.OpenFrame] [A.OpenFrameContent] [B.OpenFrame] [B.OpenFrameContent] [B.CloseFrameContent] "
            "[B.CloseFrame] [A.CloseFrameContent] [A.CloseFrame]");
  EXPECT_EQ(accurate.calls,
            "[flush.CloseFrame] [A.OpenFrame] [A.OpenFrameContent] [B.OpenFrame] [B.OpenFrameContent] "
            "[B.CloseFrameContent] [B.CloseFrame] [A.CloseFrameContent]");
  { ZELMatFrame c(_codePoint); }

  // B's content ends at +(24 + 300) us; A's at +(12 + 1000) us.
  EXPECT_EQ(Join(immediate.timings()),
            Join({"A.OpenFrame 0/0 +0", "A.OpenFrameContent 10/1 +100", "B.OpenFrame 0/0 +0",
                  "B.OpenFrameContent 20/2 +200", "B.CloseFrameContent 300/30 +3240", "B.CloseFrame 6/3 +3300",
                  "A.CloseFrameContent 1000/100 +10120", "A.CloseFrame 8/4 +10200", "C.OpenFrame 0/0 +0",
                  "C.OpenFrameContent 0/0 +0", "C.CloseFrameContent 0/0 +0", "C.CloseFrame 0/0 +0"}));
  EXPECT_EQ(Join(accurate.timings()),
            Join({"A.OpenFrame 0/0 +0", "A.OpenFrameContent 12/2 +120", "B.OpenFrame 0/0 +0",
                  "B.OpenFrameContent 24/4 +240", "B.CloseFrameContent 300/30 +3240", "B.CloseFrame 7/4 +3310",
                  "A.CloseFrameContent 1000/100 +10120", "A.CloseFrame 11/6 +10230", "C.OpenFrame 0/0 +0",
                  "C.OpenFrameContent 0/0 +0", "C.CloseFrameContent 0/0 +0"}));
  EXPECT_EQ(accurate.messages[3].frameDescriptor->getTimeAtCreation(), WallTimePoint(tB));
}

TEST_F(FrameTopicsTest, ASubscriberJoiningDuringAFrameStillGetsItsHeldBackOpening) {
  ZELHostTesting::ScriptTimerReadings({{10, 4}, {3, 1}});
  FrameRecorder late([this](std::uint64_t id) { return name(id); });
  {
    ZELMatFrame a(_codePoint);
    late.subscribeTo(mat::frame::getAccurateTopic());
  }
  EXPECT_EQ(late.calls, "[A.OpenFrameContent] [A.CloseFrameContent]");
  EXPECT_EQ(late.timing(late.messages.front()).substr(0, 24), "A.OpenFrameContent 13/5 ");
  EXPECT_EQ(late.messages.front().frameDescriptor.get(), accurate.messages.back().frameDescriptor.get());
}

TEST_F(FrameTopicsTest, ReleasingTheHeldBackEventDeliversTheLastCloseFrameAndCreatesNoFrame) {
  ZELHostTesting::ScriptTimerReadings({{10, 4}, {3, 1}, {100, 50}, {7, 2}, {5, 5}, {2, 1}});
  { ZELMatFrame a(_codePoint); }
  const std::string immediateBefore = immediate.calls;
  const std::size_t readingsBefore = ZELHostTesting::TimerReadingsTaken();
  EXPECT_EQ(accurate.calls, "[flush.CloseFrame] [A.OpenFrame] [A.OpenFrameContent] [A.CloseFrameContent]");

  mat::frame::releaseHeldBackEvent();
  EXPECT_EQ(accurate.calls,
            "[flush.CloseFrame] [A.OpenFrame] [A.OpenFrameContent] [A.CloseFrameContent] [A.CloseFrame]");
  // The same duration the next frame's opening would have delivered.
  EXPECT_EQ(accurate.timing(accurate.messages.back()), "A.CloseFrame 9/3 +1220");
  EXPECT_EQ(immediate.calls, immediateBefore);
  EXPECT_EQ(ZELHostTesting::TimerReadingsTaken(), readingsBefore);

  // Nothing is held back any more: a second call does nothing at all.
  mat::frame::releaseHeldBackEvent();
  EXPECT_EQ(accurate.calls,
            "[flush.CloseFrame] [A.OpenFrame] [A.OpenFrameContent] [A.CloseFrameContent] [A.CloseFrame]");

  // No frame was made: the next one is B, and its opening releases nothing.
  { ZELMatFrame b(_codePoint); }
  EXPECT_EQ(accurate.calls,
            "[flush.CloseFrame] [A.OpenFrame] [A.OpenFrameContent] [A.CloseFrameContent] [A.CloseFrame] [] "
            "[B.OpenFrame] [B.OpenFrameContent] [B.CloseFrameContent]");
}

TEST_F(FrameTopicsTest, ReleasingInsideAFrameDeliversItsHeldBackOpening) {
  {
    ZELMatFrame a(_codePoint);
    mat::frame::releaseHeldBackEvent();
    EXPECT_EQ(accurate.calls, "[flush.CloseFrame] [A.OpenFrame] [A.OpenFrameContent]");
  }
  // A's closing finds nothing held back.
  EXPECT_EQ(accurate.calls, "[flush.CloseFrame] [A.OpenFrame] [A.OpenFrameContent] [] [A.CloseFrameContent]");
}

// Publishing on the frame topics is the dispatcher's alone: an outside
// caller can subscribe, but neither queue nor deliver a message.
template <class Topic>
concept OutsidersCanEmplace = requires(Topic& topic, const ZELMatFrameTopicMessage& message) {
  topic.emplaceMessage(message);
};
template <class Topic>
concept OutsidersCanBroadcast = requires(Topic& topic) {
  topic.broadcast();
};
template <class Topic>
concept OutsidersCanSubscribe = requires(Topic& topic, FrameRecorder& recorder) {
  recorder.subscribeTo(topic);
};

struct OpenTopic : ZELMatPublishingTopic<ZELMatFrameTopicMessage> {
  using ZELMatPublishingTopic::broadcast;
  using ZELMatPublishingTopic::emplaceMessage;
};

static_assert(!OutsidersCanEmplace<ZELMatFrameImmediateTopic> && !OutsidersCanEmplace<ZELMatFrameAccurateTopic>);
static_assert(!OutsidersCanBroadcast<ZELMatFrameImmediateTopic> && !OutsidersCanBroadcast<ZELMatFrameAccurateTopic>);
static_assert(!OutsidersCanEmplace<ZELMatTopic<ZELMatFrameTopicMessage>>);
static_assert(OutsidersCanSubscribe<ZELMatFrameImmediateTopic> && OutsidersCanSubscribe<ZELMatFrameAccurateTopic>);
// The checks can tell: a topic that opens its publishing side passes them.
static_assert(OutsidersCanEmplace<OpenTopic> && OutsidersCanBroadcast<OpenTopic>);

// A class derived from the topic base reaches no publishing member, so it
// cannot make a pointer to one either, which would apply to a frame topic.
struct DerivedFromTheBase : ZELMatTopic<ZELMatFrameTopicMessage> {
  template <class T = DerivedFromTheBase>
  static constexpr bool reachesBroadcast = requires {
    &T::broadcast;
  };
  template <class T = DerivedFromTheBase>
  static constexpr bool reachesEmplace = requires(T& self, const ZELMatFrameTopicMessage& m) {
    self.emplaceMessage(m);
  };
};
static_assert(!DerivedFromTheBase::reachesBroadcast<> && !DerivedFromTheBase::reachesEmplace<>);
// A topic of one's own publishes on objects of its kind, never on a frame topic.
template <class Topic>
concept OpenTopicMembersApplyTo = requires(Topic& topic) {
  (topic.*(&OpenTopic::broadcast))();
};
static_assert(OpenTopicMembersApplyTo<OpenTopic>);
static_assert(!OpenTopicMembersApplyTo<ZELMatFrameImmediateTopic> &&
              !OpenTopicMembersApplyTo<ZELMatFrameAccurateTopic>);

TEST(FrameTopicsFreshProcessTest, TheFirstFrameOfAProcessReleasesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process nothing is held back yet, so the broadcast that
  // opens the first dispatcher call carries no message.
  EXPECT_EXIT(
      {
        ZELMatCodePoint point("first.cpp", 1, "first");
        FrameRecorder recorder([](std::uint64_t) { return std::string("F"); });
        recorder.subscribeTo(mat::frame::getAccurateTopic());
        { ZELMatFrame frame(point); }
        std::fprintf(stderr, "%s\n", recorder.calls.c_str());
        std::exit(recorder.calls == "[] [F.OpenFrame] [F.OpenFrameContent] [F.CloseFrameContent]" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FrameTopicsTest, AFrameOpenedOrClosedInASubscriberHookEndsTheProcessSayingSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hook opens a frame of `inner`, or closes the one it was handed.
  struct Reentrant : ZELMatSubscriber<ZELMatFrameTopicMessage> {
    ZELMatCodePoint* open = nullptr;
    std::unique_ptr<ZELMatFrame> close;
    void ReceiveMessage(const ZELMatFrameTopicMessage& m) override {
      if (m.eventType != ZELMatFrameEventType::OpenFrame) return;
      if (ZELMatCodePoint* p = std::exchange(open, nullptr)) {
        ZELMatFrame nested(*p);
      }
      close.reset();
    }
  };
  ZELMatCodePoint inner("materials/Hook.cpp", 77, "onFrame");
  const std::string said = " inside a frame-topic subscriber's hook, which is not supported";
  for (const bool opening : {true, false}) {
    SCOPED_TRACE(opening ? "opened" : "closed");
    EXPECT_DEATH(
        {
          Reentrant hook;
          if (opening) {
            hook.open = &inner;
          } else {
            hook.close = std::make_unique<ZELMatFrame>(inner);
          }
          hook.subscribeTo(mat::frame::getImmediateTopic());
          ZELMatFrame outer(_codePoint);
        },
        AssertionLine(std::string("a frame of code point onFrame (materials/Hook.cpp:77) was ") +
                          (opening ? "opened" : "closed") + said,
                      "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameTopics"));
  }
}

// A function marked as a module marks one with the one-line macros; two
// frames share a line to show that their names never clash.
std::int64_t g_markedLine = 0;
// clang-format off
void MarkedWithMacros() {
  ZELMAT_FRAME(); g_markedLine = __LINE__;
  ZELMAT_FRAME_NAMED("inner"); ZELMAT_FRAME_NAMED("innermost");
}
// clang-format on

TEST_F(FrameTopicsTest, TheScopeMacrosPublishNestedFramesOnOneCodePointPerUse) {
  MarkedWithMacros();
  MarkedWithMacros();
  EXPECT_EQ(immediate.calls,
            "[A.OpenFrame] [A.OpenFrameContent] [B.OpenFrame] [B.OpenFrameContent] [C.OpenFrame] "
            "[C.OpenFrameContent] [C.CloseFrameContent] [C.CloseFrame] [B.CloseFrameContent] [B.CloseFrame] "
            "[A.CloseFrameContent] [A.CloseFrame] "
            "[D.OpenFrame] [D.OpenFrameContent] [E.OpenFrame] [E.OpenFrameContent] [F.OpenFrame] "
            "[F.OpenFrameContent] [F.CloseFrameContent] [F.CloseFrame] [E.CloseFrameContent] [E.CloseFrame] "
            "[D.CloseFrameContent] [D.CloseFrame]");
  std::vector<std::string> places;
  std::vector<const ZELMatCodePointDescriptor*> points;
  for (const auto& m : immediate.messages) {
    if (m.eventType != Event::OpenFrame) continue;
    const ZELMatCodePointDescriptor& point = *m.frameDescriptor->getCodePointDescriptor();
    EXPECT_EQ(point.getFileName(), __FILE__);
    places.push_back(point.getFunctionName() + ":" + std::to_string(point.getLineNumber() - g_markedLine));
    points.push_back(&point);
  }
  EXPECT_EQ(Join(places),
            Join({"MarkedWithMacros:0", "inner:1", "innermost:1", "MarkedWithMacros:0", "inner:1", "innermost:1"}));
  // The second call's frames stand on the first call's code points.
  ASSERT_EQ(points.size(), 6u);
  EXPECT_EQ(points[3], points[0]);
  EXPECT_EQ(points[4], points[1]);
  EXPECT_EQ(points[5], points[2]);
  EXPECT_NE(points[1], points[2]);
}

}  // namespace
