// Thread numbers: one process-wide counter, read once per thread.
#include "ZELMatThreadNumber.h"

#include <atomic>

namespace mat::frame {

namespace {
constinit std::atomic<std::uint64_t> nextNumber{1};
// 0 until the thread first asks. Constant-initialised and in the static TLS
// block, so that reading it is one load: a function-local thread_local would
// cost a guard and a call into the dynamic linker, and the tracker asks once
// per message.
constinit thread_local std::uint64_t t_number __attribute__((tls_model("initial-exec"))) = 0;
}  // namespace

std::uint64_t threadNumber() {
  if (t_number == 0) [[unlikely]]
    t_number = nextNumber.fetch_add(1, std::memory_order_relaxed);
  return t_number;
}

}  // namespace mat::frame
