// Fuzz target: the trace configuration read from the environment.
//
// Each input is one "library load" of a channel enumeration of this target's
// own, ZELFuzzTrace (variables ZELFuzzTrace, ZELFuzzTrace_lvl and
// ZELFuzzTrace_out): the variables are set from the input, the channel
// records and the trace file are reset, and the twelve streams are
// constructed in load order, which loads each channel's configuration. The
// records, the streams' enabled flags, the output and the error lines on
// standard output must then equal what a plain reading of the rules gives:
// the channel list split the way `std::istringstream >> std::string` splits
// it, names compared case-blind, the level compared exactly.
//
// Input: up to three fields separated by NUL bytes (environment values cannot
// hold NUL anyway): the channel list, the level name and the output. A
// missing field, and an empty channel list, leave the variable unset. The output field is not used as a
// path as it stands: an empty field sets the variable empty; otherwise the
// bytes (with '/' made '_') name a file in this target's temporary folder,
// or, when the field starts with '!', a file in a folder of it that does not
// exist.
//
//   mat_undo\tMAT_BROWSER\0Warning\0trace.log
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FLPMEnumReflect.h"
#include "FLPMLog.h"
#include "FLPMLogChannelConfig.h"
#include "FLPMLogLevel.h"
#include "FLPMLogTraceFile.h"
#include "ZELMatFuzzCheck.h"
#include "ZELMatChannelStreams.h"

enum class ZELFuzzTrace { mat_undo, mat_browser, q9 };
template <>
struct FLPMEnumNames<ZELFuzzTrace> {
  static constexpr std::string_view typeName = "ZELFuzzTrace";
  static constexpr std::array<std::string_view, 3> names = {"mat_undo", "mat_browser", "q9"};
};

namespace {

using zelmat::fuzz::quoted;

const char* const kErrorLine = "Error initializing FLPLog, invalid output file : ";

std::filesystem::path g_folder;

enum class Output { standardOutput, traceFile, none };

struct Expected {
  bool enabled = false;
  FLPMLogLevel level = Verbose;
};

struct Environment {
  std::optional<std::string> channels, level, output;
};

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The reference reading of one channel's record.
Expected reference(const Environment& env, std::string_view channelName) {
  Expected expected;
  if (env.level) {
    const std::array<std::pair<const char*, FLPMLogLevel>, 4> names = {
        {{"Verbose", Verbose}, {"Info", Info}, {"Warning", Warning}, {"Error", Error}}};
    for (const auto& [name, level] : names)
      if (*env.level == name) expected.level = level;
  }
  if (env.channels) {
    std::istringstream in(*env.channels);
    in.imbue(std::locale::classic());
    const std::string wanted = lowerAscii(std::string(channelName));
    std::string token;
    while (in >> token) {
      const std::string lower = lowerAscii(token);
      if (lower == wanted || lower == "all" || token == "1") {
        expected.enabled = true;
        break;
      }
    }
  }
  return expected;
}

std::vector<std::string> splitOnNul(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size && fields.size() <= 3; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  if (fields.size() > 3) fields.resize(3);
  return fields;
}

void setVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

template <ZELFuzzTrace C>
void resetRecord() {
  FLPMLogChannelConfig<ZELFuzzTrace, C>::record = {};
}

// A fresh "load": the records zero-initialised, no trace file open.
void resetLogging() {
  resetRecord<ZELFuzzTrace::mat_undo>();
  resetRecord<ZELFuzzTrace::mat_browser>();
  resetRecord<ZELFuzzTrace::q9>();
  // The holder has no reset of its own: end it (flushing and closing the
  // file, as at unloading) and begin a new one in its place.
  auto& file = FLPMLogTraceFile<ZELFuzzTrace>::instance();
  file.~FLPMLogTraceFile<ZELFuzzTrace>();
  new (&file) FLPMLogTraceFile<ZELFuzzTrace>();
}

template <ZELFuzzTrace C>
struct ChannelStreams : zelmat::test::ChannelStreams<ZELFuzzTrace, C> {
  using Streams = zelmat::test::ChannelStreams<ZELFuzzTrace, C>;
  using Streams::error;
  using Streams::info;
  using Streams::verbose;
  using Streams::warning;

  void check(const Expected& want, Output output, std::ostream* file) const {
    const auto& record = FLPMLogChannelConfig<ZELFuzzTrace, C>::record;
    const std::string_view name = FLPMEnumReflect<ZELFuzzTrace>::name(C);
    ZELMAT_FUZZ_CHECK(record.loaded, name << ": not loaded");
    ZELMAT_FUZZ_CHECK(record.enabled == want.enabled,
                      name << ": enabled " << record.enabled << ", want " << want.enabled);
    ZELMAT_FUZZ_CHECK(record.level == want.level, name << ": level " << record.level << ", want " << want.level);
    const std::array<bool, 4> flags = {verbose.enabled, info.enabled, warning.enabled, error.enabled};
    for (int level = 0; level < 4; ++level) {
      const bool wantOn = want.enabled && want.level <= level;
      ZELMAT_FUZZ_CHECK(flags[level] == wantOn,
                        name << ": stream of level " << level << " enabled " << flags[level] << ", want " << wantOn);
    }
    switch (output) {
      case Output::standardOutput:
        ZELMAT_FUZZ_CHECK(record.output == &std::cout, name << ": output is not standard output");
        break;
      case Output::traceFile:
        ZELMAT_FUZZ_CHECK(file && record.output == file, name << ": output is not the trace file stream");
        break;
      case Output::none:
        ZELMAT_FUZZ_CHECK(record.output == nullptr, name << ": output set although the file could not be opened");
        break;
    }
  }
};

// Everything a load of the three channels does, in load order.
struct LoadedStreams {
  ChannelStreams<ZELFuzzTrace::mat_undo> undo;
  ChannelStreams<ZELFuzzTrace::mat_browser> browser;
  ChannelStreams<ZELFuzzTrace::q9> q9;
};

std::uintmax_t fileSize(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? static_cast<std::uintmax_t>(-1) : size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zelmat-config-fuzz-XXXXXX";
  const char* folder = ::mkdtemp(pattern);
  if (!folder) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_folder = folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> fields = splitOnNul(data, size);
  Environment env;
  if (!fields[0].empty()) env.channels = fields[0];  // unset and empty read alike
  if (fields.size() > 1) env.level = fields[1];

  Output output = Output::standardOutput;
  std::filesystem::path file;
  if (fields.size() > 2 && !fields[2].empty()) {
    std::string name = fields[2];
    const bool missingFolder = name[0] == '!';
    for (char& c : name)
      if (c == '/') c = '_';
    if (name.size() > 100) name.resize(100);
    file = missingFolder ? g_folder / "missing" / ("t" + name) : g_folder / ("t" + name);
    output = missingFolder ? Output::none : Output::traceFile;
    env.output = file.string();
    // An existing file must be emptied, a missing one created.
    if (!missingFolder && name.size() % 2 == 1) std::ofstream(file, std::ios::binary) << "stale\n";
  } else if (fields.size() > 2) {
    env.output = std::string();
  }

  setVariable("ZELFuzzTrace", env.channels);
  setVariable("ZELFuzzTrace_lvl", env.level);
  setVariable("ZELFuzzTrace_out", env.output);
  resetLogging();

  std::ostringstream captured;
  std::streambuf* const standardOutput = std::cout.rdbuf(captured.rdbuf());
  {
    LoadedStreams streams;
    std::cout.rdbuf(standardOutput);

    std::ostream* traceFile = FLPMLogTraceFile<ZELFuzzTrace>::instance().stream();
    ZELMAT_FUZZ_CHECK((traceFile != nullptr) == (output == Output::traceFile),
                      "trace file open: " << (traceFile != nullptr) << " for " << quoted(env.output.value_or("")));
    streams.undo.check(reference(env, "mat_undo"), output, traceFile);
    streams.browser.check(reference(env, "mat_browser"), output, traceFile);
    streams.q9.check(reference(env, "q9"), output, traceFile);

    // One error line per channel that tried the file and failed, nothing else.
    std::string wantText;
    if (output == Output::none)
      for (int i = 0; i < 3; ++i) wantText += kErrorLine + file.string() + "\n";
    ZELMAT_FUZZ_CHECK(captured.str() == wantText,
                      "standard output " << quoted(captured.str()) << ", want " << quoted(wantText));
    if (output == Output::traceFile)
      ZELMAT_FUZZ_CHECK(fileSize(file) == 0, "trace file not emptied: " << fileSize(file) << " bytes");
  }
  resetLogging();
  if (!file.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  return 0;
}
