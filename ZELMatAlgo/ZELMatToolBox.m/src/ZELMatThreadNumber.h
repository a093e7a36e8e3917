// mat::frame::threadNumber(): a small, stable number for the calling thread.
//
// Threads are numbered 1, 2, 3, ... in the order in which they first ask;
// a thread keeps its number for its whole life and no two threads of the
// process ever share one, even after one of them has ended. Reports use it
// where a system thread id would be long and platform-dependent:
//
//   std::uint64_t me = mat::frame::threadNumber();   // 1 on the first thread that asks
//
// Safe from any thread; after its first call on a thread it costs one read
// of a thread-local value.
#pragma once

#include <cstdint>

namespace mat::frame {

// The calling thread's number, from 1 in order of first use.
std::uint64_t threadNumber();

}  // namespace mat::frame
