// mat::frame::detail::ThreadRecord: what a crash report may read of each
// thread's open frames. Internal to the library; modules do not include it.
//
// Every thread that opens a frame owns one record, found in a process-wide
// list. The list only grows: a record is linked once and never freed while
// the process runs; a thread that ends hands its record back, and the next
// new thread takes it over. The record lists the thread's open frames,
// outermost first, by their code point descriptor and opening instant, in
// atomics that the owning thread alone writes. So a signal handler can walk
// every thread's frames without a lock and without allocating:
//
//   void onCrash(int) {
//     mat::frame::detail::forEachOpenFrame(
//         [](void*, const mat::frame::detail::OpenFrameView& f) {
//           // f.threadNumber, f.level (0: outermost), f.codePoint->getFunctionName().c_str(), ...
//         },
//         nullptr);
//   }
//
// What a walk sees is a snapshot taken while the threads run on: a frame
// that opens or closes meanwhile may be seen or not, and a thread that ends
// meanwhile may still be listed with its last frames. A code point
// descriptor seen in a walk stays alive as long as its frame is open; one
// read after its frame closed may be gone, which only a crashing process,
// whose threads are stopped, can rule out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ZELMatGrowOnlyList.h"

class ZELMatCodePointDescriptor;

namespace mat::frame::detail {

// One open frame as a walk reports it.
struct OpenFrameView {
  std::uint64_t threadNumber;  // mat::frame::threadNumber() of its thread
  std::uint32_t level;         // 0 for the thread's outermost open frame
  std::uint32_t openFrames;    // the thread's open frames, all of them (see kListedFrames)
  const ZELMatCodePointDescriptor* codePoint;
  std::int64_t openedAtTicks;  // the frame's creation instant (WallTimePoint ticks)
  // --- for the crash report: the thread's system id, and whether the
  // frame's opening or closing is under way.
  std::uint64_t systemThreadId;  // as the kernel, /proc and debuggers number threads
  enum class Change : std::uint8_t { none, opening, closing } change;
};

using OpenFrameVisitor = void (*)(void* context, const OpenFrameView& frame);

// Linked in a grow-only list (ZELMatGrowOnlyList.h): `inUse` while a thread owns it.
class alignas(64) ThreadRecord : ZELMatGrowOnlyListLink<ThreadRecord> {
 public:
  // Open frames listed per thread; deeper ones are counted, not listed.
  static constexpr std::uint32_t kListedFrames = 64;

  // The calling thread's frame `codePoint` opened at `openedAtTicks`; by the
  // owning thread only, in nested order with pop().
  void push(const ZELMatCodePointDescriptor* codePoint, std::int64_t openedAtTicks) {
    const std::uint32_t depth = _depth.load(std::memory_order_relaxed);
    if (depth < kListedFrames) {
      _frames[depth].codePoint.store(codePoint, std::memory_order_relaxed);
      _frames[depth].openedAtTicks.store(openedAtTicks, std::memory_order_relaxed);
    }
    // Published after its slot: a walk that counts the frame finds it filled.
    _change.store(OpenFrameView::Change::none, std::memory_order_relaxed);
    _depth.store(depth + 1, std::memory_order_release);
  }
  void pop() {
    _change.store(OpenFrameView::Change::none, std::memory_order_relaxed);
    _depth.store(_depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  }

  // --- a frame whose opening or closing is under way is listed, marked so,
  // while the returned mark lives; push() and pop() end it too.
  class ChangeMark {
   public:
    explicit ChangeMark(ThreadRecord& record) : _record(record) {}
    ~ChangeMark() { _record._change.store(OpenFrameView::Change::none, std::memory_order_release); }
    ChangeMark(const ChangeMark&) = delete;
    ChangeMark& operator=(const ChangeMark&) = delete;

   private:
    ThreadRecord& _record;
  };
  // The frame that push() will list is being opened.
  [[nodiscard]] ChangeMark opening(const ZELMatCodePointDescriptor* codePoint, std::int64_t openedAtTicks) {
    const std::uint32_t depth = _depth.load(std::memory_order_relaxed);
    if (depth < kListedFrames) {
      _frames[depth].codePoint.store(codePoint, std::memory_order_relaxed);
      _frames[depth].openedAtTicks.store(openedAtTicks, std::memory_order_relaxed);
    }
    _change.store(OpenFrameView::Change::opening, std::memory_order_release);
    return ChangeMark(*this);
  }
  // The innermost listed frame is being closed.
  [[nodiscard]] ChangeMark closing() {
    _change.store(OpenFrameView::Change::closing, std::memory_order_release);
    return ChangeMark(*this);
  }

  // The record of a new thread numbered `threadNumber`, on that thread: a
  // handed-back one, or a new one linked into the list. Not
  // async-signal-safe (may allocate).
  static ThreadRecord& acquire(std::uint64_t threadNumber);
  // Hands the record back at its thread's end; its frames are no longer listed.
  void release();

 private:
  friend void forEachOpenFrame(OpenFrameVisitor, void*);
  friend class ZELMatGrowOnlyList<ThreadRecord>;

  struct Slot {
    std::atomic<const ZELMatCodePointDescriptor*> codePoint{nullptr};
    std::atomic<std::int64_t> openedAtTicks{0};
  };

  ThreadRecord() = default;

  std::atomic<std::uint32_t> _depth{0};
  std::atomic<std::uint64_t> _threadNumber{0};  // 0 while handed back
  Slot _frames[kListedFrames];
  std::atomic<std::uint64_t> _systemThreadId{0};
  std::atomic<OpenFrameView::Change> _change{OpenFrameView::Change::none};
};

// Calls `visitor(context, frame)` for every open frame of every thread,
// thread by thread, each thread's frames outermost first. Async-signal-safe:
// no lock, no allocation, no call but the visitor.
void forEachOpenFrame(OpenFrameVisitor visitor, void* context);

}  // namespace mat::frame::detail
