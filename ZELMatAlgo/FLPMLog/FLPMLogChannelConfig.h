// FLPMLogChannelConfig<E, C>: the configuration of trace channel C of the
// channel enumeration E, read once from the environment, shared by the
// channel's four streams.
//
// Three variables, named after the enumeration type (for ZELMatTrace:
// ZELMatTrace, ZELMatTrace_lvl, ZELMatTrace_out):
//   <E>      whitespace-separated channel names, compared case-blind; "ALL"
//            (any case) or "1" switch on every channel. "a,b" is one token
//            and matches nothing.
//   <E>_lvl  exactly "Verbose", "Info", "Warning" or "Error"; anything else
//            (case differences, spaces, numbers) silently means Verbose.
//   <E>_out  the trace file shared by all channels; unset or empty means
//            standard output. A file that cannot be opened is reported on
//            standard output and the channel then writes nothing at all.
//
//   // ZELMatTrace="mat_cache  MAT_VISU" ZELMatTrace_lvl=Warning
//   auto& cache = FLPMLogChannelConfig<ZELMatTrace, ZELMatTrace::mat_cache>::record;
//   if (!cache.loaded) FLPMLogChannelConfig<ZELMatTrace, ZELMatTrace::mat_cache>::load();
//   // cache.enabled == true, cache.level == Warning, cache.output == &std::cout
//
// The record is zero-initialised before any code runs, so a stream or buffer
// constructed during static initialisation can test `loaded` safely; load()
// runs at most once per channel and process, and later changes to the
// environment have no effect. Not synchronised: loading happens during static
// initialisation, on one thread.
#pragma once

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "FLPMEnumReflect.h"
#include "FLPMLogLevel.h"
#include "FLPMLogTraceFile.h"

template <typename E, E Channel>
struct FLPMLogChannelConfig {
  bool loaded;
  bool enabled;          // the channel is named in <E>
  FLPMLogLevel level;    // the lowest level written
  std::ostream* output;  // std::cout, the trace file stream, or null (dropped)
  // `output` seen as its std::ios base, set with it. The buffers read the
  // output's stream buffer for every character; through `output` that is a
  // virtual-base adjustment (two more dependent loads) each time.
  std::ios* outputState;
  // `output` is the trace file: nothing but the trace streams writes to its
  // stream buffer, so a thread's unfinished lines may wait in the thread
  // until they end (FLPMLogThreads.h). Not so on standard output, where a
  // program's own writes come between.
  bool traceFile;

  static FLPMLogChannelConfig record;

  // Reads the environment into `record` (see the header comment).
  static void load() {
    FLPMLogChannelConfig& config = record;
    // First of all, so that an early end never leads to a second reading.
    config.loaded = true;
    // Before std::cout is used below, and so before any stream of E can
    // reach the file (FLPMLogTraceFile.h).
    auto& file = FLPMLogTraceFile<E>::instance();

    const std::string channelsName{FLPMEnumReflect<E>::typeName};
    const std::string levelName = channelsName + "_lvl";
    const std::string outputName = channelsName + "_out";
    const char* channels = std::getenv(channelsName.c_str());
    const char* levelText = std::getenv(levelName.c_str());
    const char* path = std::getenv(outputName.c_str());

    config.level = Verbose;
    if (levelText) {
      if (auto named = FLPMEnumReflect<FLPMLogLevel>::fromName(levelText)) config.level = *named;
    }

    config.enabled = channels && namesChannel(channels);

    if (!path || !*path) {
      config.output = &std::cout;
      config.outputState = config.output;
      return;
    }
    config.output = file.stream();
    if (!config.output) config.output = file.open(path);
    config.outputState = config.output;
    config.traceFile = config.output != nullptr;
    if (!config.output) {
      std::cout << "Error initializing FLPLog, invalid output file : " << path << std::endl;
    }
  }

 private:
  // Whitespace as a formatted string extraction skips it in the classic
  // locale; nothing else separates tokens.
  static constexpr bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }

  static bool sameIgnoringCase(std::string_view token, std::string_view name) {
    if (token.size() != name.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(token[i])) != std::tolower(static_cast<unsigned char>(name[i])))
        return false;
    }
    return true;
  }

  static bool namesChannel(std::string_view value) {
    const std::string_view channelName = FLPMEnumReflect<E>::name(Channel);
    std::size_t position = 0;
    while (position < value.size()) {
      while (position < value.size() && isSpace(value[position])) ++position;
      const std::size_t start = position;
      while (position < value.size() && !isSpace(value[position])) ++position;
      const std::string_view token = value.substr(start, position - start);
      if (token.empty()) break;
      if (sameIgnoringCase(token, channelName) || sameIgnoringCase(token, "ALL") || token == "1") return true;
    }
    return false;
  }
};

// Zero-initialised (constant initialisation), never dynamically initialised.
template <typename E, E Channel>
constinit FLPMLogChannelConfig<E, Channel> FLPMLogChannelConfig<E, Channel>::record{};
