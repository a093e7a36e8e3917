// The trace event writer: the document and its events from scripted runs on
// both frame topics, the nesting of its slices with real clocks and with
// clocks that disagree, call numbers, names that need escaping or are not
// UTF-8, frames still open at the end, messages of frames it never saw open,
// and its dealings with the stream (batches, a killed writer, failures).
//
// The scripted runs use real frames with a scripted clock and timer, so every
// ts and dur is known; the other cases feed hand-made messages through a
// topic the test owns, or run real frames where only the shape matters.
#include <algorithm>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReportMissingTool.h"
#include "ZELHostTesting.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatTopic.h"
#include "ZELMatSpeedscope.h"
#include "ZELMatTestSupport.h"
#include "ZELMatTraceEventWriter.h"
#include "demo_check/TimelineCheck.h"

namespace {

using mat::clock::TimerDuration;
using mat::clock::WallTimePoint;
using Event = ZELMatFrameEventType;
using FrameRef = ZELMatSharedRef<ZELMatFrameDescriptor>;
using nlohmann::json;

// 2023-04-17 09:05:03 UTC, in 100 ns ticks.
constexpr std::int64_t kRunStartTicks = 1'681'722'303LL * 10'000'000;

// A topic the test publishes on directly.
class TestTopic : public ZELMatPublishingTopic<ZELMatFrameTopicMessage> {
 public:
  void publish(Event event, const FrameRef& frame, TimerDuration duration, std::int64_t eventTicks) {
    (void)emplaceMessage(event, frame, duration, WallTimePoint(eventTicks));
    (void)broadcast();
  }
};

FrameRef newFrame(const ZELMatCodePoint& codePoint, std::int64_t creationTicks) {
  return FrameRef(std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(creationTicks), codePoint.getDescriptor()));
}

// The events of a finished document; a document that strict JSON parsers
// refuse, or that is not an array, fails the test.
json parseDocument(const std::string& text) {
  json events = json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_TRUE(events.is_array()) << text;
  return events.is_array() ? events : json::array();
}

// The frame events, without the time base.
json frameEvents(const json& events) {
  json frames = json::array();
  for (const json& e : events)
    if (e.value("ph", "") != "i") frames.push_back(e);
  return frames;
}

json phase(TimerDuration d) { return {{"elapsed_us", d.elapsedTime}, {"cpu_us", d.cpuTime}}; }

// One expected complete event; pid and tid are filled in by the caller. With
// call details, the frame id, call number and phases are in args too.
struct EventSpec {
  std::string name;
  const ZELMatCodePoint* codePoint;
  json ts;
  json dur;
  std::uint64_t frameId;
  std::uint64_t callNumber;
  std::optional<TimerDuration> opening, content, closing;
  bool unfinished = false;
};

json expectedEvent(const EventSpec& s, std::int64_t pid, std::uint64_t tid, bool callDetails) {
  const auto& d = *s.codePoint->getDescriptor();
  json args = {{"file", d.getFileName()}, {"line", d.getLineNumber()}};
  if (callDetails) {
    args["frame_id"] = s.frameId;
    args["call_number"] = s.callNumber;
    if (s.opening) args["opening_phase"] = phase(*s.opening);
    if (s.content) args["content_phase"] = phase(*s.content);
    if (s.closing) args["closing_phase"] = phase(*s.closing);
  }
  if (s.unfinished) args["unfinished"] = true;
  return {{"name", s.name}, {"cat", "ZELMatFrame"}, {"ph", "X"},  {"ts", s.ts},
          {"dur", s.dur},   {"pid", pid},           {"tid", tid}, {"args", args}};
}

// Checks the frame events of `events` against `specs` in order. All events
// come from one thread of one process: `pid` when given, else whatever the
// first event says.
void expectEvents(const json& events, const std::vector<EventSpec>& specs, std::optional<std::int64_t> pid,
                  bool callDetails = true) {
  const json frames = frameEvents(events);
  ASSERT_EQ(frames.size(), specs.size()) << events.dump(1);
  const std::int64_t processId = pid ? *pid : frames[0].value("pid", std::int64_t{-1});
  const std::uint64_t threadNumber = frames[0].value("tid", std::uint64_t{0});
  EXPECT_GE(threadNumber, 1u);
  for (std::size_t i = 0; i < specs.size(); ++i)
    EXPECT_EQ(frames[i], expectedEvent(specs[i], processId, threadNumber, callDetails)) << "event " << i;
}

ZELMatTraceEventWriter::Options withCallDetails() {
  ZELMatTraceEventWriter::Options options;
  options.callDetails = true;
  return options;
}

// ---------------------------------------------------------------------------
// Scripted runs: an outer frame holding an inner one, then a marker frame
// (which releases the outer CloseFrame on the accurate topic). Timer reading
// i is {101 i, 10 i}: outer opens 1, 2; inner opens 3, 4; inner closes 5-8;
// outer closes 9-12; marker opens 13, 14 and closes 15-18.

TimerDuration reading(int i) { return {101 * i, 10 * i}; }

// Creation instants: the time base (the outer frame's creation) half a
// microsecond past a whole one, the inner frame 399.5 us after it.
constexpr std::int64_t kOuterTicks = kRunStartTicks + 5;
constexpr std::int64_t kInnerTicks = kRunStartTicks + 4'000;
constexpr std::int64_t kMarkerTicks = kRunStartTicks + 90'000;

struct RunCodePoints {
  ZELMatCodePoint outer{"materials/ApplyMaterial.cpp", 40, "applyMaterials"};
  ZELMatCodePoint inner{"materials/ApplyMaterial.cpp", 58, "applyToPart"};
  ZELMatCodePoint marker{"materials/Session.cpp", 9, "endOfRun"};
};

void runScriptedFrames(RunCodePoints& codePoints, bool releaseAtTheEnd) {
  auto clockCalls = std::make_shared<int>(0);
  ZELHostTesting::SetSystemClock([clockCalls] {
    const int call = (*clockCalls)++;
    return call == 0 ? kOuterTicks : call == 1 ? kInnerTicks : kMarkerTicks;
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> script;
  for (int i = 1; i <= 18; ++i) script.emplace_back(reading(i).elapsedTime, reading(i).cpuTime);
  ZELHostTesting::ScriptTimerReadings(script);
  {
    ZELMatFrame outer(codePoints.outer);
    ZELMatFrame inner(codePoints.inner);
  }
  { ZELMatFrame marker(codePoints.marker); }
  if (releaseAtTheEnd) mat::frame::releaseHeldBackEvent();
  ZELHostTesting::Reset();
}

// The events of the scripted run in file order: inner, outer, marker. On the
// accurate topic the held-back readings are added in, and the marker's
// CloseFrame comes only when released.
void expectScriptedRun(const std::string& text, const RunCodePoints& cp, bool accurate, bool released,
                       std::optional<std::int64_t> pid) {
  const json events = parseDocument(text);
  ASSERT_EQ(events.size(), 4u) << text;
  const std::uint64_t innerId = events[1]["args"].value("frame_id", std::uint64_t{0});
  const std::uint64_t outerId = innerId - 1, markerId = innerId + 1;

  // The time base first, in microseconds since 1970; times of the slices
  // from there, a whole microsecond written as an integer.
  EXPECT_EQ(text.find("[\n{\"name\":\"time base\",\"ph\":\"i\",\"s\":\"t\",\"ts\":0,"), 0u) << text;
  EXPECT_NE(text.find("\"args\":{\"unix_time_us\":1681722303000000.5}}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ts\":399.5,"), std::string::npos) << text;
  EXPECT_EQ(events[0]["tid"], events[1]["tid"]);

  auto r = reading;
  std::vector<EventSpec> expected;
  if (accurate) {
    expected = {
        {"applyToPart", &cp.inner, 399.5, 101 * (3 + 4 + 5 + 6 + 8), innerId, 1, r(3) + r(4), r(5), r(6) + r(8)},
        {"applyMaterials", &cp.outer, 0, 101 * (1 + 2 + 9 + 10 + 12), outerId, 1, r(1) + r(2), r(9), r(10) + r(12)},
        released ? EventSpec{"endOfRun", &cp.marker, 8'999.5, 101 * (13 + 14 + 15 + 16 + 18), markerId, 1,
                             r(13) + r(14), r(15), r(16) + r(18)}
                 : EventSpec{"endOfRun", &cp.marker, 8'999.5, 101 * (13 + 14 + 15), markerId, 1, r(13) + r(14), r(15),
                             std::nullopt, true},
    };
  } else {
    // The closing event times build on the accurate opening, which holds the
    // second opening reading too.
    expected = {
        {"applyToPart", &cp.inner, 399.5, 101 * (3 + 4 + 5 + 6), innerId, 1, r(3), r(5), r(6)},
        {"applyMaterials", &cp.outer, 0, 101 * (1 + 2 + 9 + 10), outerId, 1, r(1), r(9), r(10)},
        {"endOfRun", &cp.marker, 8'999.5, 101 * (13 + 14 + 15 + 16), markerId, 1, r(13), r(15), r(16)},
    };
  }
  expectEvents(events, expected, pid);
}

enum class ScriptedRunKind { Immediate, AccurateInFreshProcessUnreleased, AccurateAfterEarlierFramesReleased };

std::string kindName(ScriptedRunKind kind) {
  switch (kind) {
    case ScriptedRunKind::Immediate:
      return "Immediate";
    case ScriptedRunKind::AccurateInFreshProcessUnreleased:
      return "AccurateInFreshProcessUnreleased";
    case ScriptedRunKind::AccurateAfterEarlierFramesReleased:
      break;
  }
  return "AccurateAfterEarlierFramesReleased";
}
void PrintTo(ScriptedRunKind kind, std::ostream* out) { *out << kindName(kind); }

class ScriptedRun : public ::testing::TestWithParam<ScriptedRunKind> {
 protected:
  void SetUp() override { ZELHostTesting::Reset(); }
  void TearDown() override { ZELHostTesting::Reset(); }
};

TEST_P(ScriptedRun, WritesEachFrameWithTheTopicsTimes) {
  RunCodePoints codePoints;
  switch (GetParam()) {
    case ScriptedRunKind::Immediate: {
      std::ostringstream out;
      {
        ZELMatTraceEventWriter writer(out, withCallDetails());
        writer.subscribeTo(mat::frame::getImmediateTopic());
        runScriptedFrames(codePoints, false);
        writer.finish();
      }
      expectScriptedRun(out.str(), codePoints, false, false, getpid());
      break;
    }
    case ScriptedRunKind::AccurateInFreshProcessUnreleased: {
      // A new process has no CloseFrame held back from earlier frames. The
      // writer is ended by its destructor there, the marker's CloseFrame
      // still held back.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      const std::string path = std::string(ZELMAT_TEST_BINARY_DIR) + "/TraceEventWriterTest_fresh_accurate.json";
      EXPECT_EXIT(
          {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            {
              ZELMatTraceEventWriter writer(file, withCallDetails());
              writer.subscribeTo(mat::frame::getAccurateTopic());
              runScriptedFrames(codePoints, false);
            }
            std::exit(file.good() ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
      std::ifstream file(path, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      expectScriptedRun(text, codePoints, true, false, std::nullopt);
      break;
    }
    case ScriptedRunKind::AccurateAfterEarlierFramesReleased: {
      // The earlier frame's CloseFrame is still held back; the run's first
      // frame hands it to a writer that never saw that frame open. The
      // release at the end reports the marker.
      static ZELMatCodePoint before("materials/Session.cpp", 3, "beforeWriting");
      { ZELMatFrame earlier(before); }
      std::ostringstream out;
      {
        ZELMatTraceEventWriter writer(out, withCallDetails());
        writer.subscribeTo(mat::frame::getAccurateTopic());
        runScriptedFrames(codePoints, true);
        writer.finish();
      }
      expectScriptedRun(out.str(), codePoints, true, true, getpid());
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Topics, ScriptedRun,
                         ::testing::Values(ScriptedRunKind::Immediate,
                                           ScriptedRunKind::AccurateInFreshProcessUnreleased,
                                           ScriptedRunKind::AccurateAfterEarlierFramesReleased),
                         [](const auto& info) { return kindName(info.param); });

TEST(TraceEventWriter, ArgsHoldOnlyThePlaceByDefault) {
  // The same args for every call of a code point, so that viewers keying
  // frames by name and args merge the calls.
  static ZELMatCodePoint work("materials/Work.cpp", 4, "work");
  std::ostringstream out;
  {
    ZELMatTraceEventWriter writer(out);
    writer.subscribeTo(mat::frame::getImmediateTopic());
    for (int i = 0; i < 2; ++i) ZELMatFrame frame(work);
  }
  const json frames = frameEvents(parseDocument(out.str()));
  ASSERT_EQ(frames.size(), 2u) << out.str();
  for (const json& e : frames) EXPECT_EQ(e["args"], json({{"file", "materials/Work.cpp"}, {"line", 4}}));
}

TEST(TraceEventWriter, JoiningTheAccurateTopicInsideAFrameWritesOnlyTheFramesOpenedSince) {
  // The outer frame's held-back OpenFrameContent, and later its closing,
  // reach a writer that never saw it open.
  static ZELMatCodePoint outside("materials/Session.cpp", 20, "openBeforeWriting");
  static ZELMatCodePoint inside("materials/Session.cpp", 21, "openWhileWriting");
  std::ostringstream out;
  ZELMatTraceEventWriter writer(out, withCallDetails());
  {
    ZELMatFrame outer(outside);
    writer.subscribeTo(mat::frame::getAccurateTopic());
    { ZELMatFrame inner(inside); }
  }
  { ZELMatFrame last(inside); }
  writer.finish();

  const json events = frameEvents(parseDocument(out.str()));
  ASSERT_EQ(events.size(), 2u) << out.str();
  EXPECT_EQ(events[0]["name"], "openWhileWriting");
  EXPECT_FALSE(events[0]["args"].contains("unfinished"));
  EXPECT_EQ(events[0]["args"]["call_number"], 1);
  EXPECT_EQ(events[1]["name"], "openWhileWriting");  // not released: its CloseFrame is still held back
  EXPECT_EQ(events[1]["args"]["unfinished"], true);
  EXPECT_EQ(events[1]["args"]["call_number"], 2);
}

// ---------------------------------------------------------------------------
// Nesting with the real clocks: thousands of frames in random nesting on
// either topic, checked slice by slice against the frames that were run.

class RandomNesting : public ::testing::TestWithParam<bool> {};

TEST_P(RandomNesting, EverySliceLiesInItsMothersAndAfterItsElderSibling) {
  const bool accurate = GetParam();
  ZELHostTesting::Reset();
  std::vector<std::unique_ptr<ZELMatCodePoint>> codePoints;
  for (int i = 0; i < 6; ++i)
    codePoints.push_back(std::make_unique<ZELMatCodePoint>("materials/Random.cpp", 100 + i, "f" + std::to_string(i)));

  std::ostringstream out;
  ZELMatTraceEventWriter writer(out, withCallDetails());
  if (accurate)
    writer.subscribeTo(mat::frame::getAccurateTopic());
  else
    writer.subscribeTo(mat::frame::getImmediateTopic());

  // Frames in opening order: their mother's position in that order.
  constexpr int kFrames = 10'000;
  std::vector<std::optional<int>> motherOf;
  std::vector<std::unique_ptr<ZELMatFrame>> open;
  std::vector<int> openPositions;
  std::mt19937 random(20261223);
  volatile std::uint64_t sink = 0;
  while (motherOf.size() < kFrames || !open.empty()) {
    const bool canOpen = motherOf.size() < kFrames && open.size() < 12;
    if (canOpen && (open.empty() || random() % 100 < 55)) {
      motherOf.push_back(openPositions.empty() ? std::nullopt : std::optional<int>(openPositions.back()));
      openPositions.push_back(static_cast<int>(motherOf.size()) - 1);
      open.push_back(std::make_unique<ZELMatFrame>(*codePoints[random() % codePoints.size()]));
    } else {
      // A little work now and then, so that durations vary.
      for (unsigned i = random() % 4 == 0 ? random() % 2000 : 0; i > 0; --i) sink = sink + i;
      open.pop_back();
      openPositions.pop_back();
    }
  }
  if (accurate) mat::frame::releaseHeldBackEvent();
  writer.finish();

  const json events = parseDocument(out.str());
  const std::vector<timeline_check::Slice> slices = timeline_check::frameSlices(events);
  ASSERT_EQ(slices.size(), static_cast<std::size_t>(kFrames));
  const auto mothers = timeline_check::expectProperNesting(slices);

  // Frame ids follow the opening order (one thread's ids only grow; other
  // threads of the process may have drawn ids in between).
  std::vector<std::uint64_t> ids;
  for (const auto& slice : slices) ids.push_back(slice.args.at("frame_id").get<std::uint64_t>());
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a frame id stands on two slices";
  std::vector<std::size_t> sliceOfFrame(kFrames);
  for (std::size_t i = 0; i < slices.size(); ++i) {
    EXPECT_FALSE(slices[i].args.contains("unfinished"));
    const auto id = slices[i].args.at("frame_id").get<std::uint64_t>();
    sliceOfFrame.at(static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin())) = i;
  }
  std::vector<std::int64_t> lastChildEnd(kFrames, -1);
  std::vector<std::optional<int>> elderSibling(kFrames);
  std::map<std::optional<int>, int> youngestChild;
  for (int frame = 0; frame < kFrames; ++frame) {
    if (auto it = youngestChild.find(motherOf[frame]); it != youngestChild.end()) elderSibling[frame] = it->second;
    youngestChild[motherOf[frame]] = frame;
  }
  int checked = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const timeline_check::Slice& slice = slices[sliceOfFrame[frame]];
    // The viewer's mother is the frame's mother.
    const auto viewerMother = mothers[sliceOfFrame[frame]];
    ASSERT_EQ(viewerMother.has_value(), motherOf[frame].has_value());
    if (motherOf[frame]) {
      ASSERT_EQ(*viewerMother, sliceOfFrame[*motherOf[frame]]);
      const timeline_check::Slice& mother = slices[sliceOfFrame[*motherOf[frame]]];
      ASSERT_LT(mother.start, slice.start);
      ASSERT_LT(slice.end, mother.end);
      lastChildEnd[*motherOf[frame]] = std::max(lastChildEnd[*motherOf[frame]], slice.end);
    }
    if (elderSibling[frame]) {
      ASSERT_LT(slices[sliceOfFrame[*elderSibling[frame]]].end, slice.start);
    }
    ++checked;
  }
  // The measured duration is kept unless a frame inside needs more room; on
  // the accurate topic it is the sum of the phases.
  for (int frame = 0; frame < kFrames && accurate; ++frame) {
    const timeline_check::Slice& slice = slices[sliceOfFrame[frame]];
    std::int64_t measured = 0;
    for (const char* phaseName : {"opening_phase", "content_phase", "closing_phase"})
      measured += slice.args.at(phaseName).at("elapsed_us").get<std::int64_t>() * 10;
    const std::int64_t expected = std::max({measured, lastChildEnd[frame] + 1 - slice.start, std::int64_t{1}});
    ASSERT_EQ(slice.end - slice.start, expected) << "frame " << frame;
  }
  EXPECT_EQ(checked, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Topics, RandomNesting, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Accurate" : "Immediate"); });

// ---------------------------------------------------------------------------
// The nesting rule on messages whose clocks disagree, fed by hand.

class HandFed : public ::testing::Test {
 protected:
  HandFed() { writer->subscribeTo(topic); }

  // A whole frame: opening {15,3}, content {120,94}, closing {9,1}.
  void wholeFrame(const FrameRef& frame, std::int64_t start) {
    topic.publish(Event::OpenFrame, frame, {}, start);
    topic.publish(Event::OpenFrameContent, frame, {15, 3}, start + 150);
    topic.publish(Event::CloseFrameContent, frame, {120, 94}, start + 1'350);
    topic.publish(Event::CloseFrame, frame, {9, 1}, start + 1'440);
  }
  void openAndClose(const FrameRef& frame, std::int64_t open, std::int64_t close) {
    topic.publish(Event::OpenFrame, frame, {}, open);
    topic.publish(Event::CloseFrame, frame, {}, close);
  }

  ZELMatCodePoint step{"materials/Steps.cpp", 12, "step"};
  ZELMatCodePoint outerStep{"materials/Steps.cpp", 30, "outerStep"};
  ZELMatCodePoint innerStep{"materials/Steps.cpp", 31, "innerStep"};
  std::ostringstream out;
  TestTopic topic;
  std::unique_ptr<ZELMatTraceEventWriter> writer = std::make_unique<ZELMatTraceEventWriter>(out, withCallDetails());
};

TEST_F(HandFed, SlicesNestWhateverTheClocksSay) {
  // Times in ticks from the time base T, the outer frame's opening.
  constexpr std::int64_t T = kRunStartTicks;
  const FrameRef outer = newFrame(outerStep, T);
  const FrameRef early = newFrame(innerStep, T - 50);
  const FrameRef crossing = newFrame(innerStep, T + 1);
  const FrameRef sibling = newFrame(step, T + 900);
  topic.publish(Event::OpenFrame, outer, {}, T);
  openAndClose(early, T - 50, T - 50);       // opens before its mother, lasts no time
  openAndClose(crossing, T + 1, T + 1'001);  // opens with the one before, ends after its mother
  topic.publish(Event::CloseFrame, outer, {}, T + 500);
  openAndClose(sibling, T + 900, T + 920);  // opens before its elder sibling ends
  writer->finish();

  const json frames = frameEvents(parseDocument(out.str()));
  ASSERT_EQ(frames.size(), 4u) << out.str();
  const std::vector<std::pair<json, json>> expected = {
      {0.1, 0.1},  // early: moved past its mother's start, 0.1 us long at least
      {0.3, 100},  // crossing: after early's end, its measured 100 us
      {0, 100.4},  // outer: grown to hold crossing
      {100.5, 2},  // sibling: after outer's end, its measured 2 us
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(frames[i]["ts"], expected[i].first) << "event " << i;
    EXPECT_EQ(frames[i]["dur"], expected[i].second) << "event " << i;
  }
  timeline_check::expectProperNesting(timeline_check::frameSlices(frames));
}

TEST_F(HandFed, FinishWritesOpenFramesAsUnfinishedAndEndsTheDocumentForGood) {
  const FrameRef done = newFrame(step, kRunStartTicks);
  const FrameRef outer = newFrame(outerStep, kRunStartTicks + 2'000);
  const FrameRef inner = newFrame(innerStep, kRunStartTicks + 2'500);
  wholeFrame(done, kRunStartTicks);
  topic.publish(Event::OpenFrame, outer, {}, kRunStartTicks + 2'000);
  topic.publish(Event::OpenFrameContent, outer, {15, 3}, kRunStartTicks + 2'150);
  topic.publish(Event::OpenFrame, inner, {}, kRunStartTicks + 2'500);

  writer->finish();
  const std::string ended = out.str();
  const std::uint64_t id0 = done->getId().value();
  expectEvents(
      parseDocument(ended),
      {{"step", &step, 0, 144, id0, 1, TimerDuration{15, 3}, TimerDuration{120, 94}, TimerDuration{9, 1}},
       // Innermost first, each up to its last known event and
       // holding the ones inside it.
       {"innerStep", &innerStep, 250, 0.1, id0 + 2, 1, std::nullopt, std::nullopt, std::nullopt, true},
       {"outerStep", &outerStep, 200, 50.2, id0 + 1, 1, TimerDuration{15, 3}, std::nullopt, std::nullopt, true}},
      getpid());

  // The writer has left the topic; what else reaches it is ignored, and
  // neither a second finish nor destruction adds anything.
  EXPECT_FALSE(writer->isInContract());
  EXPECT_TRUE(writer->isFinished());
  writer->subscribeTo(topic);
  topic.publish(Event::CloseFrame, inner, {9, 1}, kRunStartTicks + 3'000);
  wholeFrame(newFrame(step, kRunStartTicks + 4'000), kRunStartTicks + 4'000);
  writer->finish();
  writer.reset();
  EXPECT_EQ(out.str(), ended);
}

TEST_F(HandFed, IgnoresMessagesOfFramesItNeverSawOpen) {
  const FrameRef before = newFrame(step, kRunStartTicks);
  const FrameRef tracked = newFrame(step, kRunStartTicks + 100);
  // Leftovers of a frame opened before the writer came, around a frame it
  // sees whole; a second OpenFrame of an open frame changes nothing.
  topic.publish(Event::OpenFrameContent, before, {15, 3}, kRunStartTicks + 150);
  topic.publish(Event::OpenFrame, tracked, {}, kRunStartTicks + 100);
  topic.publish(Event::CloseFrameContent, before, {120, 94}, kRunStartTicks + 1'350);
  topic.publish(Event::OpenFrame, tracked, {}, kRunStartTicks + 100);
  topic.publish(Event::OpenFrameContent, tracked, {15, 3}, kRunStartTicks + 250);
  topic.publish(Event::CloseFrame, before, {9, 1}, kRunStartTicks + 1'440);
  topic.publish(Event::CloseFrameContent, tracked, {120, 94}, kRunStartTicks + 1'450);
  topic.publish(Event::CloseFrame, tracked, {9, 1}, kRunStartTicks + 1'540);
  writer->finish();

  expectEvents(parseDocument(out.str()),
               {{"step", &step, 0, 144, tracked->getId().value(), 1, TimerDuration{15, 3}, TimerDuration{120, 94},
                 TimerDuration{9, 1}}},
               getpid());
}

// ---------------------------------------------------------------------------
// Call numbers, from real frames on the immediate topic.

struct CallCase {
  const char* name;
  std::vector<std::string> script;                    // "+X" opens a frame of X, "-" closes the innermost
  std::vector<std::pair<std::string, int>> expected;  // (name, call number) in the order frames close
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

class CallNumbers : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallNumbers, CountFramesPerCodePointFromOne) {
  std::map<std::string, std::unique_ptr<ZELMatCodePoint>> codePoints;
  std::ostringstream out;
  ZELMatTraceEventWriter writer(out, withCallDetails());
  writer.subscribeTo(mat::frame::getImmediateTopic());
  std::vector<std::unique_ptr<ZELMatFrame>> open;
  for (const std::string& step : GetParam().script) {
    if (step == "-") {
      open.pop_back();
      continue;
    }
    const std::string function = step.substr(1);
    auto& codePoint = codePoints[function];
    if (!codePoint) codePoint = std::make_unique<ZELMatCodePoint>("materials/Shapes.cpp", 1, function);
    open.push_back(std::make_unique<ZELMatFrame>(*codePoint));
  }
  ASSERT_TRUE(open.empty());
  writer.finish();

  std::vector<std::pair<std::string, int>> written;
  for (const json& e : frameEvents(parseDocument(out.str())))
    written.emplace_back(e["name"].get<std::string>(), e["args"]["call_number"].get<int>());
  EXPECT_EQ(written, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CallNumbers,
    ::testing::Values(CallCase{"ThreeCallsInARow", {"+A", "-", "+A", "-", "+A", "-"}, {{"A", 1}, {"A", 2}, {"A", 3}}},
                      CallCase{"Recursion", {"+A", "+A", "+A", "-", "-", "-"}, {{"A", 3}, {"A", 2}, {"A", 1}}},
                      CallCase{"MutualRecursion", {"+A", "+B", "+A", "-", "-", "-"}, {{"A", 2}, {"B", 1}, {"A", 1}}},
                      CallCase{"NestedThenAgain",
                               {"+A", "+B", "-", "+B", "-", "-", "+B", "-"},
                               {{"B", 1}, {"B", 2}, {"A", 1}, {"B", 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Names and files that JSON strings must escape, and bytes that are not
// UTF-8. The document is read by a strict parser, which refuses ill-formed
// UTF-8.

struct NameCase {
  const char* label;
  std::string function;
  std::string file;
  std::int64_t line;
  std::string expectedName;
  std::string expectedFile;
  std::string rawFragment;  // must appear in the file as it stands
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, RoundTripThroughTheFile) {
  const NameCase& c = GetParam();
  ZELMatCodePoint codePoint(c.file, c.line, c.function);
  std::ostringstream out;
  {
    ZELMatTraceEventWriter writer(out);
    writer.subscribeTo(mat::frame::getImmediateTopic());
    { ZELMatFrame frame(codePoint); }
  }
  const json events = frameEvents(parseDocument(out.str()));
  ASSERT_EQ(events.size(), 1u) << out.str();
  EXPECT_EQ(events[0]["name"], c.expectedName);
  EXPECT_EQ(events[0]["args"]["file"], c.expectedFile);
  EXPECT_EQ(events[0]["args"]["line"], c.line);
  EXPECT_NE(out.str().find(c.rawFragment), std::string::npos) << out.str();
}

#define FFFD "\xEF\xBF\xBD"

INSTANTIATE_TEST_SUITE_P(
    Escaping, Names,
    ::testing::Values(
        NameCase{"Quotes", "operator\"\"_mat", "a.cpp", 1, "operator\"\"_mat", "a.cpp", R"("name":"operator\"\"_mat")"},
        NameCase{"Backslashes", "ns\\fn", "C:\\src\\mat\\Apply.cpp", 2, "ns\\fn", "C:\\src\\mat\\Apply.cpp",
                 R"("file":"C:\\src\\mat\\Apply.cpp")"},
        NameCase{"ControlCharactersAndNul", std::string("a\nb\tc\r\b\f\x01\x1f\0", 11), "a.cpp", 3,
                 std::string("a\nb\tc\r\b\f\x01\x1f\0", 11), "a.cpp", R"("name":"a\nb\tc\r\b\f\u0001\u001f\u0000")"},
        NameCase{"Utf8GoesOutUnchanged", "mat\xC3\xA9riau \xE2\x82\xAC \xF0\x9F\x9A\xB2", "caf\xC3\xA9.cpp", 4,
                 "mat\xC3\xA9riau \xE2\x82\xAC \xF0\x9F\x9A\xB2", "caf\xC3\xA9.cpp",
                 "\"name\":\"mat\xC3\xA9riau \xE2\x82\xAC \xF0\x9F\x9A\xB2\""},
        // A legacy code page (Latin-1) and cut sequences: one U+FFFD per
        // maximal ill-formed subpart.
        NameCase{"Latin1BecomesReplacementCharacters", "mat\xE9riau", "C:\\Mat\xE9riaux\\a.cpp", 5, "mat" FFFD "riau",
                 "C:\\Mat" FFFD "riaux\\a.cpp", "\"name\":\"mat" FFFD "riau\""},
        NameCase{"CutSequences",
                 "a\xE2\x82"
                 "b\xF0\x9F\x9A",
                 "\xC3", 6, "a" FFFD "b" FFFD, FFFD, "\"name\":\"a" FFFD "b" FFFD "\""},
        NameCase{"OverlongSurrogateAndOutOfRange", "\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xFF", "a.cpp", 7,
                 FFFD FFFD "|" FFFD FFFD FFFD "|" FFFD FFFD FFFD FFFD "|" FFFD, "a.cpp", "\"name\":\"" FFFD FFFD "|"},
        NameCase{"EmptyFunctionIsNamedByItsPlace", "", "C:\\mat\\\"x\xE9\".cpp", -5, "C:\\mat\\\"x" FFFD "\".cpp:-5",
                 "C:\\mat\\\"x" FFFD "\".cpp", R"("name":"C:\\mat\\\"x)" FFFD R"(\".cpp:-5")"}),
    [](const auto& info) { return std::string(info.param.label); });

#undef FFFD

// ---------------------------------------------------------------------------
// The document as a whole, its batches and the stream.

TEST(TraceEventWriter, EmptyRunIsAValidDocument) {
  std::ostringstream out;
  {
    ZELMatTraceEventWriter writer(out);
    writer.subscribeTo(mat::frame::getImmediateTopic());
  }
  EXPECT_EQ(out.str(), "[\n]\n");
  EXPECT_TRUE(parseDocument(out.str()).empty());
}

// A string buffer that counts flushes and writes and can be made to fail.
class TestBuffer : public std::stringbuf {
 public:
  int syncs = 0;
  int writes = 0;
  bool failing = false;

 protected:
  int sync() override {
    ++syncs;
    return failing ? -1 : std::stringbuf::sync();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    ++writes;
    return failing ? 0 : std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override { return failing ? traits_type::eof() : std::stringbuf::overflow(c); }
};

struct BatchCase {
  const char* label;
  std::size_t batchEvents;
  std::chrono::milliseconds interval;
  int frames;
  std::vector<int> visibleAfterEachFrame;  // frame events in the buffer after each frame closes
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.label; }

class Batches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batches, ReachTheStreamWholeInOneWriteAndAFlush) {
  static ZELMatCodePoint work("materials/Work.cpp", 5, "work");
  const BatchCase& c = GetParam();
  TestBuffer buffer;
  std::ostream out(&buffer);
  ZELMatTraceEventWriter::Options options;
  options.batchEvents = c.batchEvents;
  options.batchInterval = c.interval;
  ZELMatTraceEventWriter writer(out, options);
  EXPECT_EQ(buffer.str(), "[");
  EXPECT_EQ(buffer.syncs, 1) << "the opening bracket is flushed at once";
  writer.subscribeTo(mat::frame::getImmediateTopic());
  int batches = 0;
  for (int i = 0; i < c.frames; ++i) {
    const int writesBefore = buffer.writes;
    { ZELMatFrame frame(work); }
    const json events = frameEvents(timeline_check::loadLenient(buffer.str()));
    EXPECT_EQ(static_cast<int>(events.size()), c.visibleAfterEachFrame.at(i)) << "after frame " << i;
    if (buffer.writes != writesBefore) {
      ++batches;
      EXPECT_EQ(buffer.writes, writesBefore + 1) << "a batch in one write";
      EXPECT_EQ(buffer.syncs, 1 + batches) << "each batch flushed";
      EXPECT_EQ(buffer.str().back(), '}') << "a batch ends with a whole event";
    }
  }
  writer.finish();
  EXPECT_EQ(buffer.syncs, 2 + batches);
  EXPECT_EQ(frameEvents(parseDocument(buffer.str())).size(), static_cast<std::size_t>(c.frames));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Batches,
    ::testing::Values(BatchCase{"EveryThirdEvent", 3, std::chrono::hours(1), 7, {0, 0, 3, 3, 3, 6, 6}},
                      BatchCase{"ZeroCountsAsOne", 0, std::chrono::hours(1), 3, {1, 2, 3}},
                      BatchCase{"NoIntervalWritesEachEvent", 1000, std::chrono::milliseconds(0), 3, {1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TraceEventWriter, BatchWaitsNoLongerThanItsIntervalOnceAnEventComes) {
  static ZELMatCodePoint work("materials/Work.cpp", 8, "work");
  TestBuffer buffer;
  std::ostream out(&buffer);
  ZELMatTraceEventWriter::Options options;
  options.batchEvents = 1000;
  options.batchInterval = std::chrono::milliseconds(30);
  ZELMatTraceEventWriter writer(out, options);
  writer.subscribeTo(mat::frame::getImmediateTopic());
  { ZELMatFrame frame(work); }
  EXPECT_EQ(frameEvents(timeline_check::loadLenient(buffer.str())).size(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  { ZELMatFrame frame(work); }
  EXPECT_EQ(frameEvents(timeline_check::loadLenient(buffer.str())).size(), 2u);
  writer.finish();
}

TEST(TraceEventWriter, KilledRunLeavesALoadableTimeline) {
  // A child process writes frames to a file until it is killed; what it
  // left loads once the missing bracket is accepted, every event whole.
  const std::string path = std::string(ZELMAT_TEST_BINARY_DIR) + "/TraceEventWriterTest_killed.json";
  std::remove(path.c_str());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static ZELMatCodePoint outerPoint("materials/Loop.cpp", 1, "outer");
    static ZELMatCodePoint innerPoint("materials/Loop.cpp", 2, "inner");
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    ZELMatTraceEventWriter::Options options;
    options.batchEvents = 16;
    // Only the count ends a batch: on a loaded machine the child may stand
    // still for longer than the usual interval, which would end one early.
    options.batchInterval = std::chrono::hours(1);
    ZELMatTraceEventWriter writer(file, options);
    writer.subscribeTo(mat::frame::getAccurateTopic());
    for (;;) {
      ZELMatFrame outer(outerPoint);
      ZELMatFrame inner(innerPoint);
    }
  }
  // Killed once it has written some batches.
  std::size_t size = 0;
  for (int wait = 0; wait < 2000 && size < 40'000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    size = file ? static_cast<std::size_t>(file.tellg()) : 0;
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_GE(size, 40'000u) << "the child wrote too little";

  std::ifstream file(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.back(), ']') << "the run was not ended";
  EXPECT_EQ(text.back(), '}') << "the file ends with a whole event";
  const std::vector<timeline_check::Slice> slices = timeline_check::frameSlices(timeline_check::loadLenient(text));
  // Whole batches of 16, inner and outer in turn.
  ASSERT_GE(slices.size(), 16u);
  EXPECT_EQ(slices.size() % 16, 0u);
  for (std::size_t i = 0; i < slices.size(); ++i) EXPECT_EQ(slices[i].name, i % 2 ? "outer" : "inner") << i;
  timeline_check::expectProperNesting(slices);
}

TEST(TraceEventWriter, StreamExceptionsLeaveOnlyThroughFinish) {
  static ZELMatCodePoint work("materials/Work.cpp", 6, "work");
  // The buffer starts failing once the writer has begun the document, on a
  // stream that throws when it goes bad; batches of one event, so that a
  // closing frame writes.
  struct Case {
    const char* label;
    bool closeAFrame;   // a frame closes while the buffer fails
    bool finishByHand;  // else the destructor ends the document
    bool finishThrows;
  };
  ZELMatTraceEventWriter::Options options;
  options.batchEvents = 1;
  for (const Case& c : {Case{"FrameThenFinish", true, true, true}, Case{"Finish", false, true, true},
                        Case{"Destructor", false, false, false}}) {
    SCOPED_TRACE(c.label);
    TestBuffer buffer;
    std::ostream out(&buffer);
    auto writer = std::make_unique<ZELMatTraceEventWriter>(out, options);
    writer->subscribeTo(mat::frame::getImmediateTopic());
    buffer.failing = true;
    out.exceptions(std::ios::badbit);
    if (c.closeAFrame) {
      // A throwing hook would end the process from the frame's destructor;
      // the stream is left bad instead, and throws again at finish().
      { ZELMatFrame frame(work); }
      EXPECT_TRUE(out.bad());
    }
    if (c.finishByHand) {
      if (c.finishThrows)
        EXPECT_THROW(writer->finish(), std::ios_base::failure);
      else
        EXPECT_NO_THROW(writer->finish());
      EXPECT_TRUE(writer->isFinished());
    }
    EXPECT_NO_THROW(writer.reset());
    EXPECT_TRUE(out.bad());
  }
}

TEST(TraceEventWriter, EachThreadHasItsOwnTid) {
  // Frames of several threads, one thread at a time.
  static ZELMatCodePoint work("materials/Work.cpp", 7, "work");
  std::ostringstream out;
  ZELMatTraceEventWriter writer(out);
  writer.subscribeTo(mat::frame::getImmediateTopic());
  { ZELMatFrame onMain(work); }
  std::thread([] { ZELMatFrame onWorker(work); }).join();
  { ZELMatFrame onMainAgain(work); }
  writer.finish();

  // Each thread's batch reaches the file whole, in any order: the times tell.
  json events = frameEvents(parseDocument(out.str()));
  ASSERT_EQ(events.size(), 3u);
  std::sort(events.begin(), events.end(),
            [](const json& a, const json& b) { return a["ts"].get<double>() < b["ts"].get<double>(); });
  EXPECT_EQ(events[0]["tid"], events[2]["tid"]);
  EXPECT_NE(events[0]["tid"], events[1]["tid"]);
  for (const json& e : events) EXPECT_EQ(e["pid"], getpid());
}

// The viewer's own importer reads a run whose workers nest their frames
// while the main thread's frame is open: one profile per thread, and no
// slice that crosses another (the importer warns of those).
TEST(TraceEventWriter, SpeedscopeShowsOneNestedTrackPerThreadOfAParallelLoop) {
  static ZELMatCodePoint command("materials/Command.cpp", 12, "applyCommand");
  static ZELMatCodePoint part("materials/Part.cpp", 30, "applyToPart");
  static ZELMatCodePoint face("materials/Face.cpp", 44, "paintFace");
  constexpr int kWorkers = 4;
  const zelmat::test::TempFolder folder("zelmat-timeline-threads");
  const std::string path = (folder.path() / "run.trace.json").string();
  {
    std::ofstream file(path, std::ios::binary);
    ZELMatTraceEventWriter writer(file);
    writer.subscribeTo(mat::frame::getAccurateTopic());
    {
      ZELMatFrame outer(command);
      std::vector<std::thread> workers;
      for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([] {
          for (int i = 0; i < 50; ++i) {
            ZELMatFrame onPart(part);
            for (int j = 0; j < 3; ++j) ZELMatFrame onFace(face);
          }
        });
      for (std::thread& worker : workers) worker.join();
    }
    mat::frame::releaseHeldBackEvent();
    writer.finish();
  }
  const zelmat::test::SpeedscopeImport imported = zelmat::test::ImportWithSpeedscope(path);
  if (!imported.skipReason.empty()) ZELMAT_SKIP_OR_FAIL_IN_CI(imported.skipReason);
  ASSERT_EQ(imported.status, 0) << imported.errors;
  ASSERT_TRUE(imported.shown.is_object()) << imported.errors;
  const json& shown = imported.shown;
  EXPECT_EQ(shown.at("warnings"), json::array()) << shown.dump(1);
  ASSERT_EQ(shown.at("profiles").size(), static_cast<std::size_t>(kWorkers + 1)) << shown.dump(1);
  std::multiset<std::string> tracks;
  for (const json& profile : shown.at("profiles")) {
    std::set<std::string> functions;
    for (const json& frame : profile.at("frames")) {
      const std::string key = frame.get<std::string>();
      functions.insert(key.substr(0, key.find(' ')));
    }
    tracks.insert(functions.count("applyCommand")                                  ? "main"
                  : functions == std::set<std::string>{"applyToPart", "paintFace"} ? "worker"
                                                                                   : "?");
  }
  EXPECT_EQ(tracks, (std::multiset<std::string>{"main", "worker", "worker", "worker", "worker"})) << shown.dump(1);
}

}  // namespace
