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

template <>
FLPMLogTraceFile<ZELMatTrace> FLPMLogTraceFile<ZELMatTrace>::instance ZELMAT_INIT_PRIORITY(
    ZELMAT_INIT_PRIORITY_TRACE_FILE){};

#define ZELMAT_TRACE_CHANNEL(channel)                                                                         \
  template struct FLPMLogChannelConfig<ZELMatTrace, ZELMatTrace::channel>;                                    \
  template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Verbose>;                     \
  template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Info>;                        \
  template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Warning>;                     \
  template class FLPMLogBuffer<ZELMatTrace, FLPMLogLevel, ZELMatTrace::channel, Error>;                       \
  template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Verbose>;                                         \
  template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Info>;                                            \
  template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Warning>;                                         \
  template class FLPMLog<ZELMatTrace, ZELMatTrace::channel, Error>;                                           \
  namespace channel {                                                                                         \
  FLPMLog<ZELMatTrace, ZELMatTrace::channel, Verbose> verbose ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_TRACE_STREAMS); \
  FLPMLog<ZELMatTrace, ZELMatTrace::channel, Info> info ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_TRACE_STREAMS);       \
  FLPMLog<ZELMatTrace, ZELMatTrace::channel, Warning> warning ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_TRACE_STREAMS); \
  FLPMLog<ZELMatTrace, ZELMatTrace::channel, Error> error ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_TRACE_STREAMS);     \
                                                                                                              \
  using Scope = FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::channel>;                                        \
  IndentScopeGuard::IndentScopeGuard(const char* name, std::size_t trailingNewLines)                          \
      : _name(name), _trailingNewLines(trailingNewLines) {                                                    \
    Scope::enter(_name, verbose, info, warning, error);                                                       \
  }                                                                                                           \
  IndentScopeGuard::~IndentScopeGuard() { Scope::leave(_name, _trailingNewLines, verbose, info, warning, error); } \
  }

// Enumeration order: this is the construction order.
ZELMAT_TRACE_FOR_EACH_CHANNEL(ZELMAT_TRACE_CHANNEL)
