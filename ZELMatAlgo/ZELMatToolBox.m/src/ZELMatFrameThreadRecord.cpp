// The process-wide list of thread records and its walk.
#include "ZELMatFrameThreadRecord.h"

#include <unistd.h>

namespace mat::frame::detail {
namespace {

// Constant initialisation makes the list usable before any dynamic initialiser runs, so an early
// thread or signal handler cannot meet it unbuilt.
constinit ZELMatGrowOnlyList<ThreadRecord> records;

}  // namespace

ThreadRecord& ThreadRecord::acquire(std::uint64_t threadNumber) {
  ThreadRecord& record = records.take();
  record._depth.store(0, std::memory_order_relaxed);
  record._change.store(OpenFrameView::Change::none, std::memory_order_relaxed);
  record._systemThreadId.store(static_cast<std::uint64_t>(::gettid()), std::memory_order_relaxed);
  // Stored last with release: a walk that acquires this number also sees the zero depth and the
  // new system id, not the previous owner's.
  record._threadNumber.store(threadNumber, std::memory_order_release);
  return record;
}

void ThreadRecord::release() {
  _threadNumber.store(0, std::memory_order_relaxed);
  _depth.store(0, std::memory_order_release);
  // Cleared last, because another thread may take the record from here on and a later store would
  // overwrite its values.
  inUse.store(false, std::memory_order_release);
}

void forEachOpenFrame(OpenFrameVisitor visitor, void* context) {
  for (const ThreadRecord* record = records.first(); record; record = record->next) {
    const std::uint64_t threadNumber = record->_threadNumber.load(std::memory_order_acquire);
    if (threadNumber == 0) continue;
    // With depth 2, opening gives three frames and marks level 2, while closing keeps two and
    // marks level 1.
    const OpenFrameView::Change change = record->_change.load(std::memory_order_acquire);
    const std::uint32_t depth = record->_depth.load(std::memory_order_acquire);
    // A frame being opened is not counted in `depth` yet.
    const std::uint32_t frames = depth + (change == OpenFrameView::Change::opening ? 1 : 0);
    // With depth 70 and no opening, levels 0 to 63 are reported, each with openFrames 70; the
    // innermost is not among them, so no view carries the change.
    const std::uint32_t listed = frames < ThreadRecord::kListedFrames ? frames : ThreadRecord::kListedFrames;
    const std::uint64_t systemThreadId = record->_systemThreadId.load(std::memory_order_relaxed);
    for (std::uint32_t level = 0; level < listed; ++level) {
      const OpenFrameView frame{threadNumber,
                                level,
                                frames,
                                record->_frames[level].codePoint.load(std::memory_order_relaxed),
                                record->_frames[level].openedAtTicks.load(std::memory_order_relaxed),
                                systemThreadId,
                                level + 1 == frames ? change : OpenFrameView::Change::none};
      visitor(context, frame);
    }
  }
}

}  // namespace mat::frame::detail
