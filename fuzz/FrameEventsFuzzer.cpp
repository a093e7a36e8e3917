// Fuzz target: the frame-event validator on any sequence of event values.
//
// An input is a sequence of steps on a validator: feed an event (mostly one
// of the four, sometimes any 32-bit value, none of which is an event), end
// the feed, or continue on a copy. After every step the validator's answers
// must equal a plain reading of the rule: the sequence is valid exactly when
// it is OpenFrame, OpenFrameContent, CloseFrameContent, CloseFrame and
// nothing else; a step off that path is invalid for good; once the feed is
// ended nothing more is taken.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZELMatFrameEventType.h"
#include "ZELMatFrameMessageValidator.h"
#include "ZELMatFuzzCheck.h"

namespace {

using Event = ZELMatFrameEventType;
constexpr std::array<Event, 4> kWholeFrame = {Event::OpenFrame, Event::OpenFrameContent, Event::CloseFrameContent,
                                             Event::CloseFrame};

// Mostly the four events and one value next to them, sometimes anything.
Event nextEvent(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange(0, 7) != 0)
    return static_cast<Event>(input.ConsumeIntegralInRange<std::int32_t>(0, 4));
  return static_cast<Event>(input.ConsumeIntegral<std::int32_t>());
}

// The rule, read plainly: the events taken so far and whether the feed ended.
struct Reading {
  std::vector<Event> taken;
  bool ended = false;

  bool onPath() const {
    if (taken.size() > kWholeFrame.size()) return false;
    for (std::size_t i = 0; i < taken.size(); ++i)
      if (taken[i] != kWholeFrame[i]) return false;
    return true;
  }
  bool whole() const { return onPath() && taken.size() == kWholeFrame.size(); }
};

void checkValidator(const ZELMatFrameMessageValidator& validator, const Reading& reading) {
  ZELMAT_FUZZ_CHECK(validator.isInInvalidState() == !reading.onPath(),
                    "isInInvalidState " << validator.isInInvalidState() << " after " << reading.taken.size()
                                        << " events");
  ZELMAT_FUZZ_CHECK(validator.isInValidFinalState() == (reading.ended && reading.whole()),
                    "isInValidFinalState " << validator.isInValidFinalState());
}

void runValidator(FuzzedDataProvider& input) {
  ZELMatFrameMessageValidator validator;
  Reading reading;
  for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
    switch (input.ConsumeIntegralInRange(0, 9)) {
      case 0: {
        const bool whole = reading.whole();
        ZELMAT_FUZZ_CHECK(validator.endFeed() == whole, "endFeed after " << reading.taken.size() << " events");
        reading.ended = true;
        break;
      }
      case 1: {
        // A copy answers like the original from then on.
        ZELMatFrameMessageValidator copy(validator);
        validator = ZELMatFrameMessageValidator();
        validator = copy;
        break;
      }
      default: {
        const Event event = nextEvent(input);
        ZELMAT_FUZZ_CHECK(validator.feed(event) == !reading.ended, "feed's result");
        if (!reading.ended) reading.taken.push_back(event);
        break;
      }
    }
    checkValidator(validator, reading);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  runValidator(input);
  return 0;
}
