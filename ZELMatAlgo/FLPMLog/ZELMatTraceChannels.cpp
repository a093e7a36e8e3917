// The library's 36 trace streams, the nine indentation guards and the trace
// file holder of ZELMatTrace.
//
// Everything here is constructed while the library is loaded. The order is
// fixed by initialisation priorities (ZELMatInitPriority.h), not by link
// order:
//   1. the trace file holder, so that its closing at exit comes after every
//      static object made later is gone, and std::cout is ready for the
//      configuration's error line;
//   2. (the frame dispatcher, elsewhere);
//   3. the streams, all in this one file so that their construction order is
//      fixed: channel by channel in enumeration order, each channel verbose,
//      info, warning, error. Each channel's verbose stream therefore reads
//      that channel's configuration.
//
// The streams are never destroyed. Threads the host does not join go on
// tracing while the process ends, and a static object's destructor may trace
// too; a destroyed stream would take their characters into freed memory, so
// each stream's name is bound to storage that no destructor runs on, and the
// trace file holder (FLPMLogTraceFile.h) closes the file for good at exit,
// after which the streams drop whole lines.
#include "ZELMatTrace.h"

#include <new>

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

// Each stream's storage carries the stream's linker name, so that the
// declarations of ZELMatTrace.h name the object built in it; nothing here
// reaches a stream through its storage after it is built.
#define ZELMAT_TRACE_STORAGE(channel, level, Level, symbol)                                  \
  alignas(ZELMatTraceLog<ZELMatTrace::channel, Level>) ExportedByZELMatToolBox unsigned char \
      channel##_##level##_storage[sizeof(ZELMatTraceLog<ZELMatTrace::channel, Level>)] __asm__(symbol);
ZELMAT_TRACE_STORAGE(mat_undo, verbose, Verbose, "_ZN8mat_undo7verboseE")
ZELMAT_TRACE_STORAGE(mat_undo, info, Info, "_ZN8mat_undo4infoE")
ZELMAT_TRACE_STORAGE(mat_undo, warning, Warning, "_ZN8mat_undo7warningE")
ZELMAT_TRACE_STORAGE(mat_undo, error, Error, "_ZN8mat_undo5errorE")
ZELMAT_TRACE_STORAGE(mat_cache, verbose, Verbose, "_ZN9mat_cache7verboseE")
ZELMAT_TRACE_STORAGE(mat_cache, info, Info, "_ZN9mat_cache4infoE")
ZELMAT_TRACE_STORAGE(mat_cache, warning, Warning, "_ZN9mat_cache7warningE")
ZELMAT_TRACE_STORAGE(mat_cache, error, Error, "_ZN9mat_cache5errorE")
ZELMAT_TRACE_STORAGE(mat_apply, verbose, Verbose, "_ZN9mat_apply7verboseE")
ZELMAT_TRACE_STORAGE(mat_apply, info, Info, "_ZN9mat_apply4infoE")
ZELMAT_TRACE_STORAGE(mat_apply, warning, Warning, "_ZN9mat_apply7warningE")
ZELMAT_TRACE_STORAGE(mat_apply, error, Error, "_ZN9mat_apply5errorE")
ZELMAT_TRACE_STORAGE(mat_fbdi, verbose, Verbose, "_ZN8mat_fbdi7verboseE")
ZELMAT_TRACE_STORAGE(mat_fbdi, info, Info, "_ZN8mat_fbdi4infoE")
ZELMAT_TRACE_STORAGE(mat_fbdi, warning, Warning, "_ZN8mat_fbdi7warningE")
ZELMAT_TRACE_STORAGE(mat_fbdi, error, Error, "_ZN8mat_fbdi5errorE")
ZELMAT_TRACE_STORAGE(mat_xpdm, verbose, Verbose, "_ZN8mat_xpdm7verboseE")
ZELMAT_TRACE_STORAGE(mat_xpdm, info, Info, "_ZN8mat_xpdm4infoE")
ZELMAT_TRACE_STORAGE(mat_xpdm, warning, Warning, "_ZN8mat_xpdm7warningE")
ZELMAT_TRACE_STORAGE(mat_xpdm, error, Error, "_ZN8mat_xpdm5errorE")
ZELMAT_TRACE_STORAGE(mat_visu, verbose, Verbose, "_ZN8mat_visu7verboseE")
ZELMAT_TRACE_STORAGE(mat_visu, info, Info, "_ZN8mat_visu4infoE")
ZELMAT_TRACE_STORAGE(mat_visu, warning, Warning, "_ZN8mat_visu7warningE")
ZELMAT_TRACE_STORAGE(mat_visu, error, Error, "_ZN8mat_visu5errorE")
ZELMAT_TRACE_STORAGE(mat_browser, verbose, Verbose, "_ZN11mat_browser7verboseE")
ZELMAT_TRACE_STORAGE(mat_browser, info, Info, "_ZN11mat_browser4infoE")
ZELMAT_TRACE_STORAGE(mat_browser, warning, Warning, "_ZN11mat_browser7warningE")
ZELMAT_TRACE_STORAGE(mat_browser, error, Error, "_ZN11mat_browser5errorE")
ZELMAT_TRACE_STORAGE(mat_model, verbose, Verbose, "_ZN9mat_model7verboseE")
ZELMAT_TRACE_STORAGE(mat_model, info, Info, "_ZN9mat_model4infoE")
ZELMAT_TRACE_STORAGE(mat_model, warning, Warning, "_ZN9mat_model7warningE")
ZELMAT_TRACE_STORAGE(mat_model, error, Error, "_ZN9mat_model5errorE")
ZELMAT_TRACE_STORAGE(mat_command, verbose, Verbose, "_ZN11mat_command7verboseE")
ZELMAT_TRACE_STORAGE(mat_command, info, Info, "_ZN11mat_command4infoE")
ZELMAT_TRACE_STORAGE(mat_command, warning, Warning, "_ZN11mat_command7warningE")
ZELMAT_TRACE_STORAGE(mat_command, error, Error, "_ZN11mat_command5errorE")
#undef ZELMAT_TRACE_STORAGE

namespace {
// Builds the 36 streams in enumeration order, each channel verbose to error.
struct TraceStreams {
  TraceStreams() {
#define ZELMAT_TRACE_BUILD(channel)                                                \
  new (channel##_verbose_storage) ZELMatTraceLog<ZELMatTrace::channel, Verbose>(); \
  new (channel##_info_storage) ZELMatTraceLog<ZELMatTrace::channel, Info>();       \
  new (channel##_warning_storage) ZELMatTraceLog<ZELMatTrace::channel, Warning>(); \
  new (channel##_error_storage) ZELMatTraceLog<ZELMatTrace::channel, Error>();
    ZELMAT_TRACE_FOR_EACH_CHANNEL(ZELMAT_TRACE_BUILD)
#undef ZELMAT_TRACE_BUILD
  }
} g_traceStreams ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_TRACE_STREAMS);
}  // namespace

namespace mat_undo {
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_undo>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_undo

namespace mat_cache {
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_cache>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_cache

namespace mat_apply {
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_apply>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_apply

namespace mat_fbdi {
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_fbdi>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_fbdi

namespace mat_xpdm {
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_xpdm>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_xpdm

namespace mat_visu {
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_visu>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_visu

namespace mat_browser {
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_browser>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_browser

namespace mat_model {
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_model>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_model

namespace mat_command {
using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_command>;
IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)
    : FLPMLogIndentScopeGuard(name, trailingNewLines) {
  Scope::enter(_name, verbose, info, warning, error);
}
IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); }
}  // namespace mat_command
