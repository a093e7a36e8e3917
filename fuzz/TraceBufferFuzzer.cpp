// Fuzz target: trace streams and their line heads.
//
// An input is a program of writes on trace streams: the library's 36 streams
// (switched off here, so only writes through their std::ostream base get
// through, to std::cout, which the target captures) and the eight streams of
// two channels of this target's own (one switched on at level Info, one off),
// each channel writing to a string stream of the target; the one switched on
// is set up as a trace file is, so that its unfinished lines wait in the
// thread until they end or a flush. The program writes
// any bytes by every route (gated insertion of text and of single
// characters, end-of-line and flush manipulators, unformatted writes through
// the base), moves the indentation by the channels' guards (with entry and
// exit lines and trailing empty lines) and by setting a buffer's counter
// directly, and moves the clock.
//
// Afterwards every output must be exactly the bytes that got through the
// gates, each line preceded by its head: the 21-character stamp of the clock
// at the line's first character, the stream's prefix and two spaces per
// indentation unit at that moment. The stamp is checked against a
// calendar computation of its own in UTC. The stream states must stay good.
//
// Clock values cover the years from 1000 to the end of the 64-bit range; a
// year beyond 9999 must give the stamp template "[YYYY-MM-DD@hh:mm:ss]".
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FLPMEnumReflect.h"
#include "FLPMLog.h"
#include "FLPMLogChannelConfig.h"
#include "FLPMLogIndentScope.h"
#include "FLPMLogLevel.h"
#include "ZELHostTesting.h"
#include "ZELMatFuzzCheck.h"
#include "ZELMatTrace.h"
#include "ZELMatChannelStreams.h"

enum class ZELFuzzBus { alpha, mat_command };
template <>
struct FLPMEnumNames<ZELFuzzBus> {
  static constexpr std::string_view typeName = "ZELFuzzBus";
  static constexpr std::array<std::string_view, 2> names = {"alpha", "mat_command"};
};

namespace {

using zelmat::fuzz::quoted;

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 1000-01-01 00:00:00 UTC.
constexpr std::int64_t kFirstTick = -30610224000LL * kTicksPerSecond;

std::int64_t g_now = 0;

// --- the expected stamp ------------------------------------------------------

// Days since 1970-01-01 to the proleptic Gregorian date.
void civilFromDays(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

std::string expectedStamp(std::int64_t ticks) {
  const std::int64_t seconds = ticks / kTicksPerSecond;  // towards zero
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  if (year < 1000 || year > 9999) return "[YYYY-MM-DD@hh:mm:ss]";
  char text[32];
  std::snprintf(text, sizeof text, "[%04lld-%02u-%02u@%02lld:%02lld:%02lld]", static_cast<long long>(year), month, day,
                static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                static_cast<long long>(secondOfDay % 60));
  return text;
}

// --- streams, channels and outputs -----------------------------------------------

// One stream as the program sees it: its routes, its line state and what the
// model expects of it.
struct Stream {
  std::string prefix;
  std::size_t output = 0;  // index into Sinks
  bool enabled = false;
  std::ostream* base = nullptr;
  std::function<void(std::string_view)> insertText;  // the gated operators
  std::function<void(char)> insertChar;
  std::function<void()> insertEndl;
  std::function<void()> insertFlush;
  bool* atLineStart = nullptr;
  std::uint32_t* indent = nullptr;
  // The model's view.
  bool modelAtLineStart = true;
  std::uint32_t modelIndent = 0;
};

template <class Log>
Stream makeStream(Log& log, std::string prefix, std::size_t output) {
  Stream s;
  s.prefix = std::move(prefix);
  s.output = output;
  s.enabled = log.enabled;
  s.base = &static_cast<std::ostream&>(log);
  s.insertText = [&log](std::string_view text) { log << text; };
  s.insertChar = [&log](char c) { log << c; };
  s.insertEndl = [&log] { log << std::endl; };
  s.insertFlush = [&log] { log << std::flush; };
  auto& buffer = FLPMLogAccess::buffer(log);
  s.atLineStart = &buffer.at_line_start;
  s.indent = &buffer.indent;
  return s;
}

struct GuardInfo {
  std::size_t channel = 0;
  bool named = false;
  std::string name;
  std::size_t trailingNewLines = 0;
};

// A live indentation guard of some channel.
struct Guard : GuardInfo {
  virtual ~Guard() = default;
};

template <class LibraryGuard>
struct LibraryGuardHolder : Guard {
  std::unique_ptr<LibraryGuard> guard;
  void open() { guard = std::make_unique<LibraryGuard>(named ? name.c_str() : nullptr, trailingNewLines); }
};

template <ZELFuzzBus C>
struct LocalGuardHolder : Guard {
  using Scope = FLPMLogIndentScope<ZELFuzzBus, C>;
  FLPMLog<ZELFuzzBus, C, Verbose>* verbose;
  FLPMLog<ZELFuzzBus, C, Info>* info;
  FLPMLog<ZELFuzzBus, C, Warning>* warning;
  FLPMLog<ZELFuzzBus, C, Error>* error;
  bool opened = false;
  void open() {
    Scope::enter(named ? name.c_str() : nullptr, *verbose, *info, *warning, *error);
    opened = true;
  }
  ~LocalGuardHolder() override {
    if (opened) Scope::leave(named ? name.c_str() : nullptr, trailingNewLines, *verbose, *info, *warning, *error);
  }
};

struct Channel {
  std::array<std::size_t, 4> streams;  // indices into g_streams, by level
  std::function<std::unique_ptr<Guard>(bool named, std::string name, std::size_t trailingNewLines)> openGuard;
};

// Outputs: 0 is std::cout (the library's streams), 1 and 2 the local channels.
std::array<std::stringbuf, 3> g_sinks;
std::array<std::string, 3> g_expected;
std::ostream g_alphaOut(&g_sinks[1]);
std::ostream g_commandOut(&g_sinks[2]);

std::vector<Stream> g_streams;
std::vector<Channel> g_channels;

// The local channels' configuration, set before their streams exist.
struct LocalConfiguration {
  LocalConfiguration() {
    // The output is recorded twice, as the stream and as its state, as load()
    // does; alpha's output is treated as a trace file.
    FLPMLogChannelConfig<ZELFuzzBus, ZELFuzzBus::alpha>::record = {true, true, Info, &g_alphaOut, &g_alphaOut, true};
    auto& command = FLPMLogChannelConfig<ZELFuzzBus, ZELFuzzBus::mat_command>::record;
    command = {true, false, Verbose, &g_commandOut, &g_commandOut, false};
  }
} g_localConfiguration;

template <ZELFuzzBus C>
using LocalStreams = zelmat::test::ChannelStreams<ZELFuzzBus, C>;
LocalStreams<ZELFuzzBus::alpha> g_alpha;
LocalStreams<ZELFuzzBus::mat_command> g_command;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

const std::array<std::string, 4> kLevelTags = {"[VERBOSE]", "[INFO---]", "[WARNING]", "[ERROR--]"};

template <class V, class I, class W, class E>
void addChannel(std::string_view name, std::size_t output, V& verbose, I& info, W& warning, E& error,
                std::function<std::unique_ptr<Guard>(bool, std::string, std::size_t)> openGuard) {
  Channel channel;
  const std::string tag = "[" + upper(name) + "] : ";
  const std::size_t first = g_streams.size();
  g_streams.push_back(makeStream(verbose, kLevelTags[0] + tag, output));
  g_streams.push_back(makeStream(info, kLevelTags[1] + tag, output));
  g_streams.push_back(makeStream(warning, kLevelTags[2] + tag, output));
  g_streams.push_back(makeStream(error, kLevelTags[3] + tag, output));
  channel.streams = {first, first + 1, first + 2, first + 3};
  channel.openGuard = std::move(openGuard);
  g_channels.push_back(std::move(channel));
}

template <class LibraryGuard>
std::unique_ptr<Guard> openLibraryGuard(std::size_t channel, bool named, std::string name, std::size_t newlines) {
  auto holder = std::make_unique<LibraryGuardHolder<LibraryGuard>>();
  holder->channel = channel;
  holder->named = named;
  holder->name = std::move(name);
  holder->trailingNewLines = newlines;
  holder->open();
  return holder;
}

template <ZELFuzzBus C>
std::unique_ptr<Guard> openLocalGuard(LocalStreams<C>& streams, std::size_t channel, bool named, std::string name,
                                      std::size_t newlines) {
  auto holder = std::make_unique<LocalGuardHolder<C>>();
  holder->channel = channel;
  holder->named = named;
  holder->name = std::move(name);
  holder->trailingNewLines = newlines;
  holder->verbose = &streams.verbose;
  holder->info = &streams.info;
  holder->warning = &streams.warning;
  holder->error = &streams.error;
  holder->open();
  return holder;
}

#define ZELMAT_FUZZ_LIBRARY_CHANNEL(channel)                                                                  \
  do {                                                                                                        \
    const std::size_t index = g_channels.size();                                                              \
    addChannel(#channel, 0, channel::verbose, channel::info, channel::warning, channel::error,                \
               [index](bool named, std::string name, std::size_t newlines) {                                  \
                 return openLibraryGuard<channel::IndentScopeGuard>(index, named, std::move(name), newlines); \
               });                                                                                            \
  } while (0)

void setUpStreams() {
  ZELMAT_FUZZ_LIBRARY_CHANNEL(mat_undo);
  ZELMAT_FUZZ_LIBRARY_CHANNEL(mat_cache);
  ZELMAT_FUZZ_LIBRARY_CHANNEL(mat_apply);
  ZELMAT_FUZZ_LIBRARY_CHANNEL(mat_fbdi);
  ZELMAT_FUZZ_LIBRARY_CHANNEL(mat_xpdm);
  ZELMAT_FUZZ_LIBRARY_CHANNEL(mat_visu);
  ZELMAT_FUZZ_LIBRARY_CHANNEL(mat_browser);
  ZELMAT_FUZZ_LIBRARY_CHANNEL(mat_model);
  ZELMAT_FUZZ_LIBRARY_CHANNEL(mat_command);
  const std::size_t alpha = g_channels.size();
  addChannel("alpha", 1, g_alpha.verbose, g_alpha.info, g_alpha.warning, g_alpha.error,
             [alpha](bool named, std::string name, std::size_t newlines) {
               return openLocalGuard(g_alpha, alpha, named, std::move(name), newlines);
             });
  const std::size_t command = g_channels.size();
  addChannel("mat_command", 2, g_command.verbose, g_command.info, g_command.warning, g_command.error,
             [command](bool named, std::string name, std::size_t newlines) {
               return openLocalGuard(g_command, command, named, std::move(name), newlines);
             });
}

// --- the model ---------------------------------------------------------------------

void modelWrite(Stream& s, std::string_view bytes, bool gated) {
  if (gated && !s.enabled) return;
  std::string& out = g_expected[s.output];
  for (char c : bytes) {
    if (s.modelAtLineStart) {
      out += expectedStamp(g_now);
      out += s.prefix;
      out.append(2 * static_cast<std::size_t>(s.modelIndent), ' ');
    }
    s.modelAtLineStart = c == '\n';
    out += c;
  }
}

void modelEnter(const GuardInfo& guard) {
  const Channel& channel = g_channels[guard.channel];
  if (guard.named) modelWrite(g_streams[channel.streams[Info]], ">> " + guard.name + "\n", true);
  for (std::size_t index : channel.streams) ++g_streams[index].modelIndent;
}

void modelLeave(const GuardInfo& guard) {
  const Channel& channel = g_channels[guard.channel];
  for (std::size_t index : channel.streams)
    if (g_streams[index].modelIndent > 0) --g_streams[index].modelIndent;
  if (!guard.named) return;
  Stream& info = g_streams[channel.streams[Info]];
  modelWrite(info, "<< " + guard.name + "\n", true);
  modelWrite(info, std::string(guard.trailingNewLines, '\n'), true);
}

void closeInnermost(std::vector<std::unique_ptr<Guard>>& guards) {
  const GuardInfo info = *guards.back();
  guards.pop_back();
  modelLeave(info);
}

void compare(const char* when) {
  // What waits in the thread reaches alpha's output at a flush, which
  // changes no byte.
  g_alpha.info << std::flush;
  for (std::size_t i = 0; i < g_sinks.size(); ++i) {
    const std::string got = g_sinks[i].str();
    ZELMAT_FUZZ_CHECK(got == g_expected[i],
                      when << ": output " << i << "\n  got  " << quoted(got) << "\n  want " << quoted(g_expected[i]));
  }
  for (const Stream& s : g_streams) {
    ZELMAT_FUZZ_CHECK(s.base->good(), when << ": " << s.prefix << " stream state " << s.base->rdstate());
    ZELMAT_FUZZ_CHECK(*s.atLineStart == s.modelAtLineStart, when << ": " << s.prefix << " line state");
    ZELMAT_FUZZ_CHECK(*s.indent == s.modelIndent,
                      when << ": " << s.prefix << " indentation " << *s.indent << ", want " << s.modelIndent);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  setUpStreams();
  // The library's streams take part only if they write to standard output, as
  // they do when the trace variables are unset.
  for (const Stream& s : g_streams) {
    if (s.output == 0 && s.enabled) {
      std::fprintf(stderr, "run this target without ZELMatTrace, ZELMatTrace_lvl and ZELMatTrace_out set\n");
      std::exit(1);
    }
  }
  if (FLPMLogChannelConfig<ZELMatTrace, ZELMatTrace::mat_undo>::record.output != &std::cout) {
    std::fprintf(stderr, "run this target without ZELMatTrace_out set\n");
    std::exit(1);
  }
  ZELHostTesting::SetSystemClock([] { return g_now; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::streambuf* const standardOutput = std::cout.rdbuf(&g_sinks[0]);
  for (std::size_t i = 0; i < g_sinks.size(); ++i) {
    g_sinks[i].str(std::string());
    g_expected[i].clear();
  }
  for (Stream& s : g_streams) {
    s.modelAtLineStart = *s.atLineStart;
    s.modelIndent = *s.indent;
  }
  g_now = 1683200039 * kTicksPerSecond;

  std::vector<std::unique_ptr<Guard>> guards;
  for (int step = 0; step < 256 && input.remaining_bytes() > 0; ++step) {
    Stream& s = g_streams[input.ConsumeIntegralInRange<std::size_t>(0, g_streams.size() - 1)];
    switch (input.ConsumeIntegralInRange(0, 9)) {
      case 0: {
        const std::string text = input.ConsumeRandomLengthString(64);
        s.insertText(text);
        modelWrite(s, text, true);
        break;
      }
      case 1: {
        const std::string text = input.ConsumeRandomLengthString(64);
        s.base->write(text.data(), static_cast<std::streamsize>(text.size()));
        modelWrite(s, text, false);
        break;
      }
      case 2: {
        const char c = input.ConsumeIntegral<char>();
        s.insertChar(c);
        modelWrite(s, std::string_view(&c, 1), true);
        break;
      }
      case 3:
        s.insertEndl();
        modelWrite(s, "\n", true);
        break;
      case 4:
        s.insertFlush();
        break;
      case 5:
        *s.base << std::endl;
        modelWrite(s, "\n", false);
        break;
      case 6: {
        const auto units = input.ConsumeIntegralInRange<std::uint32_t>(0, 40);
        *s.indent = units;
        s.modelIndent = units;
        break;
      }
      case 7: {
        const std::size_t channel = input.ConsumeIntegralInRange<std::size_t>(0, g_channels.size() - 1);
        const bool named = input.ConsumeBool();
        const std::size_t newlines = input.ConsumeIntegralInRange<std::size_t>(0, 3);
        // The guard keeps a C string: its name ends at the first NUL.
        const std::string name = input.ConsumeRandomLengthString(24).c_str();
        guards.push_back(g_channels[channel].openGuard(named, name, newlines));
        modelEnter(*guards.back());
        break;
      }
      case 8:
        if (!guards.empty()) closeInnermost(guards);
        break;
      case 9:
        g_now = input.ConsumeIntegralInRange<std::int64_t>(kFirstTick, std::numeric_limits<std::int64_t>::max());
        break;
    }
  }
  compare("after the program");
  while (!guards.empty()) closeInnermost(guards);
  compare("after the guards closed");

  // Leave the indentation at zero for the next input; the line state carries
  // over and is read back then.
  for (Stream& s : g_streams) *s.indent = 0;
  std::cout.rdbuf(standardOutput);
  return 0;
}
