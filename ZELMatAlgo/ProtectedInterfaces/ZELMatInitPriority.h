// Static initialisation order of the library's process-wide objects.
//
// Objects marked with these priorities are constructed in increasing order
// when the library is loaded, before any other static object, and destroyed
// in the reverse order when it is unloaded:
//   1. the trace file holder (so the trace file is flushed and closed last),
//   2. the frame dispatcher singleton and its two topics,
//   3. the 36 trace streams, channel by channel, verbose to error,
//   4. the crash report's reading of the environment, once the trace file
//      is open.
//
//   static Thing thing ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_DISPATCHER);
#pragma once

#define ZELMAT_INIT_PRIORITY_TRACE_FILE 1000
#define ZELMAT_INIT_PRIORITY_DISPATCHER 1100
#define ZELMAT_INIT_PRIORITY_TRACE_STREAMS 1200
#define ZELMAT_INIT_PRIORITY_CRASH_REPORT 1300

#define ZELMAT_INIT_PRIORITY(n) __attribute__((init_priority(n)))
