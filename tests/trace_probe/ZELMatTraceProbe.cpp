// zelmat-trace-probe: runs a script of trace operations given as arguments,
// one operation per argument, in order. Trace output goes wherever the
// environment sends it (standard output or the trace file); what the probe
// reports about the streams goes to standard error, one line per report.
//
//   ZELMatTrace=mat_apply zelmat-trace-probe clock=16832000390000000
//       guard:mat_apply=Load write:mat_apply.info=inner$'\n' unguard
//   (one command line)
//
// Operations (S is a stream such as mat_cache.info, C a channel):
//   clock=T1,T2,...   the system clock returns T1, T2, ... (100 ns ticks), then
//                     keeps returning the last value
//   write:S=TEXT      S << TEXT (the gated operator)
//   endl:S, flush:S   S << std::endl, S << std::flush
//   raw:S=TEXT        TEXT through the stream's std::ostream base (no gate)
//   all=TEXT          S << TEXT << std::endl on all 36 streams, in order
//   record:S          S << a value that counts its formatting; reports
//                     "formatted N"
//   guard:C[=NAME][/N] constructs C's IndentScopeGuard(NAME or null, N)
//   unguard           destroys the most recent live guard
//   zero:S            sets S's indentation counter to 0 behind the guards'
//                     back (to check that they never take it below zero)
//   setenv:NAME=VALUE sets an environment variable now (after loading)
//   enabled           reports "enabled " and the nine channels' flags as
//                     groups of four digits, verbose to error
//   state:S           reports "state S good" or "state S bad"
//   indent:C          reports "indent C V I W E", the four counters
//   clockreads        reports "clockreads N", the clock readings so far
//   thread:S=TEXT     a thread of its own writes S << TEXT and then waits
//                     until the process ends (it is still running at exit)
//   filesize          reports "filesize N", the size of the file named in
//                     ZELMatTrace_out as the file system has it now
//   bus=TEXT, busendl  Bus::alpha's info stream << TEXT, << std::endl: a
//                     stream of the probe's own channel enumeration Bus
//                     (variables Bus, Bus_out), made during the probe's
//                     static initialisation like the library's own
// Guards still alive at the end are destroyed, newest first, before exit.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ZELHostTesting.h"
#include "ZELMatTrace.h"

// A channel enumeration of the probe's own, with static streams of its own.
enum class Bus { alpha };
template <>
struct FLPMEnumNames<Bus> {
  static constexpr std::string_view typeName = "Bus";
  static constexpr std::array<std::string_view, 1> names = {"alpha"};
};

namespace {

FLPMLog<Bus, Bus::alpha, Verbose> g_busVerbose;
FLPMLog<Bus, Bus::alpha, Info> g_busInfo;

std::size_t g_formatted = 0;
struct CountedValue {};
std::ostream& operator<<(std::ostream& out, const CountedValue&) {
  ++g_formatted;
  return out << "counted";
}

struct Stream {
  std::string name;  // "mat_cache.info"
  std::ostream* base;
  bool enabled;
  void (*write)(const std::string&);
  void (*endl)();
  void (*flush)();
  void (*record)();
  std::uint32_t& (*indent)();
};

template <auto& Log>
Stream streamOf(std::string name) {
  return Stream{std::move(name),
                &Log,
                Log.enabled,
                [](const std::string& text) { Log << text; },
                [] { Log << std::endl; },
                [] { Log << std::flush; },
                [] { Log << CountedValue{}; },
                []() -> std::uint32_t& { return FLPMLogAccess::buffer(Log).indent; }};
}

struct GuardBase {
  virtual ~GuardBase() = default;
};
template <class Guard>
struct GuardHolder : GuardBase {
  GuardHolder(const char* name, std::size_t trailing) : guard(name, trailing) {}
  Guard guard;
};

struct Channel {
  std::string name;
  std::unique_ptr<GuardBase> (*guard)(const char* name, std::size_t trailing);
};

template <class Guard>
Channel channelOf(std::string name) {
  return Channel{std::move(name), [](const char* guardName, std::size_t trailing) -> std::unique_ptr<GuardBase> {
                   return std::make_unique<GuardHolder<Guard>>(guardName, trailing);
                 }};
}

#define PROBE_STREAMS(c)                                                                                   \
  streamOf<c::verbose>(#c ".verbose"), streamOf<c::info>(#c ".info"), streamOf<c::warning>(#c ".warning"), \
      streamOf<c::error>(#c ".error")

const std::vector<Stream>& streams() {
  static const std::vector<Stream> all = {
      PROBE_STREAMS(mat_undo),    PROBE_STREAMS(mat_cache), PROBE_STREAMS(mat_apply),
      PROBE_STREAMS(mat_fbdi),    PROBE_STREAMS(mat_xpdm),  PROBE_STREAMS(mat_visu),
      PROBE_STREAMS(mat_browser), PROBE_STREAMS(mat_model), PROBE_STREAMS(mat_command),
  };
  return all;
}

const std::vector<Channel>& channels() {
  static const std::vector<Channel> all = {
      channelOf<mat_undo::IndentScopeGuard>("mat_undo"),       channelOf<mat_cache::IndentScopeGuard>("mat_cache"),
      channelOf<mat_apply::IndentScopeGuard>("mat_apply"),     channelOf<mat_fbdi::IndentScopeGuard>("mat_fbdi"),
      channelOf<mat_xpdm::IndentScopeGuard>("mat_xpdm"),       channelOf<mat_visu::IndentScopeGuard>("mat_visu"),
      channelOf<mat_browser::IndentScopeGuard>("mat_browser"), channelOf<mat_model::IndentScopeGuard>("mat_model"),
      channelOf<mat_command::IndentScopeGuard>("mat_command"),
  };
  return all;
}

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "zelmat-trace-probe: " << why << "\n";
  std::exit(2);
}

const Stream& stream(const std::string& name) {
  for (const Stream& s : streams())
    if (s.name == name) return s;
  fail("no stream " + name);
}

std::size_t channelIndex(const std::string& name) {
  for (std::size_t i = 0; i < channels().size(); ++i)
    if (channels()[i].name == name) return i;
  fail("no channel " + name);
}

std::vector<std::int64_t> g_clock;
std::size_t g_clockReads = 0;

void scriptClock(const std::string& values) {
  g_clock.clear();
  std::size_t at = 0;
  while (at <= values.size()) {
    std::size_t end = values.find(',', at);
    if (end == std::string::npos) end = values.size();
    g_clock.push_back(std::stoll(values.substr(at, end - at)));
    at = end + 1;
  }
  ZELHostTesting::SetSystemClock([] {
    const std::int64_t value = g_clock[std::min(g_clockReads, g_clock.size() - 1)];
    ++g_clockReads;
    return value;
  });
}

// "op:TARGET=TEXT" -> TARGET and TEXT; the text may hold anything, '=' too.
std::pair<std::string, std::string> targetAndText(const std::string& rest) {
  const std::size_t eq = rest.find('=');
  if (eq == std::string::npos) return {rest, std::string{}};
  return {rest.substr(0, eq), rest.substr(eq + 1)};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<GuardBase>> guards;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t colon = arg.find(':');
    const std::size_t eq = arg.find('=');
    const std::size_t cut = std::min(colon, eq);
    const std::string op = arg.substr(0, cut);
    const std::string rest = cut == std::string::npos ? std::string{} : arg.substr(cut + 1);
    if (op == "clock") {
      scriptClock(rest);
    } else if (op == "write") {
      auto [target, text] = targetAndText(rest);
      stream(target).write(text);
    } else if (op == "endl") {
      stream(rest).endl();
    } else if (op == "flush") {
      stream(rest).flush();
    } else if (op == "raw") {
      auto [target, text] = targetAndText(rest);
      *stream(target).base << text;
    } else if (op == "all") {
      for (const Stream& s : streams()) {
        s.write(rest);
        s.endl();
      }
    } else if (op == "record") {
      const std::size_t before = g_formatted;
      stream(rest).record();
      std::cerr << "formatted " << g_formatted - before << "\n";
    } else if (op == "guard") {
      // guard:C, guard:C=NAME, guard:C/N, guard:C=NAME/N; the name points
      // into argv, which outlives every guard.
      std::string spec = rest;
      std::size_t trailing = 0;
      const std::size_t slash = spec.rfind('/');
      if (slash != std::string::npos) {
        trailing = std::stoull(spec.substr(slash + 1));
        spec = spec.substr(0, slash);
      }
      const std::size_t nameAt = spec.find('=');
      const char* name = nullptr;
      if (nameAt != std::string::npos) {
        argv[i][cut + 1 + spec.size()] = '\0';  // cut the "/N" off the name in place
        name = argv[i] + cut + 1 + nameAt + 1;
        spec = spec.substr(0, nameAt);
      }
      guards.push_back(channels()[channelIndex(spec)].guard(name, trailing));
    } else if (op == "unguard") {
      if (guards.empty()) fail("no guard to destroy");
      guards.pop_back();
    } else if (op == "zero") {
      stream(rest).indent() = 0;
    } else if (op == "setenv") {
      auto [name, value] = targetAndText(rest);
      ::setenv(name.c_str(), value.c_str(), 1);
    } else if (op == "enabled") {
      std::cerr << "enabled";
      for (std::size_t s = 0; s < streams().size(); ++s) std::cerr << (s % 4 == 0 ? " " : "") << streams()[s].enabled;
      std::cerr << "\n";
    } else if (op == "state") {
      std::cerr << "state " << rest << (stream(rest).base->good() ? " good" : " bad") << "\n";
    } else if (op == "indent") {
      std::cerr << "indent " << rest;
      for (const char* level : {".verbose", ".info", ".warning", ".error"})
        std::cerr << " " << stream(rest + level).indent();
      std::cerr << "\n";
    } else if (op == "thread") {
      const auto parts = targetAndText(rest);
      const Stream& s = stream(parts.first);
      const std::string text = parts.second;
      std::atomic<bool> written{false};
      std::thread([&s, text, &written] {
        s.write(text);
        written = true;
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }).detach();
      while (!written) std::this_thread::yield();
    } else if (op == "filesize") {
      const char* path = std::getenv("ZELMatTrace_out");
      std::error_code error;
      std::cerr << "filesize " << (path ? std::filesystem::file_size(path, error) : 0) << "\n";
    } else if (op == "bus") {
      g_busInfo << rest;
    } else if (op == "busendl") {
      g_busInfo << std::endl;
    } else if (op == "clockreads") {
      std::cerr << "clockreads " << g_clockReads << "\n";
    } else {
      fail("unknown operation " + arg);
    }
  }
  while (!guards.empty()) guards.pop_back();
  return 0;
}
