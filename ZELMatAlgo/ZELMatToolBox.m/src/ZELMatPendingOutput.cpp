// The list of pending outputs and its write-out at a crash.
#include "ZELMatPendingOutput.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "FLPMLogStreamFile.h"
#include "ZELMatGrowOnlyList.h"
#include "ZELMatRetry.h"

struct ZELMatPendingOutputSlot : ZELMatGrowOnlyListLink<ZELMatPendingOutputSlot> {
  std::atomic<std::uint64_t> version{0};  // odd while the text changes
  std::atomic<std::size_t> savedSize{0};  // written at a crash, not yet skipped
  std::atomic<const char*> data{nullptr};
  std::atomic<std::size_t> size{0};
  std::atomic<int> fd{-1};
};

namespace {
using Slot = ZELMatPendingOutputSlot;
constinit ZELMatGrowOnlyList<Slot> g_slots;
}  // namespace

ZELMatPendingOutput::ZELMatPendingOutput() {
  _slot = &g_slots.take();
  // Whatever the slot's last owner left there waits no more.
  _slot->version.fetch_add(1, std::memory_order_acq_rel);
  _slot->savedSize.store(0, std::memory_order_relaxed);
  _slot->size.store(0, std::memory_order_release);
  _slot->data.store(nullptr, std::memory_order_release);
  _slot->fd.store(-1, std::memory_order_release);
  _slot->version.fetch_add(1, std::memory_order_release);
}

ZELMatPendingOutput::~ZELMatPendingOutput() {
  _slot->version.fetch_add(1, std::memory_order_acq_rel);
  _slot->size.store(0, std::memory_order_release);
  _slot->version.fetch_add(1, std::memory_order_release);
  _slot->inUse.store(false, std::memory_order_release);
}

std::atomic<bool> ZELMatPendingOutput::active{false};

void ZELMatPendingOutput::markChange() {
  // Acquire and release: the change itself comes after the mark.
  _slot->version.fetch_add(1, std::memory_order_acq_rel);
}

std::string_view ZELMatPendingOutput::takeUnsaved(std::string_view text) {
  if (_slot->savedSize.load(std::memory_order_relaxed) == 0) return text;
  const std::size_t saved = _slot->savedSize.exchange(0, std::memory_order_acq_rel);
  return text.substr(saved < text.size() ? saved : text.size());
}

void ZELMatPendingOutput::publishNow(std::ostream* stream, std::string_view text) {
  if (stream != _stream) {
    _stream = stream;
    _slot->fd.store(stream ? FLPMLogFileDescriptorOf(stream->rdbuf()) : -1, std::memory_order_release);
  }
  std::uint64_t version = _slot->version.load(std::memory_order_relaxed);
  if (version % 2 == 0) {
    // Published without beginChange() (the report was installed in
    // between): mark the change now.
    _slot->version.fetch_add(1, std::memory_order_acq_rel);
    ++version;
  }
  // Released: a handler that reads the new text also reads the odd version.
  _slot->data.store(text.data(), std::memory_order_release);
  _slot->size.store(stream ? text.size() : 0, std::memory_order_release);
  _slot->version.store(version + 1, std::memory_order_release);
}

void ZELMatPendingOutput::writeAllAtCrash() {
  for (const Slot* slot = g_slots.first(); slot; slot = slot->next) {
    // Another thread may be changing the text right now: try a few times.
    mat::detail::retryEveryMillisecond(5, [slot] {
      const std::uint64_t before = slot->version.load(std::memory_order_acquire);
      // Acquire loads: the second reading of the version comes after them.
      const char* data = slot->data.load(std::memory_order_acquire);
      const std::size_t size = slot->size.load(std::memory_order_acquire);
      const int fd = slot->fd.load(std::memory_order_acquire);
      if (before % 2 != 0 || slot->version.load(std::memory_order_relaxed) != before) return false;
      if (data && size > 0 && fd >= 0) {
        FLPMLogWriteFully(fd, data, size);
        const_cast<Slot*>(slot)->savedSize.store(size, std::memory_order_release);
      }
      return true;
    });
  }
}
