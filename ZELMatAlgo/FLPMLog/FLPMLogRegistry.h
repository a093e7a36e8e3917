// The trace files and the threads that trace, as the trace writer's rare
// paths (FLPMLogThreads.cpp) and its crash save (FLPMLogCrashSave.cpp) find
// them. Internal to the library.
//
// Both are walked by a crash handler: fixed storage and a grow-only list,
// read without the lock and without allocating.
//
//   for (FLPMLogThread* t = FLPMLogDetail::nextThread(0); t; t = FLPMLogDetail::nextThread(t->serial)) ...
#pragma once

#include <atomic>
#include <cstdint>
#include <ios>

#include "FLPMLogThreads.h"
#include "ZELMatGrowOnlyList.h"

namespace FLPMLogDetail {

// A trace file that can be named in a failure report, and its descriptor
// for a crash. Registered and unregistered under the lock.
struct NamedFile {
  std::ios* output = nullptr;
  char* path = nullptr;
  bool reported = false;
  int fd = -1;
};
extern NamedFile files[8];

// Every thread that traces, for a crash handler and the closing trace file
// to find the lines it keeps. A thread that ends hands its link back.
struct ThreadLink : ZELMatGrowOnlyListLink<ThreadLink> {
  std::atomic<FLPMLogThread*> thread{nullptr};
};
extern ZELMatGrowOnlyList<ThreadLink> threadLinks;

// The running thread with the lowest serial above `after`, or null: walks
// the links only (async-signal-safe).
FLPMLogThread* nextThread(std::uint64_t after);

}  // namespace FLPMLogDetail
