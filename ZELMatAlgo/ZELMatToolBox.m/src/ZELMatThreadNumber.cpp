// Thread numbers: one process-wide counter, read once per thread.
#include "ZELMatThreadNumber.h"

#include <atomic>

namespace mat::frame {

std::uint64_t threadNumber() {
  static std::atomic<std::uint64_t> nextNumber{1};
  thread_local const std::uint64_t number = nextNumber.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace mat::frame
