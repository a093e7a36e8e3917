// The library's trace channels: the channel enumeration ZELMatTrace, the 36
// trace streams (four levels in each channel's namespace) and each channel's
// IndentScopeGuard.
//
// The environment decides, once, while the library is loaded, which streams
// write and where to:
//   ZELMatTrace="mat_cache mat_visu"   channels switched on (ALL or 1: all)
//   ZELMatTrace_lvl=Info               lowest level written (default Verbose)
//   ZELMatTrace_out=/tmp/mat.trace     one file for every channel (default
//                                      standard output)
// (FLPMLogChannelConfig.h has the exact rules.) A switched-off stream costs
// one flag test per insertion and never formats what is inserted.
//
//   void Rebuild(Cache& cache) {
//     mat_cache::IndentScopeGuard scope("Rebuild");     // ">> Rebuild" on mat_cache::info
//     mat_cache::info << cache.size() << " entries" << std::endl;   // indented one unit
//     if (cache.stale()) mat_cache::warning << "stale entries" << std::endl;
//   }                                                   // "<< Rebuild"
//
// The guard keeps the name's pointer, not a copy: pass text that outlives the
// guard (a literal), never a temporary std::string's c_str().
//
// Lines come out as
//   [2023-05-04@17:03:59][INFO---][MAT_CACHE] :   12 entries
// with the local time of the line's first character. Trace output and guards
// must be used from one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "FLPMEnumReflect.h"
#include "FLPMLog.h"
#include "FLPMLogChannelConfig.h"
#include "FLPMLogLevel.h"
#include "FLPMLogTraceFile.h"

#ifndef ExportedByZELMatToolBox
#define ExportedByZELMatToolBox __attribute__((visibility("default")))
#endif

enum class ZELMatTrace {
  mat_undo = 0,
  mat_cache = 1,
  mat_apply = 2,
  mat_fbdi = 3,
  mat_xpdm = 4,
  mat_visu = 5,
  mat_browser = 6,
  mat_model = 7,
  mat_command = 8,
};

// The type name gives the variables their names (ZELMatTrace, ZELMatTrace_lvl,
// ZELMatTrace_out); the channel names are what ZELMatTrace accepts and, upper
// case, the channel tags of the prefixes.
template <>
struct FLPMEnumNames<ZELMatTrace> {
  static constexpr std::string_view typeName = "ZELMatTrace";
  static constexpr std::array<std::string_view, 9> names = {
      "mat_undo", "mat_cache", "mat_apply", "mat_fbdi", "mat_xpdm", "mat_visu", "mat_browser", "mat_model", "mat_command",
  };
};

// Defined in the library with the trace-file initialisation priority, so that
// it outlives every stream.
template <>
ExportedByZELMatToolBox FLPMLogTraceFile<ZELMatTrace> FLPMLogTraceFile<ZELMatTrace>::instance;

// Instantiated once, in the library.
#define ZELMAT_TRACE_EXTERN_TEMPLATES(channel)                                                \
  extern template struct FLPMLogChannelConfig<ZELMatTrace, ZELMatTrace::channel>;            \
  extern template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Verbose>; \
  extern template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Info>;    \
  extern template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Warning>; \
  extern template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Error>;   \
  extern template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Verbose>;                     \
  extern template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Info>;                        \
  extern template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Warning>;                     \
  extern template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Error>;

// One namespace per channel, named like the channel: its four streams and its
// indentation guard.
#define ZELMAT_TRACE_CHANNEL(channel)                                                        \
  ZELMAT_TRACE_EXTERN_TEMPLATES(channel)                                                     \
  namespace channel {                                                                        \
  extern ExportedByZELMatToolBox FLPMLog<ZELMatTrace, ZELMatTrace::channel, Verbose> verbose; \
  extern ExportedByZELMatToolBox FLPMLog<ZELMatTrace, ZELMatTrace::channel, Info> info;       \
  extern ExportedByZELMatToolBox FLPMLog<ZELMatTrace, ZELMatTrace::channel, Warning> warning; \
  extern ExportedByZELMatToolBox FLPMLog<ZELMatTrace, ZELMatTrace::channel, Error> error;     \
                                                                                             \
  /* Indents every line of the channel one unit deeper while it lives; with a   */          \
  /* name, brackets the scope with ">> name" and "<< name" lines on info,        */          \
  /* followed by trailingNewLines empty headed lines. Not copyable: each guard   */          \
  /* undoes exactly the one unit it added.                                        */          \
  class ExportedByZELMatToolBox IndentScopeGuard {                                           \
   public:                                                                                   \
    explicit IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0); \
    ~IndentScopeGuard();                                                                     \
    IndentScopeGuard(const IndentScopeGuard&) = delete;                                      \
    IndentScopeGuard& operator=(const IndentScopeGuard&) = delete;                           \
                                                                                             \
   private:                                                                                  \
    const char* _name;                                                                       \
    std::size_t _trailingNewLines;                                                           \
  };                                                                                         \
  }

// The nine channels in enumeration order, for code that is written once per
// channel: ZELMAT_TRACE_FOR_EACH_CHANNEL(X) expands to X(mat_undo) ... X(mat_command).
#define ZELMAT_TRACE_FOR_EACH_CHANNEL(X) \
  X(mat_undo) X(mat_cache) X(mat_apply) X(mat_fbdi) X(mat_xpdm) X(mat_visu) X(mat_browser) X(mat_model) X(mat_command)

ZELMAT_TRACE_FOR_EACH_CHANNEL(ZELMAT_TRACE_CHANNEL)

#undef ZELMAT_TRACE_CHANNEL
#undef ZELMAT_TRACE_EXTERN_TEMPLATES
