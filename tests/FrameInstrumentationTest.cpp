// Frame instrumentation: code points and descriptors, frame events and
// messages with their text forms, and the validator of event sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZELMatCodePoint.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatFrameMessageValidator.h"
#include "ZELMatFrameTopicMessage.h"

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

// Escapes a literal text for a death-test regular expression.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string(".[]{}()*+?^$|\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string AssertionLine(const std::string& expression, const std::string& sourcePath) {
  return Literal("ZELOmxAssertImpl: assertion failed: " + expression + " (" + sourcePath + ":");
}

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
  const auto frame =
      ZELMatSharedRef<ZELMatFrameDescriptor>(std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(0), point.getDescriptor()));
  // 2023-04-17 09:05:03 UTC, plus a fraction that is not printed.
  const WallTimePoint instant(std::int64_t{1'681'722'303} * 10'000'000 + 9'999'999);
  const ZELMatFrameTopicMessage message(Event::CloseFrameContent, frame, TimerDuration(120, 94), instant);
  EXPECT_EQ(Print(message), "ZELMatFrameTopicMessage[eventType=CloseFrameContent, eventTime=2023-04-17 09:05:03, "
                            "frameDescriptor=" + Print(*frame) + "]");
}

TEST_F(FrameTopicMessageTest, AMovedFromMessageIsStillComplete) {
  ZELMatCodePoint point("main_window", 12, "f");
  const auto frame =
      ZELMatSharedRef<ZELMatFrameDescriptor>(std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(0), point.getDescriptor()));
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
        case 'O': result = validator.feed(Event::OpenFrame); break;
        case 'C': result = validator.feed(Event::OpenFrameContent); break;
        case 'c': result = validator.feed(Event::CloseFrameContent); break;
        case 'X': result = validator.feed(Event::CloseFrame); break;
        case '?': result = validator.feed(static_cast<Event>(7)); break;
        case 'E': result = validator.endFeed(); break;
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

}  // namespace
