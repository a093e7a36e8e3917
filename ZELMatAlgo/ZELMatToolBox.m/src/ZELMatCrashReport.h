// The crash report: when the process dies of a fatal signal, what the trace
// and the measurements were about to lose is written out first, and a short
// report says which measured functions were running.
//
// Off unless asked for, so that a host with handlers of its own sees no
// change. Ask with the environment variable ZELMatCrashReport=1, read once
// while the library is loaded (like the trace variables), or in code:
//
//   #include "ZELMatCrashReport.h"
//
//   int main() {
//     if (const auto installed = mat::diagnostics::installCrashReport(); !installed.isValue())
//       std::cerr << installed.error().message.ConvertToChar() << '\n';
//     ...
//   }
//
// Either installs one handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT. On a fatal signal it
//   1. writes out every trace line written before the signal: the characters
//      still in the trace file's buffer (the open end of the last line too),
//      the lines of other threads held back behind an open line, the
//      unfinished line of each thread, oldest thread first, and standard
//      output's C buffer; an open line is ended;
//   2. writes the output waiting in the batches of every
//      ZELMatPerformanceTracker and ZELMatTraceEventWriter to its file, so
//      their files hold every frame closed before the signal;
//   3. writes the report to standard error and, when ZELMatTrace_out names
//      a trace file, to the trace file:
//        ZELMatToolBox: fatal signal SIGSEGV (11) on thread 1 (system thread 4711)
//        ZELMatToolBox: thread 1 (system thread 4711), open frames, outermost first:
//        ZELMatToolBox:   applyMaterials (materials/Apply.cpp:58), open 1532 us
//        ZELMatToolBox:   applyToPart (materials/Apply.cpp:91), open 87 us, being opened
//        ZELMatToolBox: thread 2 (system thread 4720), open frames, outermost first:
//        ...
//      thread numbers being mat::frame::threadNumber(), each with the
//      kernel's id of the thread (gettid(), /proc/PID/task, a debugger's
//      "LWP"); the crashing thread comes first, the others in increasing
//      order; open times run to the moment of the signal; a frame whose
//      opening or closing was being published (the signal came from a
//      subscriber's hook, say) is marked "being opened" or "being closed";
//      a thread's frames past the 64th are counted, not listed;
//      "ZELMatToolBox: no frames open" when no thread has one;
//   4. puts back the handler that was in place before (the default action
//      when there was none) and lets the signal take its course again: the
//      process dies of its signal as it would have without the report, the
//      handler installed before included (exit status, core dump, the host's
//      crash tooling).
// The handler allocates nothing and writes with write(2) only. It stops the
// frame broadcasts of other threads only when no broadcast is under way
// (the crashing thread may be inside one), and waits a little for the trace
// output's lock only when another thread holds it, so that the report comes
// at once, whatever the crashing thread was doing.
//
// Stack overflows. A handler runs on a stack of its own (an alternate
// signal stack, 64 KiB, per thread), given to the installing thread, to
// every thread that traces or opens frames after the installation, and to
// any thread that calls prepareThreadForCrashReport(). A thread with none of
// these that overflows its stack dies of SIGSEGV without a report. A thread
// that already has an alternate stack keeps it.
//
// What cannot be saved: the trace text of a call in progress at the crash
// when it was to be held back (and a write of the trace file's buffer in
// progress may leave part of its text twice); standard output's C buffer while another
// thread holds its lock; a batch that is being appended to or written out
// at the moment of the crash (its frames are lost, or, for a write-out cut
// short, its last line is incomplete); batches whose stream is not a file
// (a string stream, a buffer of one's own) and whatever a stream's own
// buffer holds beyond the batch; frames still open (they are listed, not
// written as records). When other threads go on changing their batches
// while the handler runs (outside the frame broadcasts), what it writes of
// them is a snapshot.
#pragma once

#include "ZELMatErrorMonad.h"
#include "ZELMatUnit.h"

namespace mat::diagnostics {

// Installs the crash report for the process and prepares the calling
// thread's signal stack. Installing again does nothing. Fails, installing
// nothing, when a signal's handler cannot be set.
ZELMatErrorMonad<ZELMatUnit> installCrashReport();

// Whether the crash report is installed.
bool isCrashReportInstalled();

// Gives the calling thread its signal stack now, so that a stack overflow
// on it is reported too; threads that trace or open frames get theirs
// anyway. Does nothing before installCrashReport().
void prepareThreadForCrashReport();

}  // namespace mat::diagnostics
