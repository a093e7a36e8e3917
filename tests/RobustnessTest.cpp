// Robustness: misuse of topics and of the frame instrumentation that the
// library runs into inside a host process, and what it does then. Each case
// ends either in defined behaviour, which the test pins down, or in the
// library's assertion, which a death test matches by its text.
//
// The frame dispatcher and its topics live for the whole process and hold
// back the last event of the last frame, so every case works on frames of
// code points of its own and ignores messages about other frames.
#include <gtest/gtest.h>

#include "ZELMatTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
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
#include "ZELMatPerformanceTracker.h"
#include "ZELMatSubscriber.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatTopic.h"

namespace {

using Event = ZELMatFrameEventType;

const char* EventName(Event event) {
  switch (event) {
    case Event::OpenFrame:
      return "OpenFrame";
    case Event::OpenFrameContent:
      return "OpenFrameContent";
    case Event::CloseFrameContent:
      return "CloseFrameContent";
    case Event::CloseFrame:
      return "CloseFrame";
  }
  return "?";
}

// Names the frames of the code points a case owns ("A", "B", ... in order of
// opening) and tells the other frames apart.
class FrameNames {
 public:
  explicit FrameNames(std::set<std::uint64_t> codePoints) : _codePoints(std::move(codePoints)) {}

  // Empty for a frame of another code point.
  std::string operator()(const ZELMatFrameTopicMessage& m) {
    if (!_codePoints.count(m.frameDescriptor->getCodePointDescriptor()->getId().value())) return {};
    const std::uint64_t id = m.frameDescriptor->getId().value();
    auto [it, added] = _names.emplace(id, std::string(1, static_cast<char>('A' + _names.size())));
    return it->second;
  }

 private:
  std::set<std::uint64_t> _codePoints;
  std::map<std::uint64_t, std::string> _names;
};

// Records "A.OpenFrame" ... for the messages of a case's frames, and may run
// an action once, from its ReceiveMessage, when a given message arrives. The
// action may destroy the recorder itself: nothing touches it afterwards.
class Recorder : public ZELMatSubscriber<ZELMatFrameTopicMessage> {
 public:
  Recorder(FrameNames& names, std::vector<std::string>& log, std::string tag)
      : _names(names), _log(log), _tag(std::move(tag)) {}

  void actOn(std::string label, std::function<void()> action) {
    _trigger = std::move(label);
    _action = std::move(action);
  }

 private:
  void ReceiveMessage(const ZELMatFrameTopicMessage& m) override {
    const std::string frame = _names(m);
    if (frame.empty()) return;
    const std::string label = frame + "." + EventName(m.eventType);
    _log.push_back(_tag + ":" + label);
    if (_action && label == _trigger) {
      std::function<void()> action = std::move(_action);
      _action = nullptr;
      action();  // may destroy this recorder
    }
  }

  FrameNames& _names;
  std::vector<std::string>& _log;
  std::string _tag;
  std::string _trigger;
  std::function<void()> _action;
};

// The labels of `tag` in `log` about `frame`.
std::vector<std::string> EventsOf(const std::vector<std::string>& log, const std::string& tag,
                                  const std::string& frame) {
  std::vector<std::string> events;
  const std::string head = tag + ":" + frame + ".";
  for (const std::string& entry : log)
    if (entry.compare(0, head.size(), head) == 0) events.push_back(entry.substr(head.size()));
  return events;
}

using zelmat::test::CoutCapture;

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

const std::vector<std::string> kWholeFrame = {"OpenFrame", "OpenFrameContent", "CloseFrameContent", "CloseFrame"};

// --- topics copied, assigned and moved while they broadcast -----------------------

struct Note {
  int id;
};

class NoteTopic : public ZELMatPublishingTopic<Note> {
 public:
  NoteTopic() = default;
  NoteTopic(const NoteTopic&) = default;
  NoteTopic(NoteTopic&&) = default;
  NoteTopic& operator=(const NoteTopic&) = default;
  NoteTopic& operator=(NoteTopic&&) = default;

  void publish(int from, int to) {
    for (int id = from; id <= to; ++id) (void)emplaceMessage(Note{id});
  }
  ZELMatErrorMonad<ZELMatUnit> deliver() { return broadcast(); }
};

// Runs `hook` at the first message it receives, and records every message.
class NoteHook : public ZELMatSubscriber<Note> {
 public:
  std::function<void()> hook;
  std::vector<int> received;

 private:
  void ReceiveMessage(const Note& note) override {
    received.push_back(note.id);
    if (hook) std::exchange(hook, nullptr)();
  }
};

std::vector<int> Range(int from, int to) {
  std::vector<int> ids;
  for (int id = from; id <= to; ++id) ids.push_back(id);
  return ids;
}

// While a topic broadcasts, its queue is the batch being delivered, and it is
// dropped when the broadcast ends. A hook that assigns onto that topic or
// moves from it must not pull the batch from under the delivery: the batch
// is delivered whole, the assignment leaves it alone and a move copies it.
TEST(TopicMisuseTest, CopiesAndMovesDuringABroadcastLeaveTheBatchBeingDelivered) {
  struct Case {
    const char* name;
    std::function<void(NoteTopic& broadcasting, NoteTopic& idle)> act;
    std::vector<int> idleQueueAfterwards;  // what the idle topic then delivers
  };
  const std::vector<Case> cases = {
      {"assigning an idle topic onto it", [](NoteTopic& b, NoteTopic& idle) { b = idle; }, {900}},
      {"move-assigning an idle topic onto it", [](NoteTopic& b, NoteTopic& idle) { b = std::move(idle); }, {900}},
      {"assigning it onto an idle topic", [](NoteTopic& b, NoteTopic& idle) { idle = b; }, Range(1, 200)},
      {"move-assigning it onto an idle topic", [](NoteTopic& b, NoteTopic& idle) { idle = std::move(b); },
       Range(1, 200)},
      {"moving it into a topic that dies at once",
       [](NoteTopic& b, NoteTopic&) { NoteTopic gone(std::move(b)); },
       {900}},
      {"copying it into a topic that dies at once", [](NoteTopic& b, NoteTopic&) { NoteTopic gone(b); }, {900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteTopic broadcasting;
    NoteTopic idle;
    idle.publish(900, 900);
    NoteHook hook;
    hook.subscribeTo(broadcasting);
    hook.hook = [&] { c.act(broadcasting, idle); };
    broadcasting.publish(1, 200);  // a batch of several blocks of the queue
    EXPECT_TRUE(broadcasting.deliver().isValue());
    EXPECT_EQ(hook.received, Range(1, 200));

    // Both topics work on: the broadcasting one is idle and empty now.
    hook.received.clear();
    EXPECT_TRUE(broadcasting.deliver().isValue());
    EXPECT_TRUE(hook.received.empty());
    hook.subscribeTo(idle);
    EXPECT_TRUE(idle.deliver().isValue());
    EXPECT_EQ(hook.received, c.idleQueueAfterwards);
  }
}

class FrameMisuseTest : public ::testing::Test {
 protected:
  void SetUp() override { ZELHostTesting::Reset(); }
  void TearDown() override { ZELHostTesting::Reset(); }

  ZELMatCodePoint _outer{"RobustnessTest.cpp", 10, "outer"};
  ZELMatCodePoint _inner{"RobustnessTest.cpp", 20, "inner"};
  FrameNames _names{{_outer.getDescriptor()->getId().value(), _inner.getDescriptor()->getId().value()}};
  std::vector<std::string> _log;
};

// --- subscribers leaving the frame topics in the middle of a frame ---------------

// Two recorders on the immediate topic (I1, I2) and one on the accurate
// topic (Q). At a given message one of them acts; then frames go on. Every
// subscriber still on a topic must receive the later frames whole, and one
// that left must receive nothing more from the topic it left.
struct LeaveCase {
  const char* name;
  const char* actor;    // "I1", "I2" or "Q"
  const char* trigger;  // the message the actor acts on
  std::function<void(std::map<std::string, std::unique_ptr<Recorder>>&)> action;
  // Where each surviving recorder receives the frame opened afterwards:
  // "immediate", "accurate", or "" for nowhere.
  std::map<std::string, std::string> later;
};

TEST_F(FrameMisuseTest, SubscribersLeavingDuringAFrameBroadcastLeaveTheOthersServed) {
  using Recorders = std::map<std::string, std::unique_ptr<Recorder>>;
  const std::vector<LeaveCase> cases = {
      {"destroying itself at the opening",
       "I1",
       "A.OpenFrame",
       [](Recorders& r) { r.at("I1").reset(); },
       {{"I2", "immediate"}, {"Q", "accurate"}}},
      {"resigning at the end of the content",
       "I2",
       "B.CloseFrameContent",
       [](Recorders& r) { r.at("I2")->resignateContract(); },
       {{"I1", "immediate"}, {"I2", ""}, {"Q", "accurate"}}},
      {"moving to the other topic while the frame is open",
       "I1",
       "B.OpenFrameContent",
       [](Recorders& r) { r.at("I1")->subscribeTo(mat::frame::getAccurateTopic()); },
       {{"I1", "accurate"}, {"I2", "immediate"}, {"Q", "accurate"}}},
      {"destroying the next subscriber of its topic",
       "I1",
       "A.OpenFrameContent",
       [](Recorders& r) { r.at("I2").reset(); },
       {{"I1", "immediate"}, {"Q", "accurate"}}},
      {"destroying a subscriber of the other topic",
       "I2",
       "B.CloseFrame",
       [](Recorders& r) { r.at("Q").reset(); },
       {{"I1", "immediate"}, {"I2", "immediate"}}},
      {"the held-back event's subscriber destroying itself",
       "Q",
       "B.CloseFrame",
       [](Recorders& r) { r.at("Q").reset(); },
       {{"I1", "immediate"}, {"I2", "immediate"}}},
      {"the held-back event's subscriber leaving for the immediate topic",
       "Q",
       "A.OpenFrameContent",
       [](Recorders& r) { r.at("Q")->subscribeTo(mat::frame::getImmediateTopic()); },
       {{"I1", "immediate"}, {"I2", "immediate"}, {"Q", "immediate"}}},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZELMatCodePoint outer("RobustnessTest.cpp", 30, "outer");
    ZELMatCodePoint inner("RobustnessTest.cpp", 40, "inner");
    FrameNames names({outer.getDescriptor()->getId().value(), inner.getDescriptor()->getId().value()});
    std::vector<std::string> log;
    Recorders recorders;
    for (const char* tag : {"I1", "I2", "Q"}) recorders[tag] = std::make_unique<Recorder>(names, log, tag);
    recorders.at("I1")->subscribeTo(mat::frame::getImmediateTopic());
    recorders.at("I2")->subscribeTo(mat::frame::getImmediateTopic());
    recorders.at("Q")->subscribeTo(mat::frame::getAccurateTopic());
    bool acted = false;
    recorders.at(c.actor)->actOn(c.trigger, [&recorders, &c, &acted] {
      acted = true;
      c.action(recorders);
    });

    {
      ZELMatFrame a(outer);  // A
      ZELMatFrame b(inner);  // B, inside A
    }
    // C, then D, which releases C's held-back CloseFrame on the accurate topic.
    { ZELMatFrame later(outer); }
    { ZELMatFrame release(inner); }
    EXPECT_TRUE(acted);

    for (const auto& [tag, where] : c.later) {
      ASSERT_TRUE(recorders.at(tag)) << tag;
      // Immediate subscribers see C whole; accurate ones see it once D
      // released its end.
      const std::vector<std::string> seen = EventsOf(log, tag, "C");
      EXPECT_EQ(seen, where.empty() ? std::vector<std::string>{} : kWholeFrame) << tag << " on " << where;
    }
  }
}

// --- frames closed out of the order they were opened in -----------------------

// Frames are scopes, but frames on the heap can be closed in any order. The
// dispatcher does not need the nesting: each frame's four messages still
// reach both topics complete and in order, interleaved with the other
// frame's. (A performance tracker does need it; see below.)
TEST_F(FrameMisuseTest, FramesClosedOutOfOrderStillReportWholeFrames) {
  Recorder immediate(_names, _log, "I");
  Recorder accurate(_names, _log, "Q");
  immediate.subscribeTo(mat::frame::getImmediateTopic());
  accurate.subscribeTo(mat::frame::getAccurateTopic());

  auto a = std::make_unique<ZELMatFrame>(_outer);
  auto b = std::make_unique<ZELMatFrame>(_inner);
  a.reset();  // A closes while B, opened inside it, is still open
  b.reset();
  { ZELMatFrame release(_outer); }  // releases B's held-back CloseFrame

  EXPECT_EQ(EventsOf(_log, "I", "A"), kWholeFrame);
  EXPECT_EQ(EventsOf(_log, "I", "B"), kWholeFrame);
  EXPECT_EQ(EventsOf(_log, "Q", "A"), kWholeFrame);
  EXPECT_EQ(EventsOf(_log, "Q", "B"), kWholeFrame);
  // The frames end in the order they were closed in.
  const auto position = [this](const std::string& entry) { return std::find(_log.begin(), _log.end(), entry); };
  EXPECT_LT(position("I:A.CloseFrame"), position("I:B.CloseFrameContent"));
}

// --- a performance tracker among misused frames --------------------------------------

struct TopicChoice {
  const char* name;
  bool accurate;
};
void PrintTo(const TopicChoice& c, std::ostream* out) { *out << c.name; }

void Subscribe(ZELMatSubscriber<ZELMatFrameTopicMessage>& subscriber, bool accurate) {
  if (accurate) {
    subscriber.subscribeTo(mat::frame::getAccurateTopic());
  } else {
    subscriber.subscribeTo(mat::frame::getImmediateTopic());
  }
}

class TrackerMisuseTest : public FrameMisuseTest, public ::testing::WithParamInterface<TopicChoice> {};

// A tracker that joins while a frame is open ignores what is left of that
// frame (its later messages) and reports the frames opened after it joined,
// as roots: it never saw the frame around them open.
TEST_P(TrackerMisuseTest, SubscribedWhileAFrameIsOpenItReportsOnlyLaterFrames) {
  std::ostringstream json;
  CoutCapture out;
  ZELMatPerformanceTracker tracker(&json);
  {
    ZELMatFrame open(_outer);  // opened before the tracker joined
    Subscribe(tracker, GetParam().accurate);
    ZELMatFrame inside(_inner);
  }
  { ZELMatFrame release(_inner); }  // delivers the held-back end on the accurate topic

  // One report per frame of the inner code point that the tracker saw
  // closing; the held-back end of the last one is still waiting on the
  // accurate topic.
  const std::string report = out.str();
  const std::size_t reported = GetParam().accurate ? 1 : 2;
  EXPECT_EQ(Occurrences(report, "Recurrence depth: "), reported) << report;
  EXPECT_EQ(Occurrences(report, "Recurrence depth: 0\n"), reported) << report;
  EXPECT_EQ(Occurrences(report, "    Function: inner in RobustnessTest.cpp:20\n"), reported) << report;
  EXPECT_EQ(report.find("outer"), std::string::npos) << report;
  EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
  EXPECT_EQ(json.str().find("outer"), std::string::npos) << json.str();
  EXPECT_EQ(Occurrences(json.str(), "\"mother_id\":null"), Occurrences(json.str(), "FrameHierarchy")) << json.str();
}

// Frames closed out of order reach the tracker as a close of a frame that is
// not the innermost open one: its precondition, reported with its text.
TEST_P(TrackerMisuseTest, FramesClosedOutOfOrderEndInTheTrackersNestingCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ZELMatPerformanceTracker tracker(nullptr);
        Subscribe(tracker, GetParam().accurate);
        auto a = std::make_unique<ZELMatFrame>(_outer);
        auto b = std::make_unique<ZELMatFrame>(_inner);
        a.reset();
        b.reset();
      },
      "ZELOmxAssertImpl: assertion failed: _idCallStack.top\\(\\) == frameId "
      "\\(ZELMatAlgo/ZELMatToolBox.m/src/ZELMatPerformanceTracker:[0-9]+\\)");
}

// A tracker destroyed while frames are open, also by another subscriber in
// the middle of a broadcast, drops those frames without a word; the frames
// and the other subscribers carry on.
TEST_P(TrackerMisuseTest, DestroyedWhileFramesAreOpenItLeavesWithoutReporting) {
  for (const char* trigger : {"A.OpenFrame", "B.OpenFrameContent", "B.CloseFrame"}) {
    SCOPED_TRACE(trigger);
    // Code points of this round only: the accurate topic still holds the end
    // of the previous round's last frame.
    ZELMatCodePoint outer("RobustnessTest.cpp", 50, "outer");
    ZELMatCodePoint inner("RobustnessTest.cpp", 60, "inner");
    std::vector<std::string> log;
    FrameNames names({outer.getDescriptor()->getId().value(), inner.getDescriptor()->getId().value()});
    std::ostringstream json;
    CoutCapture out;
    // Before the tracker on its topic, so that the tracker is gone before it
    // is served the trigger.
    Recorder killer(names, log, "K");
    Subscribe(killer, GetParam().accurate);
    auto tracker = std::make_unique<ZELMatPerformanceTracker>(&json);
    Subscribe(*tracker, GetParam().accurate);
    Recorder witness(names, log, "W");
    Subscribe(witness, GetParam().accurate);
    killer.actOn(trigger, [&tracker] { tracker.reset(); });
    {
      ZELMatFrame a(outer);
      ZELMatFrame b(inner);
    }
    { ZELMatFrame release(inner); }

    EXPECT_FALSE(tracker);
    EXPECT_EQ(EventsOf(log, "W", "A"), kWholeFrame);
    EXPECT_EQ(EventsOf(log, "W", "B"), kWholeFrame);
    // Nothing reported about a frame that was open when the tracker went.
    EXPECT_EQ(out.str().find("ZELMatFramePerformanceStatistic"), std::string::npos) << out.str();
    EXPECT_EQ(json.str().find("ZELMatFramePerformanceStatistic"), std::string::npos) << json.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Topics, TrackerMisuseTest,
                         ::testing::Values(TopicChoice{"Immediate", false}, TopicChoice{"Accurate", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
