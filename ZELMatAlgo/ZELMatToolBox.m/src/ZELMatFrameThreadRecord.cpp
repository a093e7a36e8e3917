// The process-wide list of thread records and its walk.
#include "ZELMatFrameThreadRecord.h"

namespace mat::frame::detail {
namespace {

// The newest record first. Records are linked once and never unlinked, so a
// walk may follow `_next` at any moment.
std::atomic<ThreadRecord*> listHead{nullptr};

}  // namespace

ThreadRecord& ThreadRecord::acquire(std::uint64_t threadNumber) {
  ThreadRecord* record = listHead.load(std::memory_order_acquire);
  for (; record; record = record->_next) {
    bool inUse = false;
    if (record->_inUse.compare_exchange_strong(inUse, true, std::memory_order_acquire)) break;
  }
  if (!record) {
    // Never freed: a signal handler may be walking the list at any time.
    record = new ThreadRecord;
    record->_inUse.store(true, std::memory_order_relaxed);
    ThreadRecord* head = listHead.load(std::memory_order_relaxed);
    do {
      record->_next = head;
    } while (!listHead.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
  }
  record->_depth.store(0, std::memory_order_relaxed);
  record->_threadNumber.store(threadNumber, std::memory_order_release);
  return *record;
}

void ThreadRecord::release() {
  _threadNumber.store(0, std::memory_order_relaxed);
  _depth.store(0, std::memory_order_release);
  _inUse.store(false, std::memory_order_release);
}

void forEachOpenFrame(OpenFrameVisitor visitor, void* context) {
  for (const ThreadRecord* record = listHead.load(std::memory_order_acquire); record; record = record->_next) {
    const std::uint64_t threadNumber = record->_threadNumber.load(std::memory_order_acquire);
    if (threadNumber == 0) continue;
    const std::uint32_t depth = record->_depth.load(std::memory_order_acquire);
    const std::uint32_t listed = depth < ThreadRecord::kListedFrames ? depth : ThreadRecord::kListedFrames;
    for (std::uint32_t level = 0; level < listed; ++level) {
      const OpenFrameView frame{threadNumber, level, depth,
                                record->_frames[level].codePoint.load(std::memory_order_relaxed),
                                record->_frames[level].openedAtTicks.load(std::memory_order_relaxed)};
      visitor(context, frame);
    }
  }
}

}  // namespace mat::frame::detail
