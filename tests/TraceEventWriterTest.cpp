// The trace event writer: the document and its events from scripted runs on
// both frame topics, call numbers, names that need escaping, frames still
// open at the end, messages of frames it never saw open, and its dealings
// with the stream (no flush per frame, failures).
//
// The scripted runs use real frames with a scripted clock and timer, so every
// ts and dur is known; the other cases feed hand-made messages through a
// topic the test owns, or run real frames where only the shape matters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZELHostTesting.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatTopic.h"
#include "ZELMatTraceEventWriter.h"

namespace {

using mat::clock::TimerDuration;
using mat::clock::WallTimePoint;
using Event = ZELMatFrameEventType;
using FrameRef = ZELMatSharedRef<ZELMatFrameDescriptor>;
using nlohmann::json;

// 2023-04-17 09:05:03 UTC, in 100 ns ticks and in microseconds.
constexpr std::int64_t kRunStartTicks = 1'681'722'303LL * 10'000'000;
constexpr std::int64_t kRunStartMicroseconds = kRunStartTicks / 10;

// A topic the test publishes on directly.
class TestTopic : public ZELMatTopic<ZELMatFrameTopicMessage> {
 public:
  void publish(Event event, const FrameRef& frame, TimerDuration duration, std::int64_t eventTicks) {
    (void)emplaceMessage(event, frame, duration, WallTimePoint(eventTicks));
    (void)broadcast();
  }
};

FrameRef newFrame(const ZELMatCodePoint& codePoint, std::int64_t creationTicks) {
  return FrameRef(std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(creationTicks), codePoint.getDescriptor()));
}

// The parsed document; a failed parse or a document that is not one object
// holding the events array fails the test.
json parseDocument(const std::string& text) {
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(document.is_discarded()) << text;
  if (document.is_discarded()) return json::array();
  EXPECT_TRUE(document.is_object() && document.size() == 1 && document.contains("traceEvents") &&
              document["traceEvents"].is_array())
      << text;
  return document.value("traceEvents", json::array());
}

json phase(TimerDuration d) { return {{"elapsed_us", d.elapsedTime}, {"cpu_us", d.cpuTime}}; }

// One expected complete event; pid and tid are filled in by the caller.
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

json expectedEvent(const EventSpec& s, std::int64_t pid, std::uint64_t tid) {
  const auto& d = *s.codePoint->getDescriptor();
  json args = {{"file", d.getFileName()},
               {"line", d.getLineNumber()},
               {"frame_id", s.frameId},
               {"call_number", s.callNumber}};
  if (s.opening) args["opening_phase"] = phase(*s.opening);
  if (s.content) args["content_phase"] = phase(*s.content);
  if (s.closing) args["closing_phase"] = phase(*s.closing);
  if (s.unfinished) args["unfinished"] = true;
  return {{"name", s.name}, {"cat", "ZELMatFrame"}, {"ph", "X"}, {"ts", s.ts}, {"dur", s.dur},
          {"pid", pid},     {"tid", tid},           {"args", args}};
}

// Checks `events` against `specs` in order. All events come from one thread
// of one process: `pid` when given, else whatever the first event says.
void expectEvents(const json& events, const std::vector<EventSpec>& specs, std::optional<std::int64_t> pid) {
  ASSERT_EQ(events.size(), specs.size()) << events.dump(1);
  const std::int64_t processId = pid ? *pid : events[0].value("pid", std::int64_t{-1});
  const std::uint64_t threadNumber = events[0].value("tid", std::uint64_t{0});
  EXPECT_GE(threadNumber, 1u);
  for (std::size_t i = 0; i < specs.size(); ++i)
    EXPECT_EQ(events[i], expectedEvent(specs[i], processId, threadNumber)) << "event " << i;
}

// ---------------------------------------------------------------------------
// Scripted runs: an outer frame holding an inner one, then a marker frame
// (which releases the outer CloseFrame on the accurate topic). Timer reading
// i is {101 i, 10 i}: outer opens 1, 2; inner opens 3, 4; inner closes 5-8;
// outer closes 9-12; marker opens 13, 14 and closes 15-18.

TimerDuration reading(int i) { return {101 * i, 10 * i}; }

// Creation instants: the outer frame half a microsecond past a whole one.
constexpr std::int64_t kOuterTicks = kRunStartTicks + 5;
constexpr std::int64_t kInnerTicks = kRunStartTicks + 4'000;
constexpr std::int64_t kMarkerTicks = kRunStartTicks + 90'000;

struct RunCodePoints {
  ZELMatCodePoint outer{"materials/ApplyMaterial.cpp", 40, "applyMaterials"};
  ZELMatCodePoint inner{"materials/ApplyMaterial.cpp", 58, "applyToPart"};
  ZELMatCodePoint marker{"materials/Session.cpp", 9, "endOfRun"};
};

void runScriptedFrames(RunCodePoints& codePoints) {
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
  ZELHostTesting::Reset();
}

// The events of the scripted run in file order: inner, outer, marker. On the
// accurate topic the held-back readings are added in and the marker's
// CloseFrame never comes.
void expectScriptedRun(const std::string& text, const RunCodePoints& cp, bool accurate,
                       std::optional<std::int64_t> pid) {
  const json events = parseDocument(text);
  ASSERT_EQ(events.size(), 3u) << text;
  const std::uint64_t innerId = events[0]["args"].value("frame_id", std::uint64_t{0});
  const std::uint64_t outerId = innerId - 1, markerId = innerId + 1;

  // ts in the file: a whole microsecond is written as an integer.
  EXPECT_NE(text.find("\"ts\":1681722303000000.5,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ts\":1681722303000400,"), std::string::npos) << text;
  const json outerTs = static_cast<double>(kRunStartMicroseconds) + 0.5;
  const json innerTs = kRunStartMicroseconds + 400, markerTs = kRunStartMicroseconds + 9'000;

  auto r = reading;
  std::vector<EventSpec> expected;
  if (accurate) {
    expected = {
        {"applyToPart", &cp.inner, innerTs, 101 * (3 + 4 + 5 + 6 + 8), innerId, 1, r(3) + r(4), r(5), r(6) + r(8)},
        {"applyMaterials", &cp.outer, outerTs, 101 * (1 + 2 + 9 + 10 + 12), outerId, 1, r(1) + r(2), r(9),
         r(10) + r(12)},
        {"endOfRun", &cp.marker, markerTs, 101 * (13 + 14 + 15), markerId, 1, r(13) + r(14), r(15), std::nullopt,
         true},
    };
  } else {
    // The closing event times build on the accurate opening, which holds the
    // second opening reading too.
    expected = {
        {"applyToPart", &cp.inner, innerTs, 101 * (3 + 4 + 5 + 6), innerId, 1, r(3), r(5), r(6)},
        {"applyMaterials", &cp.outer, outerTs, 101 * (1 + 2 + 9 + 10), outerId, 1, r(1), r(9), r(10)},
        {"endOfRun", &cp.marker, markerTs, 101 * (13 + 14 + 15 + 16), markerId, 1, r(13), r(15), r(16)},
    };
  }
  expectEvents(events, expected, pid);
}

enum class ScriptedRunKind { Immediate, AccurateInFreshProcess, AccurateAfterEarlierFrames };

std::string kindName(ScriptedRunKind kind) {
  switch (kind) {
    case ScriptedRunKind::Immediate: return "Immediate";
    case ScriptedRunKind::AccurateInFreshProcess: return "AccurateInFreshProcess";
    case ScriptedRunKind::AccurateAfterEarlierFrames: break;
  }
  return "AccurateAfterEarlierFrames";
}
void PrintTo(ScriptedRunKind kind, std::ostream* out) { *out << kindName(kind); }

class ScriptedRun : public ::testing::TestWithParam<ScriptedRunKind> {
 protected:
  void SetUp() override { ZELHostTesting::Reset(); }
  void TearDown() override { ZELHostTesting::Reset(); }
};

TEST_P(ScriptedRun, WritesEachFrameWithTheTopicsTimes) {
  RunCodePoints codePoints;
  std::string text;
  switch (GetParam()) {
    case ScriptedRunKind::Immediate: {
      std::ostringstream out;
      {
        ZELMatTraceEventWriter writer(out);
        writer.subscribeTo(mat::frame::getImmediateTopic());
        runScriptedFrames(codePoints);
        writer.finish();
      }
      expectScriptedRun(out.str(), codePoints, false, getpid());
      break;
    }
    case ScriptedRunKind::AccurateInFreshProcess: {
      // A new process has no CloseFrame held back from earlier frames. The
      // writer is ended by its destructor there.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      const std::string path = std::string(ZELMAT_TEST_BINARY_DIR) + "/TraceEventWriterTest_fresh_accurate.json";
      EXPECT_EXIT(
          {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            {
              ZELMatTraceEventWriter writer(file);
              writer.subscribeTo(mat::frame::getAccurateTopic());
              runScriptedFrames(codePoints);
            }
            std::exit(file.good() ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
      std::ifstream file(path, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      expectScriptedRun(text, codePoints, true, std::nullopt);
      break;
    }
    case ScriptedRunKind::AccurateAfterEarlierFrames: {
      // The earlier frame's CloseFrame is still held back; the run's first
      // frame hands it to a writer that never saw that frame open.
      static ZELMatCodePoint before("materials/Session.cpp", 3, "beforeWriting");
      { ZELMatFrame earlier(before); }
      std::ostringstream out;
      {
        ZELMatTraceEventWriter writer(out);
        writer.subscribeTo(mat::frame::getAccurateTopic());
        runScriptedFrames(codePoints);
        writer.finish();
      }
      expectScriptedRun(out.str(), codePoints, true, getpid());
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Topics, ScriptedRun,
                         ::testing::Values(ScriptedRunKind::Immediate, ScriptedRunKind::AccurateInFreshProcess,
                                           ScriptedRunKind::AccurateAfterEarlierFrames),
                         [](const auto& info) { return kindName(info.param); });

TEST(TraceEventWriter, JoiningTheAccurateTopicInsideAFrameWritesOnlyTheFramesOpenedSince) {
  // The outer frame's held-back OpenFrameContent, and later its closing,
  // reach a writer that never saw it open.
  static ZELMatCodePoint outside("materials/Session.cpp", 20, "openBeforeWriting");
  static ZELMatCodePoint inside("materials/Session.cpp", 21, "openWhileWriting");
  std::ostringstream out;
  ZELMatTraceEventWriter writer(out);
  {
    ZELMatFrame outer(outside);
    writer.subscribeTo(mat::frame::getAccurateTopic());
    { ZELMatFrame inner(inside); }
  }
  { ZELMatFrame release(inside); }
  writer.finish();

  const json events = parseDocument(out.str());
  ASSERT_EQ(events.size(), 2u) << out.str();
  EXPECT_EQ(events[0]["name"], "openWhileWriting");
  EXPECT_FALSE(events[0]["args"].contains("unfinished"));
  EXPECT_EQ(events[0]["args"]["call_number"], 1);
  EXPECT_EQ(events[1]["name"], "openWhileWriting");  // its CloseFrame is still held back
  EXPECT_EQ(events[1]["args"]["unfinished"], true);
  EXPECT_EQ(events[1]["args"]["call_number"], 2);
}

// ---------------------------------------------------------------------------
// Call numbers, from real frames on the immediate topic.

struct CallCase {
  const char* name;
  std::vector<std::string> script;                      // "+X" opens a frame of X, "-" closes the innermost
  std::vector<std::pair<std::string, int>> expected;  // (name, call number) in the order frames close
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

class CallNumbers : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallNumbers, CountFramesPerCodePointFromOne) {
  std::map<std::string, std::unique_ptr<ZELMatCodePoint>> codePoints;
  std::ostringstream out;
  ZELMatTraceEventWriter writer(out);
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

  const json events = parseDocument(out.str());
  std::vector<std::pair<std::string, int>> written;
  for (const json& e : events) written.emplace_back(e["name"].get<std::string>(), e["args"]["call_number"].get<int>());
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
// Names and files that JSON strings must escape.

struct NameCase {
  const char* label;
  std::string function;
  std::string file;
  std::int64_t line;
  std::string expectedName;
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
  const json events = parseDocument(out.str());
  ASSERT_EQ(events.size(), 1u) << out.str();
  EXPECT_EQ(events[0]["name"], c.expectedName);
  EXPECT_EQ(events[0]["args"]["file"], c.file);
  EXPECT_EQ(events[0]["args"]["line"], c.line);
  EXPECT_NE(out.str().find(c.rawFragment), std::string::npos) << out.str();
}

INSTANTIATE_TEST_SUITE_P(
    Escaping, Names,
    ::testing::Values(
        NameCase{"Quotes", "operator\"\"_mat", "a.cpp", 1, "operator\"\"_mat", R"("name":"operator\"\"_mat")"},
        NameCase{"Backslashes", "ns\\fn", "C:\\src\\mat\\Apply.cpp", 2, "ns\\fn",
                 R"("file":"C:\\src\\mat\\Apply.cpp")"},
        NameCase{"ControlCharactersAndNul", std::string("a\nb\tc\r\b\f\x01\x1f\0", 11), "a.cpp", 3,
                 std::string("a\nb\tc\r\b\f\x01\x1f\0", 11), R"("name":"a\nb\tc\r\b\f\u0001\u001f\u0000")"},
        NameCase{"Utf8GoesOutUnchanged", "mat\xC3\xA9riau", "a.cpp", 4, "mat\xC3\xA9riau",
                 "\"name\":\"mat\xC3\xA9riau\""},
        NameCase{"EmptyFunctionIsNamedByItsPlace", "", "C:\\mat\\\"x\".cpp", -5, "C:\\mat\\\"x\".cpp:-5",
                 R"("name":"C:\\mat\\\"x\".cpp:-5")"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The end of the document, and odd messages, on a topic fed by hand.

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

  ZELMatCodePoint step{"materials/Steps.cpp", 12, "step"};
  ZELMatCodePoint outerStep{"materials/Steps.cpp", 30, "outerStep"};
  ZELMatCodePoint innerStep{"materials/Steps.cpp", 31, "innerStep"};
  std::ostringstream out;
  TestTopic topic;
  std::unique_ptr<ZELMatTraceEventWriter> writer = std::make_unique<ZELMatTraceEventWriter>(out);
};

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
  expectEvents(parseDocument(ended),
               {{"step", &step, kRunStartMicroseconds, 144, id0, 1, TimerDuration{15, 3}, TimerDuration{120, 94},
                 TimerDuration{9, 1}},
                // In the order they opened, up to their last known event.
                {"outerStep", &outerStep, kRunStartMicroseconds + 200, 15, id0 + 1, 1, TimerDuration{15, 3},
                 std::nullopt, std::nullopt, true},
                {"innerStep", &innerStep, kRunStartMicroseconds + 250, 0, id0 + 2, 1, std::nullopt, std::nullopt,
                 std::nullopt, true}},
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
               {{"step", &step, kRunStartMicroseconds + 10, 144, tracked->getId().value(), 1, TimerDuration{15, 3},
                 TimerDuration{120, 94}, TimerDuration{9, 1}}},
               getpid());
}

TEST_F(HandFed, FrameEndingBeforeItStartsGetsNoNegativeDuration) {
  // Viewers drop events with a negative duration; only messages with
  // inconsistent times make one.
  const FrameRef frame = newFrame(step, kRunStartTicks + 1'000);
  topic.publish(Event::OpenFrame, frame, {}, kRunStartTicks + 1'000);
  topic.publish(Event::CloseFrame, frame, {9, 1}, kRunStartTicks);
  writer->finish();

  const json events = parseDocument(out.str());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["dur"], 0);
}

// ---------------------------------------------------------------------------
// The document as a whole and the stream.

TEST(TraceEventWriter, EmptyRunIsAValidDocument) {
  std::ostringstream out;
  {
    ZELMatTraceEventWriter writer(out);
    writer.subscribeTo(mat::frame::getImmediateTopic());
  }
  EXPECT_EQ(out.str(), "{\"traceEvents\":[\n]}\n");
  EXPECT_TRUE(parseDocument(out.str()).empty());
}

// A string buffer that counts flushes and can be made to fail.
class TestBuffer : public std::stringbuf {
 public:
  int syncs = 0;
  bool failing = false;

 protected:
  int sync() override {
    ++syncs;
    return failing ? -1 : std::stringbuf::sync();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override { return failing ? 0 : std::stringbuf::xsputn(s, n); }
  int_type overflow(int_type c) override { return failing ? traits_type::eof() : std::stringbuf::overflow(c); }
};

TEST(TraceEventWriter, FlushesOnlyWhenFinished) {
  static ZELMatCodePoint work("materials/Work.cpp", 5, "work");
  TestBuffer buffer;
  std::ostream out(&buffer);
  ZELMatTraceEventWriter writer(out);
  writer.subscribeTo(mat::frame::getImmediateTopic());
  for (int i = 0; i < 3; ++i) {
    ZELMatFrame outer(work);
    ZELMatFrame inner(work);
  }
  EXPECT_EQ(buffer.syncs, 0);
  EXPECT_NE(buffer.str().find("\"call_number\":6"), std::string::npos) << buffer.str();
  writer.finish();
  EXPECT_EQ(buffer.syncs, 1);
  EXPECT_EQ(parseDocument(buffer.str()).size(), 6u);
}

TEST(TraceEventWriter, StreamExceptionsLeaveOnlyThroughFinish) {
  static ZELMatCodePoint work("materials/Work.cpp", 6, "work");
  // The buffer starts failing once the writer has begun the document, on a
  // stream that throws when it goes bad.
  struct Case {
    const char* label;
    bool closeAFrame;     // a frame closes while the buffer fails
    bool finishByHand;    // else the destructor ends the document
    bool finishThrows;
  };
  for (const Case& c : {Case{"FrameThenFinish", true, true, true}, Case{"Finish", false, true, true},
                        Case{"Destructor", false, false, false}}) {
    SCOPED_TRACE(c.label);
    TestBuffer buffer;
    std::ostream out(&buffer);
    auto writer = std::make_unique<ZELMatTraceEventWriter>(out);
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

  const json events = parseDocument(out.str());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["tid"], events[2]["tid"]);
  EXPECT_NE(events[0]["tid"], events[1]["tid"]);
  for (const json& e : events) EXPECT_EQ(e["pid"], getpid());
}

}  // namespace
