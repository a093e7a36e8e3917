// Fuzz target: frame-event sequences through the validator, the aggregator
// and the performance tracker.
//
// The first choice of an input picks one of three programs:
//
// 1. Validator: feed events (mostly one of the four, sometimes any 32-bit
//    value), end the feed, continue on a copy. After every step its answers
//    must equal a plain reading of the rule: valid exactly for OpenFrame,
//    OpenFrameContent, CloseFrameContent, CloseFrame and nothing else,
//    invalid for good once off that path, nothing taken after the end.
// 2. Aggregator: up to eight messages of one frame, any event values, any
//    instants and durations. A statistic exists exactly for the whole frame,
//    and then its phases are the instants and durations of the right
//    messages; otherwise the error text. Copies and moves keep to the rule.
// 3. Tracker: a fresh tracker on a topic of this target receives any
//    sequence of messages about four frames of two code points. A plain model
//    of its bookkeeping (the open-frame stack, the frames' messages, call and
//    open counts, frames it never saw open) predicts every line it writes to
//    standard output, every JSON record (type and numbers) and every broken
//    precondition, which the host's assertion service reports; here that
//    service throws, so the run goes on as the tracker's state then stands.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TimerDuration.h"
#include "WallTimePoint.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatFrameMessageValidator.h"
#include "ZELMatFramePerformanceAggregator.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatFuzzCheck.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatSharedRef.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatTopic.h"

namespace {

using mat::clock::TimerDuration;
using mat::clock::WallTimePoint;
using zelmat::fuzz::AssertionFired;
using zelmat::fuzz::quoted;
using Event = ZELMatFrameEventType;
using Descriptor = ZELMatSharedRef<ZELMatFrameDescriptor>;

constexpr std::array<Event, 4> kWholeFrame = {Event::OpenFrame, Event::OpenFrameContent, Event::CloseFrameContent,
                                              Event::CloseFrame};
const char* const kPipelineError = "An error in the pipeline of messages have occurred";
const char* const kTrackerSource = "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatPerformanceTracker";

// Mostly the four events and one value next to them, sometimes anything.
Event nextEvent(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange(0, 7) != 0)
    return static_cast<Event>(input.ConsumeIntegralInRange<std::int32_t>(0, 4));
  return static_cast<Event>(input.ConsumeIntegral<std::int32_t>());
}

bool isWholeFrame(const std::vector<Event>& events) {
  if (events.size() != kWholeFrame.size()) return false;
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i] != kWholeFrame[i]) return false;
  return true;
}

bool onPath(const std::vector<Event>& events) {
  if (events.size() > kWholeFrame.size()) return false;
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i] != kWholeFrame[i]) return false;
  return true;
}

// The end of a long text, for messages.
std::string tailOf(const std::string& text) {
  return text.size() > 240 ? "..." + text.substr(text.size() - 240) : text;
}

Descriptor newFrame(const ZELMatCodePoint& codePoint, std::int64_t ticks) {
  return Descriptor(std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(ticks), codePoint.getDescriptor()));
}

// --- 1. validator ---------------------------------------------------------------------

void runValidator(FuzzedDataProvider& input) {
  ZELMatFrameMessageValidator validator;
  std::vector<Event> taken;
  bool ended = false;
  for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
    switch (input.ConsumeIntegralInRange(0, 9)) {
      case 0:
        ZELMAT_FUZZ_CHECK(validator.endFeed() == isWholeFrame(taken), "endFeed after " << taken.size() << " events");
        ended = true;
        break;
      case 1: {
        // A copy answers like the original from then on.
        ZELMatFrameMessageValidator copy(validator);
        validator = ZELMatFrameMessageValidator();
        validator = copy;
        break;
      }
      default: {
        const Event event = nextEvent(input);
        ZELMAT_FUZZ_CHECK(validator.feed(event) == !ended, "feed's result");
        if (!ended) taken.push_back(event);
        break;
      }
    }
    ZELMAT_FUZZ_CHECK(validator.isInInvalidState() == !onPath(taken),
                      "isInInvalidState " << validator.isInInvalidState() << " after " << taken.size() << " events");
    ZELMAT_FUZZ_CHECK(validator.isInValidFinalState() == (ended && isWholeFrame(taken)),
                      "isInValidFinalState " << validator.isInValidFinalState());
  }
}

// --- 2. aggregator ------------------------------------------------------------------------

ZELMatFrameTopicMessage randomMessage(FuzzedDataProvider& input, const Descriptor& frame) {
  const Event event = nextEvent(input);
  const TimerDuration duration(input.ConsumeIntegral<std::int64_t>(), input.ConsumeIntegral<std::int64_t>());
  const WallTimePoint instant(input.ConsumeIntegral<std::int64_t>());
  return ZELMatFrameTopicMessage(event, frame, duration, instant);
}

void checkAggregator(const ZELMatFramePerformanceAggregator& aggregator, const Descriptor& frame,
                     std::int64_t callNumber, const std::vector<ZELMatFrameTopicMessage>& messages) {
  std::vector<Event> events;
  for (const auto& m : messages) events.push_back(m.eventType);
  const bool whole = isWholeFrame(events);
  ZELMAT_FUZZ_CHECK(aggregator.isValid() == whole,
                    "isValid " << aggregator.isValid() << " for " << events.size() << " messages");
  ZELMAT_FUZZ_CHECK(&*aggregator.frameDescriptor() == &*frame, "frame descriptor not shared");
  const auto statistic = aggregator.generateStatistic();
  ZELMAT_FUZZ_CHECK(statistic.isValue() == whole, "statistic exists: " << statistic.isValue());
  if (!whole) {
    ZELMAT_FUZZ_CHECK(std::string(statistic.error().message.ConvertToChar()) == kPipelineError, "error text");
    ZELMAT_FUZZ_CHECK(!statistic.error().hasCode(), "error with a code");
    return;
  }
  const ZELMatFramePerformanceStatistic& s = statistic.value();
  ZELMAT_FUZZ_CHECK(s.callNumber() == callNumber, "call number");
  ZELMAT_FUZZ_CHECK(&*s.frameDescriptor() == &*frame, "statistic's frame");
  ZELMAT_FUZZ_CHECK(s.openingFramePhase().startTime() == messages[0].eventTime, "opening start");
  ZELMAT_FUZZ_CHECK(s.openingFramePhase().duration() == messages[1].duration, "opening duration");
  ZELMAT_FUZZ_CHECK(s.frameContentPhase().startTime() == messages[1].eventTime, "content start");
  ZELMAT_FUZZ_CHECK(s.frameContentPhase().duration() == messages[2].duration, "content duration");
  ZELMAT_FUZZ_CHECK(s.contentTime() == messages[2].duration, "content time");
  ZELMAT_FUZZ_CHECK(s.closingFramePhase().startTime() == messages[2].eventTime, "closing start");
  ZELMAT_FUZZ_CHECK(s.closingFramePhase().duration() == messages[3].duration, "closing duration");
  // Any instant and any duration print as fifteen lines.
  const std::string text = s.prettyDisplay();
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  ZELMAT_FUZZ_CHECK(lines == 15 && text.back() == '\n', "readable text " << quoted(text));
  const std::string head = "ZELMatFramePerformanceStatistic for frame " + std::to_string(frame->getId().value()) + "\n";
  ZELMAT_FUZZ_CHECK(text.compare(0, head.size(), head) == 0, "readable text " << quoted(text));
}

void runAggregator(FuzzedDataProvider& input) {
  static const ZELMatCodePoint codePoint("FrameEventsFuzzer.cpp", 1, "aggregated");
  const Descriptor frame = newFrame(codePoint, input.ConsumeIntegral<std::int64_t>());
  const std::int64_t callNumber = input.ConsumeIntegral<std::int64_t>();
  std::vector<ZELMatFrameTopicMessage> messages = {randomMessage(input, frame)};
  ZELMatFramePerformanceAggregator aggregator(messages.front(), callNumber);
  checkAggregator(aggregator, frame, callNumber, messages);
  const int count = input.ConsumeIntegralInRange(0, 7);
  for (int i = 0; i < count; ++i) {
    messages.push_back(randomMessage(input, frame));
    aggregator.messages().push_back(messages.back());
    checkAggregator(aggregator, frame, callNumber, messages);
  }
  const ZELMatFramePerformanceAggregator copy(aggregator);
  checkAggregator(copy, frame, callNumber, messages);
  ZELMatFramePerformanceAggregator moved(std::move(aggregator));
  checkAggregator(moved, frame, callNumber, messages);
  checkAggregator(aggregator, frame, callNumber, {});  // the source keeps its frame, no message
}

// --- 3. tracker -----------------------------------------------------------------------------

class FrameTopic : public ZELMatPublishingTopic<ZELMatFrameTopicMessage> {
 public:
  // The assertion the tracker reported for this message, or empty.
  std::string deliver(const ZELMatFrameTopicMessage& message) {
    (void)emplaceMessage(message);
    try {
      (void)broadcast();
    } catch (const AssertionFired& fired) {
      return fired.what();
    }
    return {};
  }
};

// The tracker's bookkeeping, read plainly from its rules.
class TrackerModel {
 public:
  struct Frame {
    Descriptor descriptor;
    std::uint64_t codePoint;
  };

  explicit TrackerModel(const std::vector<Frame>& frames) : _frames(frames) {}

  // Returns the expression of the assertion expected for this message.
  std::string receive(std::size_t f, const ZELMatFrameTopicMessage& message) {
    const std::uint64_t id = _frames[f].descriptor->getId().value();
    const std::uint64_t codePoint = _frames[f].codePoint;
    switch (message.eventType) {
      case Event::OpenFrame: {
        if (_described.insert(codePoint).second) json("cp " + std::to_string(codePoint));
        json("h " + (_stack.empty() ? std::string("null") : std::to_string(_stack.back())) + " " + std::to_string(id));
        json("f " + std::to_string(id) + " " + std::to_string(codePoint));
        _stack.push_back(id);
        if (!_first) _first = id;
        const std::uint64_t call = ++_calls[codePoint];
        ++_open[codePoint];
        _messages.try_emplace(id, Collected{static_cast<std::int64_t>(call), {message}});
        return {};
      }
      case Event::CloseFrame: {
        if (leftover(id)) return {};
        std::int64_t depth = -1;
        if (auto open = _open.find(codePoint); open != _open.end()) {
          depth = static_cast<std::int64_t>(--open->second);
          if (open->second == 0) _open.erase(open);
        }
        _stdout += "Recurrence depth: " + std::to_string(depth) + "\n";
        if (_stack.empty()) return "!_idCallStack.empty()";
        if (_stack.back() != id) return "_idCallStack.top() == frameId";
        _stack.pop_back();
        auto collected = _messages.find(id);
        if (collected == _messages.end()) return "false";
        collected->second.messages.push_back(message);
        // The readable text is the aggregator's own, checked by program 2.
        ZELMatFramePerformanceAggregator aggregator(collected->second.messages.front(), collected->second.call);
        for (std::size_t i = 1; i < collected->second.messages.size(); ++i)
          aggregator.messages().push_back(collected->second.messages[i]);
        std::vector<Event> events;
        for (const auto& m : collected->second.messages) events.push_back(m.eventType);
        if (isWholeFrame(events)) {
          _stdout += aggregator.generateStatistic().value().prettyDisplay() + "\n";
          json("s " + std::to_string(id) + " " + std::to_string(collected->second.call));
        } else {
          _stdout += "ERROR\n";
        }
        _messages.erase(collected);
        return {};
      }
      default: {
        if (leftover(id)) return {};
        auto collected = _messages.find(id);
        if (collected == _messages.end()) return "false";
        collected->second.messages.push_back(message);
        return {};
      }
    }
  }

  const std::string& standardOutput() const { return _stdout; }
  const std::vector<std::string>& records() const { return _records; }

 private:
  struct Collected {
    std::int64_t call;
    std::vector<ZELMatFrameTopicMessage> messages;
  };

  // A frame it never saw open, opened before the first frame it saw.
  bool leftover(std::uint64_t id) const {
    if (_first && id >= *_first) return false;
    return !_messages.count(id);
  }
  void json(std::string record) { _records.push_back(std::move(record)); }

  std::vector<Frame> _frames;
  std::vector<std::uint64_t> _stack;
  std::optional<std::uint64_t> _first;
  std::map<std::uint64_t, std::uint64_t> _calls, _open;
  std::set<std::uint64_t> _described;
  std::map<std::uint64_t, Collected> _messages;
  std::string _stdout;
  std::vector<std::string> _records;
};

// The type and numbers of each JSON record, in the model's notation.
std::vector<std::string> readRecords(const std::string& text) {
  std::vector<std::string> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    ZELMAT_FUZZ_CHECK(!record.is_discarded(), "record is not JSON: " << quoted(line));
    const nlohmann::json& c = record.at("content");
    const std::string type = record.at("type");
    if (type == "ZELMatCodePointDescriptor") {
      records.push_back("cp " + std::to_string(c.at("id").get<std::uint64_t>()));
    } else if (type == "FrameHierarchy") {
      const nlohmann::json& mother = c.at("mother_id");
      records.push_back("h " + (mother.is_null() ? std::string("null") : std::to_string(mother.get<std::uint64_t>())) +
                        " " + std::to_string(c.at("child_id").get<std::uint64_t>()));
    } else if (type == "ZELMatFrameDescriptor") {
      records.push_back("f " + std::to_string(c.at("id").get<std::uint64_t>()) + " " +
                        std::to_string(c.at("code_point_id").get<std::uint64_t>()));
    } else if (type == "ZELMatFramePerformanceStatistic") {
      records.push_back("s " + std::to_string(c.at("frame_id").get<std::uint64_t>()) + " " +
                        std::to_string(c.at("call_number").get<std::int64_t>()));
    } else {
      ZELMAT_FUZZ_CHECK(false, "record of unknown type: " << quoted(line));
    }
  }
  return records;
}

void runTracker(FuzzedDataProvider& input) {
  static const ZELMatCodePoint first("FrameEventsFuzzer.cpp", 10, "first");
  static const ZELMatCodePoint second("FrameEventsFuzzer.cpp", 20, "second");
  std::vector<TrackerModel::Frame> frames;
  for (int i = 0; i < 4; ++i) {
    const ZELMatCodePoint& codePoint = input.ConsumeBool() ? first : second;
    frames.push_back({newFrame(codePoint, input.ConsumeIntegralInRange<std::int64_t>(0, 1LL << 60)),
                      codePoint.getDescriptor()->getId().value()});
  }
  TrackerModel model(frames);

  std::ostringstream records;
  std::ostringstream standardOutput;
  std::streambuf* const saved = std::cout.rdbuf(standardOutput.rdbuf());
  {
    FrameTopic topic;
    ZELMatPerformanceTracker tracker(&records);
    tracker.subscribeTo(topic);
    for (int step = 0; step < 48 && input.remaining_bytes() > 0; ++step) {
      const std::size_t f = input.ConsumeIntegralInRange<std::size_t>(0, frames.size() - 1);
      const Event event = nextEvent(input);
      const TimerDuration duration(input.ConsumeIntegralInRange<std::int64_t>(0, 1'000'000),
                                   input.ConsumeIntegralInRange<std::int64_t>(0, 1'000'000));
      const WallTimePoint instant(input.ConsumeIntegralInRange<std::int64_t>(0, 1LL << 60));
      const ZELMatFrameTopicMessage message(event, frames[f].descriptor, duration, instant);

      const std::string expected = model.receive(f, message);
      const std::string fired = topic.deliver(message);
      const std::string wantLine =
          expected.empty() ? std::string()
                           : "ZELOmxAssertImpl: assertion failed: " + expected + " (" + kTrackerSource + ":";
      ZELMAT_FUZZ_CHECK(fired.compare(0, wantLine.size(), wantLine) == 0 && fired.empty() == expected.empty(),
                        "step " << step << ": assertion " << quoted(fired) << ", want " << quoted(expected));
      ZELMAT_FUZZ_CHECK(standardOutput.str() == model.standardOutput(),
                        "step " << step << ": standard output ends " << quoted(tailOf(standardOutput.str()))
                                << ", want " << quoted(tailOf(model.standardOutput())));
    }
  }
  std::cout.rdbuf(saved);
  const std::vector<std::string> got = readRecords(records.str());
  if (got != model.records()) {
    std::ostringstream text;
    for (const auto& r : got) text << "\n    got:  " << r;
    for (const auto& r : model.records()) text << "\n    want: " << r;
    ZELMAT_FUZZ_CHECK(false, "JSON records differ" << text.str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zelmat::fuzz::throwOnAssertion();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      runValidator(input);
      break;
    case 1:
      runAggregator(input);
      break;
    case 2:
      runTracker(input);
      break;
  }
  return 0;
}
