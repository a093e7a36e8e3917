// Trace logging: channel names, the line format of a trace stream, the
// configuration from the environment, the trace file and the indentation
// guards.
//
// The library reads its configuration while it is loaded, so every case that
// depends on the environment runs zelmat-trace-probe in a fresh process with
// an explicit environment and compares what it wrote (standard output, the
// trace file) and what it reported (standard error). Cases that do not depend
// on the environment run in this process on streams of a test-only channel
// enumeration, TestBus, whose output is captured from std::cout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <concepts>
#include <csignal>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ZELHostTesting.h"
#include "FLPMLogLocalTime.h"
#include "WallTimePoint.h"
#include "ZELMatTestSupport.h"
#include "ZELMatTrace.h"

// Drives trace streams with tables of cases and compares the exact bytes, heads included, with
// texts put together from a few shared constants. The TraceLine fixtures put a capturing buffer
// behind std::cout and a scripted clock behind the time stamps, write through a Bus and then read
// the capture. The TraceProbe fixtures turn a map of variables and a list of operation strings
// into one run of the probe program, then read its two output files and any trace file it left.
// The in-process cases share std::cout's buffer, the clock hook, TZ and the TestBus settings, so
// the environment has to be set before the first Bus is made and the hooks taken back after each
// case.
extern char** environ;

namespace {

// The scripted clock and WallTimePoint count in these ticks, so one tick is 100 ns. Stamps show
// whole seconds, which is why the cases write their instants as seconds times this factor.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 2023-05-04 11:33:59 UTC; 17:03:59 local in the zone "XYZ-5:30".
constexpr std::int64_t kT0 = 1683200039 * kTicksPerSecond;
// The case tables further down are built from this string during static initialisation. Within one
// source file that runs in order of definition, so this constant and the prefixes have to stay
// above the tables that use them.
const std::string kStamp0 = "[2023-05-04@17:03:59]";
// A POSIX zone string gives the offset to add to local time to reach UTC, so the minus sign puts
// this zone ahead: 11:33:59 UTC plus 5:30 is 17:03:59. It has no daylight saving rule and needs no
// zone database on the machine.
const char* const kZone = "XYZ-5:30";

// The 36 prefixes in construction order.
const std::array<std::string, 36> kPrefixes = {
    "[VERBOSE][MAT_UNDO] : ",    "[INFO---][MAT_UNDO] : ",    "[WARNING][MAT_UNDO] : ",    "[ERROR--][MAT_UNDO] : ",
    "[VERBOSE][MAT_CACHE] : ",   "[INFO---][MAT_CACHE] : ",   "[WARNING][MAT_CACHE] : ",   "[ERROR--][MAT_CACHE] : ",
    "[VERBOSE][MAT_APPLY] : ",   "[INFO---][MAT_APPLY] : ",   "[WARNING][MAT_APPLY] : ",   "[ERROR--][MAT_APPLY] : ",
    "[VERBOSE][MAT_FBDI] : ",    "[INFO---][MAT_FBDI] : ",    "[WARNING][MAT_FBDI] : ",    "[ERROR--][MAT_FBDI] : ",
    "[VERBOSE][MAT_XPDM] : ",    "[INFO---][MAT_XPDM] : ",    "[WARNING][MAT_XPDM] : ",    "[ERROR--][MAT_XPDM] : ",
    "[VERBOSE][MAT_VISU] : ",    "[INFO---][MAT_VISU] : ",    "[WARNING][MAT_VISU] : ",    "[ERROR--][MAT_VISU] : ",
    "[VERBOSE][MAT_BROWSER] : ", "[INFO---][MAT_BROWSER] : ", "[WARNING][MAT_BROWSER] : ", "[ERROR--][MAT_BROWSER] : ",
    "[VERBOSE][MAT_MODEL] : ",   "[INFO---][MAT_MODEL] : ",   "[WARNING][MAT_MODEL] : ",   "[ERROR--][MAT_MODEL] : ",
    "[VERBOSE][MAT_COMMAND] : ", "[INFO---][MAT_COMMAND] : ", "[WARNING][MAT_COMMAND] : ", "[ERROR--][MAT_COMMAND] : ",
};

// ---------------------------------------------------------------------------
// Names and prefixes

TEST(TraceNames, EnumerationsCarryTheirNames) {
  EXPECT_EQ(FLPMEnumReflect<ZELMatTrace>::typeName, "ZELMatTrace");
  EXPECT_EQ(FLPMEnumReflect<ZELMatTrace>::count, 9u);
  EXPECT_EQ(FLPMEnumReflect<ZELMatTrace>::name(ZELMatTrace::mat_undo), "mat_undo");
  EXPECT_EQ(FLPMEnumReflect<ZELMatTrace>::name(ZELMatTrace::mat_browser), "mat_browser");
  EXPECT_EQ(FLPMEnumReflect<ZELMatTrace>::name(ZELMatTrace::mat_command), "mat_command");
  // Nine channels have the values 0 to 8, so 9 is the first value without a name; the lookup
  // answers with an empty text.
  EXPECT_EQ(FLPMEnumReflect<ZELMatTrace>::name(static_cast<ZELMatTrace>(9)), "");
  EXPECT_EQ(FLPMEnumReflect<FLPMLogLevel>::name(Verbose), "Verbose");
  EXPECT_EQ(FLPMEnumReflect<FLPMLogLevel>::name(Error), "Error");
  // Levels are ordered by number from Verbose at 0 up to Error, and a threshold admits its own
  // level and those above it.
  EXPECT_EQ(static_cast<int>(Warning), 2);
}

// The lookup neither trims, folds case, accepts a number nor matches a part of a name. The
// configuration cases rest on this: a level such as "warning" counts as not given there, and the
// channel keeps its four levels.
TEST(TraceNames, LevelLookupIsExact) {
  const std::vector<std::pair<std::string, std::optional<FLPMLogLevel>>> cases = {
      {"Verbose", Verbose}, {"Info", Info},   {"Warning", Warning}, {"Error", Error}, {"warning", {}},
      {"WARNING", {}},      {" Warning", {}}, {"Warning ", {}},     {"2", {}},        {"", {}},
      {"Warn", {}},         {"Warnings", {}},
  };
  for (const auto& [text, level] : cases) {
    EXPECT_EQ(FLPMEnumReflect<FLPMLogLevel>::fromName(text), level) << '"' << text << '"';
  }
}

TEST(TraceNames, PrefixesTagLevelAndChannel) {
  using Undo = FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::mat_undo, Verbose>;
  using Cache = FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::mat_cache, Info>;
  using Browser = FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::mat_browser, Warning>;
  using Command = FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::mat_command, Error>;
  EXPECT_EQ(Undo::prefix, "[VERBOSE][MAT_UNDO] : ");
  EXPECT_EQ(Cache::prefix, "[INFO---][MAT_CACHE] : ");
  EXPECT_EQ(Browser::prefix, "[WARNING][MAT_BROWSER] : ");
  EXPECT_EQ(Command::prefix, "[ERROR--][MAT_COMMAND] : ");
  // Nine characters for the level tag, ten for "[MAT_UNDO]" and three for " : " make 22. The level
  // names are padded with dashes to seven characters, so within a channel the text starts in the
  // same column at each level, and the length varies with the channel name alone.
  EXPECT_EQ(Undo::prefix.size(), 22u);
  EXPECT_EQ(Cache::prefix.size(), 23u);
  EXPECT_EQ(Browser::prefix.size(), 25u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Line format, on a channel enumeration of the tests' own. Its variables are
// TestBus, TestBus_lvl and TestBus_out: the names come from the type.

enum class TestBus { alpha, beta };
// This specialisation has to be visible before the first FLPMLog on TestBus is instantiated, and
// it stands outside the unnamed namespace because a template is specialised in a namespace that
// encloses its own.
template <>
struct FLPMEnumNames<TestBus> {
  static constexpr std::string_view typeName = "TestBus";
  // Listed in the order of the enumerators, since the value is the position: alpha is 0, beta is
  // 1. The prefixes show the names in capitals.
  static constexpr std::array<std::string_view, 2> names = {"alpha", "beta"};
};

namespace {

const std::string kAlphaVerbose = "[VERBOSE][ALPHA] : ";
const std::string kAlphaInfo = "[INFO---][ALPHA] : ";
const std::string kAlphaWarning = "[WARNING][ALPHA] : ";

// Counts how often it is formatted.
struct CountedValue {
  // Shared by all instances and kept for the life of the process, so a test has to set it to 0
  // before it counts.
  static inline int formatted = 0;
};
std::ostream& operator<<(std::ostream& out, const CountedValue&) {
  ++CountedValue::formatted;
  return out << "counted";
}

// Stands in for std::cout's buffer: keeps the bytes, counts the flushes, and
// can refuse characters like a full disk. No put area, so that every
// character is offered to overflow() and can be refused.
class CaptureBuffer : public std::streambuf {
 public:
  int syncs = 0;
  // While set, both write paths below turn characters away, which the stream above sees as a
  // failed write.
  bool refuse = false;
  const std::string& str() const { return _bytes; }

 protected:
  // A return of 0 tells the caller that the flush succeeded; the count lets tests tell a flush
  // from a plain newline, which leaves no trace of its own in the bytes.
  int sync() override {
    ++syncs;
    return 0;
  }
  // Returns how many characters were taken. A result of 0 for a non-empty block is a short write,
  // which an output stream turns into its bad state.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (refuse) return 0;
    _bytes.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // Returning eof() is how a stream buffer reports failure. A call with eof() itself carries no
  // character to store, so it is answered the same way and nothing is appended.
  int_type overflow(int_type c) override {
    if (refuse || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    _bytes.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::string _bytes;
};

// Fresh streams for every case, so line state and indentation start clean;
// the channel configuration is shared and read once per process.
struct Bus {
  FLPMLog<TestBus, TestBus::alpha, Verbose> verbose;
  FLPMLog<TestBus, TestBus::alpha, Info> info;
  FLPMLog<TestBus, TestBus::alpha, Warning> warning;
  FLPMLog<TestBus, TestBus::alpha, Error> error;
  // TestBus names alpha alone, so this stream is off although it has the highest level. It shows
  // that the channel decides before the level does.
  FLPMLog<TestBus, TestBus::beta, Error> betaError;

  // Moves the four alpha counters together, as an indentation guard does for its channel, and
  // leaves betaError as it is. One unit is two spaces at the head of a line, so 3 units give six
  // spaces.
  void indentAll(std::uint32_t units) {
    for (std::uint32_t* indent : {&FLPMLogAccess::buffer(verbose).indent, &FLPMLogAccess::buffer(info).indent,
                                  &FLPMLogAccess::buffer(warning).indent, &FLPMLogAccess::buffer(error).indent}) {
      *indent += units;
    }
  }
};

class TraceLine : public testing::Test {
 protected:
  // Runs once for each suite that derives from this fixture, before a Bus exists in it. The spaces
  // and capitals around ALPHA are deliberate input: the channel list has to match alpha in spite
  // of them. TestBus_out is removed so that output goes to std::cout, where the capture waits.
  static void SetUpTestSuite() {
    // The text is copied into a string at once, because the pointer from getenv may no longer be
    // valid after the setenv that follows.
    if (const char* zone = std::getenv("TZ")) savedZone = zone;
    ::setenv("TZ", kZone, 1);
    ::tzset();
    ::setenv("TestBus", " ALPHA ", 1);
    ::setenv("TestBus_lvl", "Info", 1);
    ::unsetenv("TestBus_out");
  }
  // Puts TZ back as it was, including the case of its having been unset, and calls tzset so that
  // the C library takes the change up. The next derived suite then saves the original zone again
  // and not the test's own.
  static void TearDownTestSuite() {
    if (savedZone) {
      ::setenv("TZ", savedZone->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  void SetUp() override {
    // rdbuf returns the buffer it replaces; it is kept because std::cout has to get it back before
    // capture is destroyed with the fixture.
    saved = std::cout.rdbuf(&capture);
    // A default instant, so that a test which sets no clock of its own gets kStamp0 on its lines.
    scriptClock({kT0});
  }
  void TearDown() override {
    std::cout.rdbuf(saved);
    ZELHostTesting::Reset();
  }

  // The clock returns the values in turn, then keeps the last one.
  void scriptClock(std::vector<std::int64_t> ticks) {
    // Set back to 0 with each script, so the count covers the reads since the latest call and a
    // case can install its own clock after SetUp.
    clockReads = 0;
    ZELHostTesting::SetSystemClock([this, ticks] {
      // The list must not be empty, as size() - 1 would wrap around. With {kBefore, kAfter} the
      // first read takes index 0, the second index 1, and a third min(2, 1) = 1 again.
      const std::size_t at = std::min<std::size_t>(clockReads, ticks.size() - 1);
      ++clockReads;
      return ticks[at];
    });
  }
  std::string written() const { return capture.str(); }

  static inline std::optional<std::string> savedZone;
  CaptureBuffer capture;
  std::streambuf* saved = nullptr;
  // One read belongs to one line head, so this also counts the heads begun. The installed clock
  // reaches it through the fixture's this pointer and may not be called once the fixture has gone.
  std::size_t clockReads = 0;
};

// One row: the instants the clock hands out, the writes to make on a new Bus, the bytes they must
// give and the number of clock reads they may cost.
struct LineCase {
  const char* name;
  std::vector<std::int64_t> clock;
  std::function<void(Bus&)> write;
  std::string expected;
  std::size_t clockReads;
};
// GoogleTest finds this overload by argument lookup and prints the case's name; without it a
// failure would show the parameter as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class TraceLineCases : public TraceLine, public testing::WithParamInterface<LineCase> {};

// 10:00:59 and 10:01:02 local time on 2023-05-04.
constexpr std::int64_t kBefore = 1683174659 * kTicksPerSecond;
// Three seconds after kBefore and in the next minute, so a head stamped with the wrong one of the
// two instants is plain to see.
constexpr std::int64_t kAfter = 1683174662 * kTicksPerSecond;

const LineCase kLineCases[] = {
    {"EndOfLineAtLineStartWritesABareHead", {kT0}, [](Bus& b) { b.info << std::endl; }, kStamp0 + kAlphaInfo + "\n", 1},
    {"StampIsTheTimeOfTheFirstCharacter",
     {kBefore, kAfter},
     [](Bus& b) {
       // The first character of "begun" reads the clock and fixes the stamp at 10:00:59. The
       // second insertion finds the line open and asks for no time, so the second instant is still
       // there for "next".
       b.info << "begun";
       b.info << ", ended" << std::endl;
       b.info << "next\n";
     },
     "[2023-05-04@10:00:59]" + kAlphaInfo + "begun, ended\n" + "[2023-05-04@10:01:02]" + kAlphaInfo + "next\n",
     2},
    {"OpenLineContinuesWithoutANewHead",
     {kBefore, kAfter},
     [](Bus& b) {
       // Two insertions without a newline remain one line, with one head and one clock read.
       // Nothing closes the line here, so the expected text has no newline either.
       b.info << "one";
       b.info << " two";
     },
     "[2023-05-04@10:00:59]" + kAlphaInfo + "one two",
     1},
    {"SecondNewlineMakesAHeadOnlyLineAndNothingFollowsTheLast",
     {kT0},
     [](Bus& b) { b.info << "a\n\n"; },
     kStamp0 + kAlphaInfo + "a\n" + kStamp0 + kAlphaInfo + "\n",
     2},
    {"CarriageReturnIsAnOrdinaryCharacter",
     {kT0},
     [](Bus& b) { b.info << "a\rb\r\n"; },
     kStamp0 + kAlphaInfo + "a\rb\r\n",
     1},
    {"IndentationIsTakenAtTheFirstCharacter",
     {kT0},
     [](Bus& b) {
       // The head of the first line is written with "a", while the counters are at 0. The later
       // change leaves that line alone, so "b" follows directly, and "c" opens the next line with
       // 3 units, which is six spaces.
       b.info << "a";
       b.indentAll(3);
       b.info << "b\nc\n";
     },
     kStamp0 + kAlphaInfo + "ab\n" + kStamp0 + kAlphaInfo + "      c\n",
     2},
    {"EachStreamKeepsItsOwnLineState",
     {kT0},
     [](Bus& b) {
       // The info line is still open when the warning begins, so the warning's head lands in the
       // middle of the output line. After it, "z" continues the info line without a head, because
       // "is a line open" is remembered per stream and not per output.
       b.info << "x";
       b.warning << "y\n";
       b.info << "z\n";
     },
     kStamp0 + kAlphaInfo + "x" + kStamp0 + kAlphaWarning + "y\n" + "z\n",
     2},
    {"ValuesAndManipulatorsAreFormattedAsOnAnyStream",
     {kT0},
     [](Bus& b) {
       // std::hex has to last beyond the one insertion that sets it, so that 255 becomes ff, and
       // std::dec has to end it again before the 7.
       b.info << 42 << ' ' << 2.5 << ' ' << std::hex << 255 << std::dec << ' ' << 7 << ' ' << std::string("s")
              << std::endl;
     },
     kStamp0 + kAlphaInfo + "42 2.5 ff 7 s\n",
     1},
    {"DisabledLevelWritesNothingAndReadsNoClock",
     {kT0},
     [](Bus& b) { b.verbose << "dropped" << 1 << std::endl; },
     "",
     0},
    {"ChannelNotNamedWritesNothing", {kT0}, [](Bus& b) { b.betaError << "dropped" << std::endl; }, "", 0},
    {"BaseStreamOfADisabledStreamBypassesTheGate",
     {kT0},
     [](Bus& b) {
       // Through the base reference the standard insertion operators are chosen, and these know
       // nothing of the enabled flag. The line still passes through the stream's own buffer and so
       // gets its head.
       std::ostream& raw = b.verbose;
       raw << "raw\n";
     },
     kStamp0 + kAlphaVerbose + "raw\n",
     1},
};

TEST_P(TraceLineCases, WritesTheExpectedBytes) {
  const LineCase& c = GetParam();
  // Replaces the clock from SetUp before the Bus is made, and sets the count to 0, so the reads
  // compared below are those of this case alone.
  scriptClock(c.clock);
  Bus bus;
  c.write(bus);
  EXPECT_EQ(written(), c.expected);
  EXPECT_EQ(clockReads, c.clockReads);
}
// The last argument makes the test names from the case names, so these have to be unique within
// the table and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Line, TraceLineCases, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

struct StampCase {
  const char* name;
  std::int64_t ticks;
  std::string stamp;
};
void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }
class TraceStampCases : public TraceLine, public testing::WithParamInterface<StampCase> {};

// Local time is 5:30 ahead throughout. For example, -0.5 s divides to second 0 and shows 05:30:00,
// while -1.5 s divides to -1 and shows 05:29:59; rounding down would give -1 and -2. The instant
// 1683225000 is 18:30:00 UTC on 4 May, which is midnight of 5 May in this zone.
const StampCase kStampCases[] = {
    {"WholeSecondsAreKept", kT0, "[2023-05-04@17:03:59]"},
    {"FractionsAreCutOff", kT0 + kTicksPerSecond - 1, "[2023-05-04@17:03:59]"},
    {"LocalDateMayDifferFromUtc", 1683225000 * kTicksPerSecond, "[2023-05-05@00:00:00]"},
    {"BeforeTheEpochTruncatesTowardsZero", -kTicksPerSecond / 2, "[1970-01-01@05:30:00]"},
    {"BeforeTheEpochWholeSecond", -kTicksPerSecond * 3 / 2, "[1970-01-01@05:29:59]"},
    // Year 10000 does not fit: the head keeps its length and shows no time.
    {"YearBeyondFourDigitsShowsTheTemplate", 253402300800 * kTicksPerSecond, "[YYYY-MM-DD@hh:mm:ss]"},
    // A negative year of three digits is 19 characters too, but no date of this form.
    {"YearBeforeOneThousandShowsTheTemplate", -77'914'114'488LL * kTicksPerSecond, "[YYYY-MM-DD@hh:mm:ss]"},
};

TEST_P(TraceStampCases, StampsTheLine) {
  scriptClock({GetParam().ticks});
  Bus bus;
  bus.info << "x\n";
  EXPECT_EQ(written(), GetParam().stamp + kAlphaInfo + "x\n");
}
INSTANTIATE_TEST_SUITE_P(Stamp, TraceStampCases, testing::ValuesIn(kStampCases),
                         [](const testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

TEST_F(TraceLine, StampFollowsTheClockFromSecondToSecond) {
  // Lines within one second share a stamp; the next second gets its own,
  // also when the clock goes back.
  scriptClock({kT0, kT0 + 1, kT0 + kTicksPerSecond, kT0 - kTicksPerSecond});
  // Four heads take the four instants in turn. One tick more stays within 17:03:59, a full second
  // more is 17:04:00, and a second less than kT0 is 17:03:58. A stamp kept from the line before
  // may be used again for an equal second only, not for an earlier one.
  Bus bus;
  bus.info << "a\nb\nc\nd\n";
  EXPECT_EQ(written(), kStamp0 + kAlphaInfo + "a\n" + kStamp0 + kAlphaInfo + "b\n" + "[2023-05-04@17:04:00]" +
                           kAlphaInfo + "c\n" + "[2023-05-04@17:03:58]" + kAlphaInfo + "d\n");
}

TEST_F(TraceLine, EnabledFlagsFollowChannelAndLevel) {
  // TestBus=" ALPHA ", TestBus_lvl=Info.
  Bus bus;
  EXPECT_FALSE(bus.verbose.enabled);
  EXPECT_TRUE(bus.info.enabled);
  EXPECT_TRUE(bus.warning.enabled);
  EXPECT_TRUE(bus.error.enabled);
  // Error passes the Info threshold, but beta is not in the list, so both conditions have to hold
  // for a stream to be enabled.
  EXPECT_FALSE(bus.betaError.enabled);
}

TEST_F(TraceLine, DisabledStreamNeverFormatsTheValue) {
  Bus bus;
  // Other tests may have raised the static count before this one.
  CountedValue::formatted = 0;
  bus.verbose << CountedValue{} << std::endl;
  bus.betaError << CountedValue{};
  EXPECT_EQ(CountedValue::formatted, 0);
  // A skipped insertion is not a failed one: the stream stays good, and the std::endl after the
  // value is skipped along with it, so no flush arrives below.
  EXPECT_TRUE(bus.verbose.good());
  EXPECT_EQ(capture.syncs, 0);

  bus.info << CountedValue{} << std::endl;
  EXPECT_EQ(CountedValue::formatted, 1);
  EXPECT_EQ(written(), kStamp0 + kAlphaInfo + "counted\n");
}

// A newline ends a trace line without forcing it out; std::flush and std::endl do force it. Two
// lines written with "\n" therefore give 0 syncs, the explicit flush makes it 1 and std::endl
// makes it 2.
TEST_F(TraceLine, OnlyFlushesReachTheOutputsSync) {
  Bus bus;
  bus.info << "a\nb\n";
  EXPECT_EQ(capture.syncs, 0);
  bus.info << std::flush;
  EXPECT_EQ(capture.syncs, 1);
  bus.info << "c" << std::endl;
  EXPECT_EQ(capture.syncs, 2);
  bus.verbose << std::endl;  // disabled: no flush either
  EXPECT_EQ(capture.syncs, 2);
}

TEST_F(TraceLine, RefusedCharacterPutsTheStreamInBadState) {
  Bus bus;
  capture.refuse = true;
  bus.info << "lost\n";
  EXPECT_TRUE(bus.info.bad());
  // The stream gave up at the first refused character, 'l'. The line state
  // follows the characters offered, refused or not, so once repaired the
  // stream continues that line without a new head.
  capture.refuse = false;
  // A stream in bad state inserts nothing, so the state has to be cleared before the next write
  // can show how the line goes on.
  bus.info.clear();
  bus.info << "x";
  EXPECT_EQ(written(), "x");
}

TEST_F(TraceLine, OutputWithoutBufferRefusesAndFlushesNothing) {
  Bus bus;
  // The trace stream has already been made at this point, and the change still reaches it: it
  // looks for std::cout's buffer when it writes or flushes, not when it is constructed.
  std::cout.rdbuf(nullptr);
  bus.info << "x";
  bus.warning << std::flush;
  std::cout.rdbuf(&capture);
  std::cout.clear();
  EXPECT_TRUE(bus.info.bad());
  EXPECT_FALSE(bus.warning.bad());  // a flush finding no buffer succeeds
  EXPECT_EQ(written(), "");
  // The missing buffer is noticed before a head is composed, so not even the time is asked for.
  EXPECT_EQ(clockReads, 0u);
}

// Every public member of std::ostream, called on the stream itself: none may
// be hidden or made ambiguous by the stream's buffer base.
template <class S>
concept UsableAsAnOutputStream = requires(S& s, std::streambuf* buffer, std::ostream* tied,
                                          std::ios::event_callback callback) {
  { s << 1 } -> std::same_as<S&>;
  { s.put('x') } -> std::same_as<std::ostream&>;
  { s.write("x", 1) } -> std::same_as<std::ostream&>;
  { s.flush() } -> std::same_as<std::ostream&>;
  { s.tellp() } -> std::same_as<std::ostream::pos_type>;
  { s.seekp(std::ostream::pos_type(0)) } -> std::same_as<std::ostream&>;
  { s.seekp(0, std::ios::beg) } -> std::same_as<std::ostream&>;
  // The standard stream and the standard stream buffer both declare names such as char_type,
  // int_type and traits_type. A class deriving from both would make them ambiguous unless it
  // settles which is meant.
  typename S::sentry;
  typename S::char_type;
  typename S::int_type;
  typename S::pos_type;
  typename S::off_type;
  typename S::traits_type;
  typename S::fmtflags;
  typename S::iostate;
  typename S::failure;
  // Expressions in a requires clause are checked for validity and never run, so calls such as
  // setstate, xalloc and sync_with_stdio change nothing. The comma operator merely puts several
  // checks on one line.
  s.good(), s.eof(), s.fail(), s.bad(), !s, static_cast<bool>(s);
  s.rdstate(), s.setstate(std::ios::goodbit), s.clear(), s.clear(std::ios::goodbit);
  s.copyfmt(std::cout), s.fill(), s.fill(' '), s.exceptions(), s.exceptions(std::ios::goodbit);
  s.imbue(std::locale()), s.getloc(), s.rdbuf(), s.rdbuf(buffer), s.tie(), s.tie(tied);
  s.narrow('x', '?'), s.widen('x');
  s.flags(), s.flags(std::ios::dec), s.setf(std::ios::dec), s.setf(std::ios::dec, std::ios::basefield);
  s.unsetf(std::ios::dec), s.precision(), s.precision(6), s.width(), s.width(0);
  s.iword(0), s.pword(0), s.register_callback(callback, 0), S::xalloc(), S::sync_with_stdio(true);
};

// A fold over the channels, with the four levels written out for each, so one false member makes
// the whole value false.
template <ZELMatTrace... C>
constexpr bool EveryLevelUsableAsAnOutputStream = ((UsableAsAnOutputStream<ZELMatTraceLog<C, Verbose>> &&
                                                    UsableAsAnOutputStream<ZELMatTraceLog<C, Info>> &&
                                                    UsableAsAnOutputStream<ZELMatTraceLog<C, Warning>> &&
                                                    UsableAsAnOutputStream<ZELMatTraceLog<C, Error>>)&&...);
#define ZELMAT_TEST_CHANNEL(channel) ZELMatTrace::channel,
// The macro leaves a comma after each channel, so the list needs one more argument to be well
// formed. ZELMatTrace{} supplies it: the channel of value 0, which is checked a second time
// without effect on the result.
static_assert(EveryLevelUsableAsAnOutputStream<ZELMAT_TRACE_FOR_EACH_CHANNEL(ZELMAT_TEST_CHANNEL) ZELMatTrace{}>);
#undef ZELMAT_TEST_CHANNEL

TEST_F(TraceLine, EveryOutputStreamMemberWorksAsOnAnyStream) {
  Bus bus;
  std::ostream& plain = bus.info;
  // Asked through the derived type and through the base, the buffer must be the same one;
  // otherwise code that holds a std::ostream& would write past the line logic.
  EXPECT_EQ(bus.info.rdbuf(), plain.rdbuf());
  bus.info.imbue(std::locale::classic());
  EXPECT_EQ(bus.info.getloc(), std::locale::classic());
  bus.info.flags(std::ios::hex | std::ios::showbase);
  EXPECT_EQ(bus.info.flags(), std::ios::hex | std::ios::showbase);
  bus.info.setf(std::ios::uppercase);
  bus.info.unsetf(std::ios::showbase);
  bus.info.width(4);
  bus.info.fill('*');
  bus.info.precision(3);
  EXPECT_EQ(bus.info.precision(), 3);
  // With hex, uppercase, no base shown, width 4 and fill '*' this gives "**FF". The width is used
  // up here, so the characters after it are not padded.
  bus.info << 255;
  bus.info.put(' ');
  bus.info.write("w", 1);
  // put has to return the stream for the chained flush, and this is the single flush behind the
  // count of 1 checked at the end.
  bus.info.put('p').flush();
  bus.info << ' ' << 1.23456;
  bus.info.put('\n');
  // tellp reports a missing position by its return value alone and leaves the state good, whereas
  // seekp sets failbit. That is why clear() stands after each seek and not here: a stream left in
  // failed state would refuse what follows.
  EXPECT_EQ(bus.info.tellp(), std::streampos(-1));  // the buffer has no position
  bus.info.seekp(0);
  EXPECT_TRUE(bus.info.fail());  // nor can it be given one
  bus.info.clear();
  bus.info.seekp(0, std::ios::end);
  EXPECT_TRUE(bus.info.fail());
  bus.info.clear();
  EXPECT_EQ(bus.info.tie(), nullptr);
  bus.info.exceptions(std::ios::goodbit);
  EXPECT_EQ(bus.info.exceptions(), std::ios::goodbit);
  EXPECT_TRUE(bus.info.good() && !bus.info.fail() && !bus.info.eof() && !bus.info.bad());
  EXPECT_TRUE(static_cast<bool>(bus.info) && !!bus.info);
  EXPECT_EQ(bus.info.rdstate(), std::ios::goodbit);
  bus.info.setstate(std::ios::failbit);
  bus.info.clear();
  EXPECT_EQ(bus.info.narrow(bus.info.widen('n'), '?'), 'n');
  const int slot = std::ios::xalloc();
  bus.info.iword(slot) = 7;
  EXPECT_EQ(bus.info.iword(slot), 7);
  EXPECT_EQ(bus.info.pword(slot), nullptr);
  std::ostringstream formats;
  formats.copyfmt(bus.info);
  EXPECT_EQ(formats.flags(), bus.info.flags());
  // Copies the formatting of a new stream, so hex, uppercase and the rest give way to the
  // defaults. Error state and buffer are not part of what copyfmt copies.
  bus.info.copyfmt(std::ostringstream());
  EXPECT_EQ(bus.info.flags(), std::ios::skipws | std::ios::dec);
  EXPECT_EQ(capture.syncs, 1);
  EXPECT_EQ(written(), kStamp0 + kAlphaInfo + "**FF wp 1.23\n");
}

// What a trace stream writes for a value is what a std::ostream with the same
// settings writes, in the default format (which the stream formats itself)
// and in every other.
struct GroupedWithComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Each character is a group size, so "\3" means groups of three, repeated to the left: 1234567
  // becomes 1.234.567, and 2.5 becomes 2,5.
  std::string do_grouping() const override { return "\3"; }
};

struct FormatCase {
  const char* name;
  // Takes the base class so that the same settings can be applied to the reference string stream
  // and to the trace stream.
  std::function<void(std::ostream&)> set;
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }
class TraceFormatCases : public TraceLine, public testing::WithParamInterface<FormatCase> {};

// Inserts the same values through `insert`, a space after each.
template <class Insert>
void InsertValues(Insert insert) {
  // Chosen around the edges of six significant digits. For example, 9.9999949 shows as 9.99999 but
  // 9.9999951 as 10, 999999.5 rounds up into 1e+06, 0.0001 stays in fixed form and 0.00001 becomes
  // 1e-05. Signed zeros, subnormals, infinities and both signs of NaN follow, where a hand-written
  // formatter could easily differ from the library.
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            -1.5,
                            0.25,
                            100000.0,
                            1e6,
                            123456.0,
                            1234567.0,
                            0.0001,
                            0.00001,
                            0.000123456,
                            1.0 / 3,
                            2.0 / 3,
                            -123.456789,
                            9.9999949,
                            9.9999951,
                            999999.5,
                            1e100,
                            -2.5e-300,
                            1.7976931348623157e308,
                            4.9e-324,
                            2.2250738585072014e-308 / 3,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN()};
  for (double d : doubles) insert(d);
  insert(1.1f), insert(-3.4028235e38f), insert(1e-45f);
  // A long double goes its own way: where it is wider than double, -1e4000L would turn into
  // infinity if it were narrowed first.
  insert(1.25L), insert(-1e4000L), insert(std::numeric_limits<long double>::quiet_NaN());
  insert(0), insert(-1), insert(1234567), insert(std::numeric_limits<int>::min());
  insert(std::numeric_limits<long long>::min()), insert(std::numeric_limits<unsigned long long>::max());
  // Short types matter in hex and octal, where a negative short is shown in its own width: -32768
  // is 8000 in hex and not ffff8000.
  insert(static_cast<short>(-32768)), insert(static_cast<unsigned short>(65535)), insert(4000000000u);
  insert(std::numeric_limits<long>::max());
  insert('c'), insert("text"), insert(std::string("string")), insert(std::string_view("view"));
  // The three character types are written as characters and not as numbers, and a bool follows
  // boolalpha.
  insert(true), insert(static_cast<unsigned char>('u')), insert(static_cast<signed char>('s'));
}

TEST_P(TraceFormatCases, WritesWhatAStandardStreamWrites) {
  std::ostringstream expected;
  GetParam().set(expected);
  // The parameter is taken by value, so "text" arrives as const char* on both sides and the same
  // overloads are picked for the reference as for the trace.
  InsertValues([&](auto value) { expected << value << ' '; });
  Bus bus;
  GetParam().set(bus.info);
  InsertValues([&](auto value) { bus.info << value << ' '; });
  bus.info << '\n';
  EXPECT_EQ(written(), kStamp0 + kAlphaInfo + expected.str() + "\n");
}

// A setting is made once and then holds for the whole list of values. The reference text comes
// from the standard library at run time, so a row needs no expected output, and a new format is
// covered by adding its setter.
const FormatCase kFormatCases[] = {
    {"Default", [](std::ostream&) {}},
    {"PrecisionZero", [](std::ostream& o) { o.precision(0); }},
    {"PrecisionOne", [](std::ostream& o) { o.precision(1); }},
    {"PrecisionThree", [](std::ostream& o) { o.precision(3); }},
    {"PrecisionSeventeen", [](std::ostream& o) { o.precision(17); }},
    {"Fixed", [](std::ostream& o) { o << std::fixed; }},
    {"Scientific", [](std::ostream& o) { o << std::scientific << std::uppercase; }},
    {"HexFloat", [](std::ostream& o) { o << std::hexfloat; }},
    {"ShowPointAndSign", [](std::ostream& o) { o << std::showpoint << std::showpos; }},
    {"HexIntegers", [](std::ostream& o) { o << std::hex << std::showbase; }},
    {"Octal", [](std::ostream& o) { o << std::oct; }},
    {"BoolAlpha", [](std::ostream& o) { o << std::boolalpha; }},
    {"WidthOnEveryValue",
     [](std::ostream& o) {
       o.setf(std::ios::left, std::ios::adjustfield);
       o.fill('_');
     }},
    {"GroupingLocale", [](std::ostream& o) { o.imbue(std::locale(std::locale::classic(), new GroupedWithComma)); }},
    {"ClassicLocaleAgain",
     [](std::ostream& o) {
       // The locale takes ownership of the facet made with new, so nothing deletes it here. Going
       // back to the classic locale must end the grouping again; a stream that had noted "grouping
       // is on" at the first imbue and kept the note would fail this row.
       o.imbue(std::locale(std::locale::classic(), new GroupedWithComma));
       o.imbue(std::locale::classic());
     }},
};
INSTANTIATE_TEST_SUITE_P(Format, TraceFormatCases, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(TraceLine, FloatingPointMatchesAcrossMagnitudesAndDigitCounts) {
  // Short decimal forms of every length around the six digits shown, at
  // every magnitude around the switch between fixed and scientific form,
  // and arbitrary bit patterns.
  std::vector<double> values;
  // A fixed start value makes the sequence the same on each run, so a mismatch can be reproduced.
  // The multiplication in next relies on unsigned arithmetic wrapping around at 64 bits.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
  for (int exponent = -12; exponent <= 12; ++exponent) {
    for (std::uint64_t digits : {1ull, 9ull, 12ull, 999'999ull, 123'456ull, 100'000ull, 1'234'567ull, 9'999'995ull,
                                 9'999'994ull, 99'999'950ull}) {
      // The shift by 5 turns a six-digit number at exponent 0 into one digit before the point:
      // 123456 becomes 1.23456, and at exponent 5 it is 123456 again. Rounding inside pow does no
      // harm, as both streams receive the same double.
      const double value = static_cast<double>(digits) * std::pow(10.0, exponent - 5);
      values.push_back(value);
      values.push_back(-value);
    }
  }
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t bits = next();
    double value;
    // Copying the bytes is the defined way to view an integer's bits as a double. The result may
    // be a NaN, an infinity or a subnormal, and both sides have to agree on those too.
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
    // Thousandths from 0 to 999.999, the plain decimal numbers that random bit patterns almost
    // never hit.
    values.push_back(static_cast<double>(next() % 1'000'000) / 1000.0);
  }
  std::ostringstream expected;
  Bus bus;
  for (double value : values) {
    expected << value << ' ';
    bus.info << value << ' ';
  }
  // No newline was written, so the 4500 values stand on one line behind one head.
  EXPECT_EQ(written(), kStamp0 + kAlphaInfo + expected.str());
}

TEST_F(TraceLine, WidthAppliesToTheNextValueOnly) {
  std::ostringstream expected;
  Bus bus;
  // A width is used up by the insertion after it: 42 is padded to six characters and 7 follows
  // unpadded. The whole line reads "    427  0.5  abc".
  expected << std::setw(6) << 42 << 7 << std::setw(5) << 0.5 << std::setw(4) << "ab" << 'c' << '\n';
  bus.info << std::setw(6) << 42 << 7 << std::setw(5) << 0.5 << std::setw(4) << "ab" << 'c' << '\n';
  EXPECT_EQ(written(), kStamp0 + kAlphaInfo + expected.str());
}

TEST_F(TraceLine, NumbersOnAStreamInFailedStateAreNotWritten) {
  Bus bus;
  bus.info << 1 << ' ';
  bus.info.setstate(std::ios::failbit);
  // With failbit set, the integer, the floating-point number and the text all have to be dropped.
  // Numbers need the check as much as text does, because the trace formats them itself in the
  // default format.
  bus.info << 2 << 2.5 << "x";
  bus.info.clear();
  // The dropped values left the line open, so 3 continues it and no second head appears.
  bus.info << 3 << '\n';
  const char* nothing = nullptr;
  bus.info << nothing;  // a null text puts the stream in bad state, as on any stream
  EXPECT_TRUE(bus.info.bad());
  EXPECT_EQ(written(), kStamp0 + kAlphaInfo + "1 3\n");
}

TEST_F(TraceLine, TiedStreamIsFlushedBeforeEachValue) {
  // The standard insertion flushes the tied stream first; so must the trace.
  CaptureBuffer tiedBuffer;
  // The buffer and the tied stream are declared before the Bus and so outlive it; the trace stream
  // holds a pointer to the tied stream until it is destroyed.
  std::ostream tied(&tiedBuffer);
  Bus bus;
  bus.info.tie(&tied);
  bus.info << 1 << "a" << 2.5 << '\n';
  // One flush for each of the four insertions 1, "a", 2.5 and the newline.
  EXPECT_EQ(tiedBuffer.syncs, 4);
  EXPECT_EQ(written(), kStamp0 + kAlphaInfo + "1a2.5\n");
}

TEST_F(TraceLine, UnitBufFlushesAfterEachValue) {
  Bus bus;
  bus.info << std::unitbuf << 1 << "a" << '\n';
  // Three values give three flushes; inserting the manipulator adds none of its own.
  EXPECT_EQ(capture.syncs, 3);
}

// The trace head and the printer of an instant share one text of a second,
// and one rule for what cannot be shown as a four-digit date.
struct LocalTimeCase {
  const char* name;
  std::int64_t seconds;
  bool conversionFails;
  std::string head;     // fixed width, '@'
  std::string printed;  // any width, ' '
};
void PrintTo(const LocalTimeCase& c, std::ostream* out) { *out << c.name; }
class LocalTimeCases : public TraceLine, public testing::WithParamInterface<LocalTimeCase> {};

// The first two texts after the flag differ in more than '@' and space: the head must keep 19
// characters, so year 10000 becomes the template there, while the printer may grow by a digit.
// Years below 1000 give the template in both.
const LocalTimeCase kLocalTimeCases[] = {
    {"FourDigitYear", 1683200039, false, "2023-05-04@17:03:59", "2023-05-04 17:03:59"},
    {"FirstFourDigitYear", -30'610'224'000, false, "1000-01-01@05:30:00", "1000-01-01 05:30:00"},
    {"ThreeDigitYear", -30'628'670'400, false, "YYYY-MM-DD@hh:mm:ss", "YYYY-MM-DD hh:mm:ss"},
    // As long as a four-digit year, and still no date of this form.
    {"NegativeThreeDigitYear", -65'309'889'600, false, "YYYY-MM-DD@hh:mm:ss", "YYYY-MM-DD hh:mm:ss"},
    {"FiveDigitYearDoesNotFitTheHead", 253402300800, false, "YYYY-MM-DD@hh:mm:ss", "10000-01-01 05:30:00"},
    // Beyond what the platform's calendar can hold.
    {"SecondBeyondTheCalendar", std::numeric_limits<std::int64_t>::max(), false, "YYYY-MM-DD@hh:mm:ss",
     "YYYY-MM-DD hh:mm:ss"},
    {"ConversionFails", 1683200039, true, "YYYY-MM-DD@hh:mm:ss", "YYYY-MM-DD hh:mm:ss"},
};

TEST_P(LocalTimeCases, HeadAndPrinterAgree) {
  const LocalTimeCase& c = GetParam();
  // Set in both directions, so a row does not depend on the one that ran before it.
  ZELHostTesting::SetLocalTimeFailing(c.conversionFails);
  char text[FLPMLogLocalTime::capacity];
  // format fills the buffer and returns the length, without a terminating zero being relied on.
  // The string is constructed after its arguments are evaluated, so it reads the buffer when the
  // text is already in place.
  EXPECT_EQ(std::string(text, FLPMLogLocalTime::format(c.seconds, '@', text, true)), c.head);
  EXPECT_EQ(std::string(text, FLPMLogLocalTime::format(c.seconds, ' ', text, false)), c.printed);
  // Beyond about 922 thousand million seconds the product with kTicksPerSecond would overflow 64
  // bits. The row with the largest second therefore ends after the two direct calls; the other
  // rows fit and go on through the printer and a real trace line.
  if (c.seconds > std::numeric_limits<std::int64_t>::max() / kTicksPerSecond) return;
  std::ostringstream printed;
  printed << mat::clock::WallTimePoint(c.seconds * kTicksPerSecond);
  EXPECT_EQ(printed.str(), c.printed);
  scriptClock({c.seconds * kTicksPerSecond});
  Bus bus;
  bus.info << "x\n";
  EXPECT_EQ(written(), "[" + c.head + "]" + kAlphaInfo + "x\n");
}
INSTANTIATE_TEST_SUITE_P(LocalTime, LocalTimeCases, testing::ValuesIn(kLocalTimeCases),
                         [](const testing::TestParamInfo<LocalTimeCase>& info) {
                           return std::string(info.param.name);
                         });

// A guard is made from its name like any value, but never copied: a copy
// would take the indentation down twice.
static_assert(std::is_convertible_v<const char*, mat_undo::IndentScopeGuard>);
// Each guard takes its unit off again when it is destroyed, so one unit added has to be matched by
// exactly one object.
static_assert(!std::is_copy_constructible_v<mat_undo::IndentScopeGuard>);
static_assert(!std::is_copy_assignable_v<mat_undo::IndentScopeGuard>);

TEST(TraceGuard, IsInitialisedFromItsName) {
  // The counter belongs to the library's own stream in this process, so the test measures against
  // its present value and does not assume 0.
  const std::uint32_t before = FLPMLogAccess::buffer(mat_undo::info).indent;
  {
    // Written with "=" on purpose: this compiles only with a constructor that is not explicit, and
    // it makes the guard in place without needing a copy.
    mat_undo::IndentScopeGuard guard = "Load";
    EXPECT_EQ(FLPMLogAccess::buffer(mat_undo::info).indent, before + 1);
  }
  EXPECT_EQ(FLPMLogAccess::buffer(mat_undo::info).indent, before);
}

// ---------------------------------------------------------------------------
// The library's own streams, in a fresh process per environment.

struct ProbeResult {
  std::string out;  // standard output
  std::string err;  // the probe's reports
  // Stays at -1 when the program could not be started, which no successful run reports.
  int exitCode = -1;
};

// Reads in binary so that newlines arrive as stored. A file that is missing gives an empty string
// just like an empty one, so a test that cares about the difference has to ask for the file's
// existence as well.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Environment entries whose value holds "{dir}" get the case's own folder.
using Environment = std::map<std::string, std::string>;

class TraceProbe : public testing::Test {
 protected:
  std::string inDir(const std::string& text) const {
    std::string out = text;
    // Replaces each occurrence of the five characters "{dir}", searching again from the front
    // after every replacement. The loop ends because the folder's path does not itself hold that
    // mark.
    for (std::size_t at; (at = out.find("{dir}")) != std::string::npos;) out.replace(at, 5, dir.string());
    return out;
  }

  // Builds the probe's whole environment from the map, runs the operations in order and returns
  // what was written. It records a failure itself for a start that fails, a timeout or an exit
  // code other than 0, so callers compare the contents only.
  ProbeResult run(const Environment& environment, const std::vector<std::string>& operations) {
    std::vector<std::string> env;
    // A case may bring its own TZ, as the zone cases do. A second entry with the same name would
    // leave it open which of them the process sees.
    if (!environment.count("TZ")) env.push_back(std::string("TZ=") + kZone);
    for (const auto& [name, value] : environment) env.push_back(name + "=" + inDir(value));
    // The sanitizer settings of the run, whatever the case.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      // Nothing else is taken over from this process, so a ZELMatTrace variable set in the
      // developer's shell cannot change a result.
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // The clock operation comes first, so the ones after it run at kT0 and their lines carry
    // kStamp0.
    std::vector<std::string> args = {ZELMAT_TRACE_PROBE, "clock=" + std::to_string(kT0)};
    for (const std::string& op : operations) args.push_back(inDir(op));

    const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
    const zelmat::test::SpawnResult ended = zelmat::test::SpawnProgram(args, env, outPath, errPath);
    ProbeResult result;
    // Returns before the output files are read, as there may be none; the result keeps its empty
    // texts and the exit code -1.
    if (!ended.started) {
      ADD_FAILURE() << "cannot start " << args[0];
      return result;
    }
    // A probe that hangs (an open that waits for ever) fails its case
    // instead of holding up the suite.
    if (ended.timedOut) ADD_FAILURE() << "the probe did not end within 30 s";
    result.exitCode = ended.exitCode;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    // Both files are removed so that a second run in the same test starts without them and the
    // folder holds just what the case itself made.
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result;
  }

  const zelmat::test::TempFolder folder{"zelmat-trace"};
  // Initialised from folder and therefore declared after it, since members are set up in the order
  // of their declaration.
  const std::filesystem::path dir = folder.path();
};

// One finished line as the probe writes it at kT0; an indented line passes its spaces as part of
// the text.
std::string line(const std::string& prefix, const std::string& text) { return kStamp0 + prefix + text + "\n"; }

// What "all=x" writes with the given "enabled" report: one line per enabled
// stream, in construction order.
std::string allLines(const std::string& mask) {
  std::string out;
  std::size_t stream = 0;
  for (char flag : mask) {
    // Blanks merely group the flags by channel and take no stream number. A '0' does, so stream
    // stays in step with kPrefixes: in "0000 0111" the first '1' is flag number 5, which is
    // "[INFO---][MAT_CACHE] : ".
    if (flag == ' ') continue;
    if (flag == '1') out += line(kPrefixes[stream], "x");
    ++stream;
  }
  return out;
}

const std::string kNone = "0000 0000 0000 0000 0000 0000 0000 0000 0000";
const std::string kAll = "1111 1111 1111 1111 1111 1111 1111 1111 1111";

struct SwitchCase {
  const char* name;
  Environment environment;
  std::string mask;                      // the nine channels' flags, verbose to error
  // The default lets the rows without preparatory operations end at the mask.
  std::vector<std::string> before = {};  // operations before the report
};
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

class TraceSwitchCases : public TraceProbe, public testing::WithParamInterface<SwitchCase> {};

// The rules behind the masks: the list is split at whitespace and nowhere else, and a token counts
// as a whole and without regard to case. ALL or 1 turns on all channels, and an unknown token is
// passed over without spoiling its neighbours. The level is compared exactly; one that is not
// recognised leaves all four levels on, and a level without a channel turns nothing on.
const SwitchCase kSwitchCases[] = {
    {"NothingSet", {}, kNone},
    {"EmptyList", {{"ZELMatTrace", ""}}, kNone},
    {"AllLowerCase", {{"ZELMatTrace", "all"}}, kAll},
    {"AllUpperCase", {{"ZELMatTrace", "ALL"}}, kAll},
    {"AllMixedCase", {{"ZELMatTrace", "aLl"}}, kAll},
    {"One", {{"ZELMatTrace", "1"}}, kAll},
    {"OneAfterAnotherToken", {{"ZELMatTrace", "nothing 1"}}, kAll},
    {"ZeroOne", {{"ZELMatTrace", "01"}}, kNone},
    {"True", {{"ZELMatTrace", "true"}}, kNone},
    {"Star", {{"ZELMatTrace", "*"}}, kNone},
    {"AllWithSuffix", {{"ZELMatTrace", "ALLx"}}, kNone},
    {"TabAndSpacesMixedCase",
     {{"ZELMatTrace", "  MAT_Undo\tmat_visu  "}},
     "1111 0000 0000 0000 0000 1111 0000 0000 0000"},
    {"EveryWhitespaceSeparates",
     {{"ZELMatTrace", "\nmat_cache\vmat_fbdi\fmat_model\rmat_command\n"}},
     "0000 1111 0000 1111 0000 0000 0000 1111 1111"},
    {"CommaJoined", {{"ZELMatTrace", "mat_undo,mat_cache"}}, kNone},
    {"SemicolonJoined", {{"ZELMatTrace", "mat_undo;mat_cache"}}, kNone},
    {"NameTooShortOrTooLong", {{"ZELMatTrace", "mat_und mat_cachex mat_"}}, kNone},
    {"LevelVerbose",
     {{"ZELMatTrace", "mat_cache"}, {"ZELMatTrace_lvl", "Verbose"}},
     "0000 1111 0000 0000 0000 0000 0000 0000 0000"},
    {"LevelInfo",
     {{"ZELMatTrace", "mat_cache"}, {"ZELMatTrace_lvl", "Info"}},
     "0000 0111 0000 0000 0000 0000 0000 0000 0000"},
    {"LevelWarning",
     {{"ZELMatTrace", "mat_cache"}, {"ZELMatTrace_lvl", "Warning"}},
     "0000 0011 0000 0000 0000 0000 0000 0000 0000"},
    {"LevelError",
     {{"ZELMatTrace", "mat_cache mat_command"}, {"ZELMatTrace_lvl", "Error"}},
     "0000 0001 0000 0000 0000 0000 0000 0000 0001"},
    {"LevelLowerCase",
     {{"ZELMatTrace", "mat_cache"}, {"ZELMatTrace_lvl", "warning"}},
     "0000 1111 0000 0000 0000 0000 0000 0000 0000"},
    {"LevelUpperCase",
     {{"ZELMatTrace", "mat_cache"}, {"ZELMatTrace_lvl", "WARNING"}},
     "0000 1111 0000 0000 0000 0000 0000 0000 0000"},
    {"LevelLeadingSpace",
     {{"ZELMatTrace", "mat_cache"}, {"ZELMatTrace_lvl", " Warning"}},
     "0000 1111 0000 0000 0000 0000 0000 0000 0000"},
    {"LevelNumber",
     {{"ZELMatTrace", "mat_cache"}, {"ZELMatTrace_lvl", "2"}},
     "0000 1111 0000 0000 0000 0000 0000 0000 0000"},
    {"LevelWithoutChannel", {{"ZELMatTrace_lvl", "Error"}}, kNone},
    {"ChangesAfterLoadingHaveNoEffect",
     {{"ZELMatTrace", "mat_undo"}},
     "1111 0000 0000 0000 0000 0000 0000 0000 0000",
     {"setenv:ZELMatTrace=ALL", "setenv:ZELMatTrace_lvl=Error", "setenv:ZELMatTrace_out={dir}/late.trace"}},
};

TEST_P(TraceSwitchCases, EnablesTheNamedChannelsFromTheLevelUp) {
  const SwitchCase& c = GetParam();
  std::vector<std::string> operations = c.before;
  // The report follows the preparatory operations, so it would show a change they had made. The
  // flags and the lines really written are then checked against the same mask.
  operations.push_back("enabled");
  operations.push_back("all=x");
  const ProbeResult result = run(c.environment, operations);
  EXPECT_EQ(result.err, "enabled " + c.mask + "\n");
  EXPECT_EQ(result.out, allLines(c.mask));
  // One row sets ZELMatTrace_out after loading; the file it names must not appear. For the other
  // rows this holds trivially.
  EXPECT_FALSE(std::filesystem::exists(dir / "late.trace"));
}
INSTANTIATE_TEST_SUITE_P(Switch, TraceSwitchCases, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

struct ZoneCase {
  const char* name;
  std::string zone;
  std::string stamp;
};
void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name; }
class TraceZoneCases : public TraceProbe, public testing::WithParamInterface<ZoneCase> {};

// The last row is the one with a daylight saving rule: 4 May lies between its March and November
// changes, so the offset is four hours and 11:33:59 UTC becomes 07:33:59. The named zone needs the
// system's zone database.
const ZoneCase kZoneCases[] = {
    {"Utc", "UTC0", "[2023-05-04@11:33:59]"},
    {"PosixHalfHourAhead", "XYZ-5:30", "[2023-05-04@17:03:59]"},
    {"NamedZone", "Asia/Kolkata", "[2023-05-04@17:03:59]"},
    {"DaylightSavingBehind", "EST5EDT,M3.2.0,M11.1.0", "[2023-05-04@07:33:59]"},
};

TEST_P(TraceZoneCases, StampsInTheProcesssLocalTime) {
  const ProbeResult result = run({{"ZELMatTrace", "mat_undo"}, {"TZ", GetParam().zone}}, {"write:mat_undo.info=x\n"});
  EXPECT_EQ(result.out, GetParam().stamp + "[INFO---][MAT_UNDO] : x\n");
}
INSTANTIATE_TEST_SUITE_P(Zone, TraceZoneCases, testing::ValuesIn(kZoneCases),
                         [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST_F(TraceProbe, EmptyOutputVariableMeansStandardOutput) {
  const ProbeResult result = run({{"ZELMatTrace", "mat_xpdm"}, {"ZELMatTrace_out", ""}}, {"write:mat_xpdm.error=x\n"});
  EXPECT_EQ(result.out, line("[ERROR--][MAT_XPDM] : ", "x"));
}

TEST_F(TraceProbe, NamedFileIsEmptiedAtLoadingEvenWithNoChannelOn) {
  for (bool existed : {true, false}) {
    const auto file = dir / "trace.log";
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before the probe starts.
    if (existed) std::ofstream(file) << "old content\n";
    const ProbeResult result = run({{"ZELMatTrace_out", "{dir}/trace.log"}}, {"all=x"});
    EXPECT_EQ(result.out, "");
    ASSERT_TRUE(std::filesystem::exists(file)) << "existed before: " << existed;
    EXPECT_EQ(readFile(file), "") << "existed before: " << existed;
    // Makes the second pass begin without the file, so that it tests creation where the first
    // tested emptying.
    std::filesystem::remove(file);
  }
}

TEST_F(TraceProbe, TwoChannelsShareTheFileInWriteOrder) {
  // The four writes come from four different streams, and the file must hold them in the order of
  // the calls and not sorted by stream or channel.
  const ProbeResult result = run({{"ZELMatTrace", "mat_visu mat_undo"}, {"ZELMatTrace_out", "{dir}/trace.log"}},
                                 {"write:mat_visu.info=one\n", "write:mat_undo.error=two\n",
                                  "write:mat_visu.warning=three\n", "write:mat_undo.verbose=left open"});
  EXPECT_EQ(result.out, "");
  // Binary: each newline is the one byte 10; the open line at the end is
  // still flushed into the file when the library unloads.
  EXPECT_EQ(readFile(dir / "trace.log"), line("[INFO---][MAT_VISU] : ", "one") + line("[ERROR--][MAT_UNDO] : ", "two") +
                                             line("[WARNING][MAT_VISU] : ", "three") + kStamp0 +
                                             "[VERBOSE][MAT_UNDO] : left open");
}

// Into the trace file a thread's unfinished lines wait in the thread until
// they end. None of that shows in the file: lines longer than the thread
// keeps, a flush in the middle of a line, and a thread still writing when the
// process ends all leave the bytes that every character handed on at once
// would leave.
TEST_F(TraceProbe, TraceFileGetsEveryLineWhateverItsSizeAndWhereverItEnds) {
  // Three parts of 3000 characters form one line of 9000, written by three operations and ended by
  // the last.
  const std::string a(3000, 'a'), b(3000, 'b'), c(3000, 'c');
  const std::string cacheInfo = "[INFO---][MAT_CACHE] : ";
  // The stamp has 21 characters and the prefix 23, so a head is 44 bytes. That gives the sizes
  // expected below: 0 while the line waits, 49 after the flush of "begun", and 57 with ", ended"
  // and its newline.
  const std::string headSize = std::to_string(kStamp0.size() + cacheInfo.size());
  struct Case {
    const char* name;
    std::vector<std::string> operations;
    std::string file;
    std::string err;
  };
  const Case cases[] = {
      {"LongerThanAThreadKeeps",
       {"write:mat_cache.info=" + a, "write:mat_cache.info=" + b, "write:mat_cache.info=" + c + "\n",
        "write:mat_cache.info=after\n"},
       line(cacheInfo, a + b + c) + line(cacheInfo, "after"),
       ""},
      {"FlushedInsideALine",
       {"write:mat_cache.info=begun", "filesize", "flush:mat_cache.info", "filesize", "write:mat_cache.info=, ended",
        "endl:mat_cache.info", "filesize"},
       line(cacheInfo, "begun, ended"),
       "filesize 0\nfilesize " + std::to_string(std::stoul(headSize) + 5) + "\nfilesize " +
           std::to_string(std::stoul(headSize) + 13) + "\n"},
      {"AThreadStillWritingAtTheEnd",
       {"write:mat_cache.info=main", "thread:mat_cache.warning=worker"},
       line(cacheInfo, "main") + kStamp0 + "[WARNING][MAT_CACHE] : worker",
       ""},
      // The worker's line is held back behind the flushed open line of the
      // main thread, and its thread never ends it.
      {"AThreadStillHeldBackAtTheEnd",
       {"write:mat_cache.info=main", "flush:mat_cache.info", "thread:mat_cache.warning=worker"},
       line(cacheInfo, "main") + kStamp0 + "[WARNING][MAT_CACHE] : worker",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is a new process that empties trace.log while loading, so the cases can use the
    // same file name one after another.
    const ProbeResult result =
        run({{"ZELMatTrace", "mat_cache"}, {"ZELMatTrace_out", "{dir}/trace.log"}}, c.operations);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    // Compared as a plain truth value so that a failure shows the first 200 characters instead of
    // two texts of several thousand.
    EXPECT_TRUE(readFile(dir / "trace.log") == c.file) << readFile(dir / "trace.log").substr(0, 200);
  }
}

TEST_F(TraceProbe, BaseStreamWritesEvenWhenNoChannelIsOn) {
  // With no channel on, the raw operation is what gets through, since it writes by way of the base
  // stream. The destination, standard output here and the file below, is therefore set up whether
  // or not a channel is enabled.
  const ProbeResult toStdout = run({}, {"raw:mat_cache.info=hello\n"});
  EXPECT_EQ(toStdout.out, line("[INFO---][MAT_CACHE] : ", "hello"));

  const ProbeResult toFile = run({{"ZELMatTrace_out", "{dir}/trace.log"}}, {"raw:mat_model.warning=hello\n"});
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(readFile(dir / "trace.log"), line("[WARNING][MAT_MODEL] : ", "hello"));
}

TEST_F(TraceProbe, DisabledStreamNeverFormatsTheValue) {
  const ProbeResult result =
      run({{"ZELMatTrace", "mat_fbdi"}, {"ZELMatTrace_lvl", "Info"}},
          {"record:mat_fbdi.verbose", "record:mat_undo.error", "record:mat_fbdi.info", "clockreads"});
  // The count is 0 after the stream below the level and after the channel not named, and 1 after
  // the enabled one. The single clock read belongs to that one line.
  EXPECT_EQ(result.err, "formatted 0\nformatted 0\nformatted 1\nclockreads 1\n");
  EXPECT_EQ(result.out, kStamp0 + "[INFO---][MAT_FBDI] : counted");
}

// What standard output gets when no channel load can open the trace file.
std::string nineOpenErrors(const std::string& path) {
  std::string out;
  // The settings are loaded once per channel, and each load tries the file and reports for itself,
  // so the same line appears nine times.
  for (int channel = 0; channel < 9; ++channel)
    out += "Error initializing FLPLog, invalid output file : " + path + "\n";
  return out;
}

TEST_F(TraceProbe, UnopenableFileIsReportedPerChannelAndSilencesAll) {
  // Spelled the way inDir replaces "{dir}", because the message repeats the variable's text
  // character for character.
  const std::string nineErrors = nineOpenErrors(dir.string() + "/missing/t.log");

  const ProbeResult on = run({{"ZELMatTrace", "ALL"}, {"ZELMatTrace_out", "{dir}/missing/t.log"}},
                             {"state:mat_undo.info", "write:mat_undo.info=a", "state:mat_undo.info", "all=x",
                              "state:mat_command.error", "state:mat_command.verbose"});
  EXPECT_EQ(on.out, nineErrors);
  // A stream is still good after the failed loading and turns bad with its first write. The last
  // two were written to by "all=x", which is why they are bad although no operation names them
  // before.
  EXPECT_EQ(on.err,
            "state mat_undo.info good\nstate mat_undo.info bad\nstate mat_command.error bad\n"
            "state mat_command.verbose bad\n");
  // The missing folder is not created on the way to the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  // The file is tried while loading even when no channel is on.
  const ProbeResult off = run({{"ZELMatTrace_out", "{dir}/missing/t.log"}}, {"raw:mat_cache.info=x\n"});
  EXPECT_EQ(off.out, nineErrors);
}

TEST_F(TraceProbe, NamedPipeIsAnOutputOnlyWhileItHasAReader) {
  const std::string pipe = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  // Nobody reads: the pipe cannot be opened, and loading does not wait for a reader.
  const ProbeResult alone =
      run({{"ZELMatTrace", "mat_undo"}, {"ZELMatTrace_out", pipe}}, {"write:mat_undo.info=a", "state:mat_undo.info"});
  EXPECT_EQ(alone.out, nineOpenErrors(pipe));
  EXPECT_EQ(alone.err, "state mat_undo.info bad\n");

  // A reader that lets the pipe fill up before it drains it: the probe's
  // writes wait for it, and every byte arrives.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // A thousand characters more than the pipe can hold, so the probe cannot finish writing until
  // somebody reads.
  const std::string text(std::size_t(capacity) + 1000, 'x');
  std::string received;
  std::thread drain([&] {
    // Shorter than the 30 s allowed for the probe, so this thread comes to an end, and can be
    // joined, even if nothing ever arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    // Full, or no longer filling: the writer waits.
    for (int queued = 0, before = -1, still = 0; ::ioctl(reader, FIONREAD, &queued) == 0 && queued < capacity &&
                                                 still < 50 && std::chrono::steady_clock::now() < deadline;
         before = queued) {
      // Counts checks in a row that found the same amount waiting; 50 of them at 2 ms are about a
      // tenth of a second. An empty pipe does not count, as that means the probe has not begun to
      // write.
      still = queued > 0 && queued == before ? still + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t got = ::read(reader, chunk, sizeof chunk);
      if (got > 0) received.append(chunk, std::size_t(got));
      // On a pipe without a writer read returns 0, which is also the case before the probe has
      // opened it. Only after some bytes have arrived does 0 mean the end. A negative result is
      // mostly an empty pipe with the writer still there, and the loop tries again.
      if (got == 0 && !received.empty()) break;  // the writer has gone
      if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Blocks this thread until the probe ends, which is why the reading has to happen on another
  // one.
  const ProbeResult read = run({{"ZELMatTrace", "mat_undo"}, {"ZELMatTrace_out", pipe}},
                               {"write:mat_undo.info=" + text + "\n", "write:mat_undo.error=end\n"});
  // The thread uses reader and received, so it has to be finished before the descriptor is closed
  // and the text is looked at.
  drain.join();
  ::close(reader);
  EXPECT_EQ(read.out, "");
  EXPECT_EQ(read.err, "");
  const std::string expected = line("[INFO---][MAT_UNDO] : ", text) + line("[ERROR--][MAT_UNDO] : ", "end");
  // The length is checked on its own because it is short to print; the contents follow as a truth
  // value, which keeps the long text out of a failure message.
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST_F(TraceProbe, StaticStreamsOfAnotherEnumerationKeepTheirFileToTheEnd) {
  // The probe's own enumeration Bus has static streams made before main.
  const ProbeResult result =
      run({{"Bus", "alpha"}, {"Bus_out", "{dir}/bus.log"}}, {"bus=one", "busendl", "bus=left open"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile(dir / "bus.log"), line("[INFO---][ALPHA] : ", "one") + kStamp0 + "[INFO---][ALPHA] : left open");
}

TEST_F(TraceProbe, FailingTraceFileIsReportedOnceNamingIt) {
  // This device accepts an open and fails writes with "no space left", so loading succeeds and the
  // error comes with the first bytes handed to the system.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const std::string report = "Error writing FLPLog output file : /dev/full (No space left on device)\n";
  // Flushed lines fail at their flush; an open end fails when the library
  // unloads. Either way one report, and the start-up stays silent.
  const ProbeResult flushed = run({{"ZELMatTrace", "mat_undo"}, {"ZELMatTrace_out", "/dev/full"}},
                                  {"write:mat_undo.info=a", "endl:mat_undo.info", "write:mat_undo.error=b",
                                   "endl:mat_undo.error", "state:mat_undo.info"});
  EXPECT_EQ(flushed.out, "");
  EXPECT_EQ(flushed.err, report + "state mat_undo.info bad\n");

  // Two finished lines without a flush: the write, and with it the report, happens at the end of
  // the process.
  const ProbeResult atUnloading =
      run({{"ZELMatTrace", "mat_undo"}, {"ZELMatTrace_out", "/dev/full"}}, {"write:mat_undo.info=a\nb\n"});
  EXPECT_EQ(atUnloading.out, "");
  EXPECT_EQ(atUnloading.err, report);
}

// ---------------------------------------------------------------------------
// Indentation guards

struct GuardCase {
  const char* name;
  Environment environment;
  // A "guard" operation takes a channel, an optional name after '=' and an optional number of
  // trailing new lines after '/'; "unguard" ends the guard opened last.
  std::vector<std::string> operations;
  std::string out;
  // Mostly empty; the rows that ask for the counters with "indent" expect the four values here,
  // from verbose to error.
  std::string err = "";
};
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }
class TraceGuardCases : public TraceProbe, public testing::WithParamInterface<GuardCase> {};

const std::string kApplyV = "[VERBOSE][MAT_APPLY] : ";
const std::string kApplyI = "[INFO---][MAT_APPLY] : ";
const std::string kApplyW = "[WARNING][MAT_APPLY] : ";
const std::string kApplyE = "[ERROR--][MAT_APPLY] : ";
const std::string kUndoI = "[INFO---][MAT_UNDO] : ";

// A named guard writes ">> name" before it indents and "<< name" after it has gone back, so both
// stand one unit further out than the lines between them. These lines go to the info stream and
// vanish with it, while the counters of all four levels move even when the channel is off. In the
// last row info is set to 0 inside the guard; leaving takes the other three from 1 to 0 and must
// not take info below 0, where an unsigned counter would wrap around.
const GuardCase kGuardCases[] = {
    {"NamedGuardBracketsTheScope",
     {{"ZELMatTrace", "mat_apply"}, {"ZELMatTrace_lvl", "Verbose"}},
     {"guard:mat_apply=Load", "write:mat_apply.info=inner\n", "unguard"},
     line(kApplyI, ">> Load") + line(kApplyI, "  inner") + line(kApplyI, "<< Load")},
    {"GuardsNest",
     {{"ZELMatTrace", "mat_apply"}},
     {"guard:mat_apply=Outer", "guard:mat_apply=Inner", "write:mat_apply.info=deep\n", "unguard",
      "write:mat_apply.info=back\n", "unguard", "write:mat_apply.info=out\n"},
     line(kApplyI, ">> Outer") + line(kApplyI, "  >> Inner") + line(kApplyI, "    deep") + line(kApplyI, "  << Inner") +
         line(kApplyI, "  back") + line(kApplyI, "<< Outer") + line(kApplyI, "out")},
    {"EveryLevelIsIndentedOnlyInItsChannel",
     {{"ZELMatTrace", "mat_apply mat_undo"}},
     {"guard:mat_apply", "write:mat_apply.verbose=v\n", "write:mat_apply.warning=w\n", "write:mat_apply.error=e\n",
      "write:mat_undo.info=u\n"},
     line(kApplyV, "  v") + line(kApplyW, "  w") + line(kApplyE, "  e") + line(kUndoI, "u")},
    {"SilentGuardIgnoresTrailingNewLines",
     {{"ZELMatTrace", "mat_apply"}},
     {"guard:mat_apply/3", "write:mat_apply.info=inner\n", "unguard", "write:mat_apply.info=after\n"},
     line(kApplyI, "  inner") + line(kApplyI, "after")},
    {"TrailingNewLinesAreHeadOnlyLines",
     {{"ZELMatTrace", "mat_apply"}},
     {"guard:mat_apply=Load/2", "unguard", "write:mat_apply.info=after\n"},
     line(kApplyI, ">> Load") + line(kApplyI, "<< Load") + line(kApplyI, "") + line(kApplyI, "") +
         line(kApplyI, "after")},
    {"InfoOffStillIndentsWarnings",
     {{"ZELMatTrace", "mat_apply"}, {"ZELMatTrace_lvl", "Warning"}},
     {"guard:mat_apply=Load/2", "write:mat_apply.info=i\n", "write:mat_apply.warning=w\n", "write:mat_apply.error=e\n",
      "unguard", "write:mat_apply.warning=after\n"},
     line(kApplyW, "  w") + line(kApplyE, "  e") + line(kApplyW, "after")},
    {"ChannelOffStillMovesTheCounters",
     {{"ZELMatTrace", "mat_undo"}},
     {"guard:mat_apply=Load", "guard:mat_apply", "indent:mat_apply", "raw:mat_apply.info=x\n", "unguard", "unguard",
      "indent:mat_apply"},
     line(kApplyI, "    x"),
     "indent mat_apply 2 2 2 2\nindent mat_apply 0 0 0 0\n"},
    {"CounterAtZeroStaysAtZero",
     {{"ZELMatTrace", "mat_apply"}},
     {"guard:mat_apply", "zero:mat_apply.info", "unguard", "indent:mat_apply", "write:mat_apply.info=x\n",
      "write:mat_apply.error=y\n"},
     line(kApplyI, "x") + line(kApplyE, "y"),
     "indent mat_apply 0 0 0 0\n"},
};

TEST_P(TraceGuardCases, WritesAndIndents) {
  const GuardCase& c = GetParam();
  // A guard still open at the end of the list would write its closing line later, so the rows with
  // a named guard end it themselves.
  const ProbeResult result = run(c.environment, c.operations);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}
INSTANTIATE_TEST_SUITE_P(Guard, TraceGuardCases, testing::ValuesIn(kGuardCases),
                         [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

}  // namespace
