// Thread numbers: one process-wide counter, read once per thread.
#include "ZELMatThreadNumber.h"

#include <atomic>

namespace mat::frame {

namespace {
constinit std::atomic<std::uint64_t> nextNumber{1};
// 0 until the thread first asks. Constant-initialised, so that reading it
// takes no guard (the tracker asks once per message). Left in the dynamic
// TLS model: a host may load the library after start-up, when the static
// TLS block has no room to spare.
constinit thread_local std::uint64_t t_number = 0;
}  // namespace

std::uint64_t threadNumber() {
  if (t_number == 0) [[unlikely]]
    t_number = nextNumber.fetch_add(1, std::memory_order_relaxed);
  return t_number;
}

}  // namespace mat::frame
