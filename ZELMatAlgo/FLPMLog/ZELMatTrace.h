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
// A guard may also be initialised from its name:
//   mat_undo::IndentScopeGuard scope = "Load";
// The guard keeps the name's pointer, not a copy: pass text that outlives the
// guard (a literal), never a temporary std::string's c_str().
//
// Lines come out as
//   [2023-05-04@17:03:59][INFO---][MAT_CACHE] :   12 entries
// with the local time of the line's first character. Any thread may write:
// its lines reach the output whole, and its guards indent only its own lines.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "FLPMEnumReflect.h"
#include "FLPMLog.h"
#include "FLPMLogIndentScope.h"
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
      "mat_undo", "mat_cache",   "mat_apply", "mat_fbdi",    "mat_xpdm",
      "mat_visu", "mat_browser", "mat_model", "mat_command",
  };
};

// Instantiated once, in the library: one channel configuration, one trace
// file and one set of stream classes for all modules. (Explicit
// instantiations have no spelling shorter than this list, so it stays a
// macro; the streams and guards below are written out.)
extern template class FLPMLogTraceFile<ZELMatTrace>;
#define ZELMAT_TRACE_EXTERN_TEMPLATES(channel)                                                   \
  extern template struct FLPMLogChannelConfig<ZELMatTrace, ZELMatTrace::channel>;                \
  extern template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Verbose>; \
  extern template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Info>;    \
  extern template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Warning>; \
  extern template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Error>;   \
  extern template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Verbose>;                     \
  extern template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Info>;                        \
  extern template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Warning>;                     \
  extern template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Error>;

// The nine channels in enumeration order, for code that is written once per
// channel: ZELMAT_TRACE_FOR_EACH_CHANNEL(X) expands to X(mat_undo) ... X(mat_command).
#define ZELMAT_TRACE_FOR_EACH_CHANNEL(X) \
  X(mat_undo) X(mat_cache) X(mat_apply) X(mat_fbdi) X(mat_xpdm) X(mat_visu) X(mat_browser) X(mat_model) X(mat_command)

ZELMAT_TRACE_FOR_EACH_CHANNEL(ZELMAT_TRACE_EXTERN_TEMPLATES)
#undef ZELMAT_TRACE_EXTERN_TEMPLATES

// The trace stream of channel C at level L.
template <ZELMatTrace C, FLPMLogLevel L>
using ZELMatTraceLog = FLPMLog<ZELMatTrace, C, L>;

// One namespace per channel, named like the channel: its four streams and its
// indentation guard. Each guard indents every line of its channel, written
// by the guard's thread, one unit deeper while it lives; with a name, it
// brackets the scope with ">> name" and "<< name" lines on the channel's
// info stream, followed by trailingNewLines empty headed lines. Not
// copyable: each guard undoes exactly the one unit it added.

namespace mat_undo {
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_undo, Verbose> verbose;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_undo, Info> info;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_undo, Warning> warning;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_undo, Error> error;
class ExportedByZELMatToolBox IndentScopeGuard : FLPMLogIndentScopeGuard {
 public:
  IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0);
  ~IndentScopeGuard();
};
}  // namespace mat_undo

namespace mat_cache {
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_cache, Verbose> verbose;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_cache, Info> info;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_cache, Warning> warning;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_cache, Error> error;
class ExportedByZELMatToolBox IndentScopeGuard : FLPMLogIndentScopeGuard {
 public:
  IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0);
  ~IndentScopeGuard();
};
}  // namespace mat_cache

namespace mat_apply {
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_apply, Verbose> verbose;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_apply, Info> info;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_apply, Warning> warning;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_apply, Error> error;
class ExportedByZELMatToolBox IndentScopeGuard : FLPMLogIndentScopeGuard {
 public:
  IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0);
  ~IndentScopeGuard();
};
}  // namespace mat_apply

namespace mat_fbdi {
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_fbdi, Verbose> verbose;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_fbdi, Info> info;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_fbdi, Warning> warning;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_fbdi, Error> error;
class ExportedByZELMatToolBox IndentScopeGuard : FLPMLogIndentScopeGuard {
 public:
  IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0);
  ~IndentScopeGuard();
};
}  // namespace mat_fbdi

namespace mat_xpdm {
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_xpdm, Verbose> verbose;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_xpdm, Info> info;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_xpdm, Warning> warning;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_xpdm, Error> error;
class ExportedByZELMatToolBox IndentScopeGuard : FLPMLogIndentScopeGuard {
 public:
  IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0);
  ~IndentScopeGuard();
};
}  // namespace mat_xpdm

namespace mat_visu {
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_visu, Verbose> verbose;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_visu, Info> info;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_visu, Warning> warning;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_visu, Error> error;
class ExportedByZELMatToolBox IndentScopeGuard : FLPMLogIndentScopeGuard {
 public:
  IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0);
  ~IndentScopeGuard();
};
}  // namespace mat_visu

namespace mat_browser {
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_browser, Verbose> verbose;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_browser, Info> info;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_browser, Warning> warning;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_browser, Error> error;
class ExportedByZELMatToolBox IndentScopeGuard : FLPMLogIndentScopeGuard {
 public:
  IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0);
  ~IndentScopeGuard();
};
}  // namespace mat_browser

namespace mat_model {
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_model, Verbose> verbose;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_model, Info> info;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_model, Warning> warning;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_model, Error> error;
class ExportedByZELMatToolBox IndentScopeGuard : FLPMLogIndentScopeGuard {
 public:
  IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0);
  ~IndentScopeGuard();
};
}  // namespace mat_model

namespace mat_command {
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_command, Verbose> verbose;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_command, Info> info;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_command, Warning> warning;
extern ExportedByZELMatToolBox ZELMatTraceLog<ZELMatTrace::mat_command, Error> error;
class ExportedByZELMatToolBox IndentScopeGuard : FLPMLogIndentScopeGuard {
 public:
  IndentScopeGuard(const char* name = nullptr, std::size_t trailingNewLines = 0);
  ~IndentScopeGuard();
};
}  // namespace mat_command
