// The library's 36 trace streams, the nine indentation guards and the trace
// file holder of ZELMatTrace.
//
// Everything here is constructed while the library is loaded and destroyed,
// in reverse, when it is unloaded. The order is fixed by initialisation
// priorities (ZELMatInitPriority.h), not by link order:
//   1. the trace file holder, first in and last out, so that the file is
//      flushed and closed after the last stream is gone and std::cout is
//      ready for the configuration's error line;
//   2. (the frame dispatcher, elsewhere);
//   3. the streams, all in this one file so that their definition order is
//      their construction order: channel by channel in enumeration order,
//      each channel verbose, info, warning, error. Each channel's verbose
//      stream therefore reads that channel's configuration.
#include "ZELMatTrace.h"

#include "FLPMLogIndentScope.h"
#include "ZELMatInitPriority.h"

template class FLPMLogTraceFile<ZELMatTrace>;

namespace {
// Makes the trace file holder first, so that it is destroyed last, after
// the dispatcher and every stream: the file is flushed and closed at the
// very end, and std::cout is ready for the configuration's error line.
struct TraceFileFirst {
  TraceFileFirst() { FLPMLogTraceFile<ZELMatTrace>::instance(); }
} g_traceFileFirst ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_TRACE_FILE);
}  // namespace

#define ZELMAT_TRACE_TEMPLATES(channel)                                                   \
  template struct FLPMLogChannelConfig<ZELMatTrace, ZELMatTrace::channel>;                \
  template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Verbose>; \
  template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Info>;    \
  template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Warning>; \
  template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Error>;   \
  template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Verbose>;                     \
  template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Info>;                        \
  template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Warning>;                     \
  template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Error>;
ZELMAT_TRACE_FOR_EACH_CHANNEL(ZELMAT_TRACE_TEMPLATES)
#undef ZELMAT_TRACE_TEMPLATES

#define ZELMAT_TRACE_STREAM ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_TRACE_STREAMS)

// Enumeration order: this is the construction order.

namespace mat_undo {
ZELMatTraceLog<ZELMatTrace::mat_undo, Verbose> verbose ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_undo, Info> info ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_undo, Warning> warning ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_undo, Error> error ZELMAT_TRACE_STREAM;
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_undo>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_undo

namespace mat_cache {
ZELMatTraceLog<ZELMatTrace::mat_cache, Verbose> verbose ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_cache, Info> info ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_cache, Warning> warning ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_cache, Error> error ZELMAT_TRACE_STREAM;
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_cache>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_cache

namespace mat_apply {
ZELMatTraceLog<ZELMatTrace::mat_apply, Verbose> verbose ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_apply, Info> info ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_apply, Warning> warning ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_apply, Error> error ZELMAT_TRACE_STREAM;
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_apply>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_apply

namespace mat_fbdi {
ZELMatTraceLog<ZELMatTrace::mat_fbdi, Verbose> verbose ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_fbdi, Info> info ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_fbdi, Warning> warning ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_fbdi, Error> error ZELMAT_TRACE_STREAM;
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_fbdi>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_fbdi

namespace mat_xpdm {
ZELMatTraceLog<ZELMatTrace::mat_xpdm, Verbose> verbose ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_xpdm, Info> info ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_xpdm, Warning> warning ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_xpdm, Error> error ZELMAT_TRACE_STREAM;
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_xpdm>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_xpdm

namespace mat_visu {
ZELMatTraceLog<ZELMatTrace::mat_visu, Verbose> verbose ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_visu, Info> info ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_visu, Warning> warning ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_visu, Error> error ZELMAT_TRACE_STREAM;
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_visu>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_visu

namespace mat_browser {
ZELMatTraceLog<ZELMatTrace::mat_browser, Verbose> verbose ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_browser, Info> info ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_browser, Warning> warning ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_browser, Error> error ZELMAT_TRACE_STREAM;
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_browser>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_browser

namespace mat_model {
ZELMatTraceLog<ZELMatTrace::mat_model, Verbose> verbose ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_model, Info> info ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_model, Warning> warning ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_model, Error> error ZELMAT_TRACE_STREAM;
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_model>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_model

namespace mat_command {
ZELMatTraceLog<ZELMatTrace::mat_command, Verbose> verbose ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_command, Info> info ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_command, Warning> warning ZELMAT_TRACE_STREAM;
ZELMatTraceLog<ZELMatTrace::mat_command, Error> error ZELMAT_TRACE_STREAM;
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_command>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_command
