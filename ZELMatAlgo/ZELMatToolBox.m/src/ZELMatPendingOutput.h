// ZELMatPendingOutput: the text a writer keeps waiting for a later write-out
// (a tracker's or a timeline writer's batch), published so that a crash
// handler can still write it to its file. Internal to the library.
//
// Each object holds a slot in a process-wide list that only grows; slots are
// never freed, and a destroyed object hands its slot back for the next one.
// The owner marks every change of its text, so that a handler never reads a
// text in the middle of one:
//
//   ZELMatPendingOutput pending;
//   pending.beginChange();            // from here to publish(), a crash loses the batch
//   batch += record;
//   pending.publish(&file, batch);    // a crash from here on writes `batch` to the file
//
// The file is found from the stream's buffer (FLPMLogStreamFile.h) when the
// stream is first published: a std::ofstream, or std::cout and std::cerr;
// the text for any other stream is not saved. writeAllAtCrash() is for the
// crash handler alone.
//
// Not synchronised: one thread at a time changes an object (the frame
// topics' broadcasts are serialised), while a handler may read any of them.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <string_view>

// One published text, in the process-wide list that a crash handler walks
// (ZELMatPendingOutput.cpp).
struct ZELMatPendingOutputSlot;

class ZELMatPendingOutput {
 public:
  ZELMatPendingOutput();
  // A copy waits for nothing yet: text is never written twice.
  ZELMatPendingOutput(const ZELMatPendingOutput&) : ZELMatPendingOutput() {}
  ZELMatPendingOutput& operator=(const ZELMatPendingOutput&) { return *this; }
  ~ZELMatPendingOutput();

  // The text is about to change: until the next publish(), a crash saves
  // nothing of it.
  void beginChange() {
    if (active.load(std::memory_order_relaxed)) markChange();
  }
  // `text` (kept alive and unchanged by the caller until the next
  // beginChange()) waits for `stream` (may be null: nothing waits).
  void publish(std::ostream* stream, std::string_view text) {
    if (active.load(std::memory_order_relaxed)) publishNow(stream, text);
  }

  // Until the crash report is installed nobody reads the slots, so changes
  // and publications cost one flag test; from then on every writer
  // publishes its whole text at its next change.
  static void activate() { active.store(true, std::memory_order_relaxed); }

  // What of `text`, the text last published, a crash handler has not
  // written yet: all of it, unless a crash wrote its start (in a process
  // that goes on to exit() after the crash). What the crash wrote is
  // forgotten by the call, so the next write-out skips nothing.
  std::string_view takeUnsaved(std::string_view text);

  // Writes every published text to its file with write(2). A text that is
  // being changed is skipped once it stays so for a few milliseconds.
  // Async-signal-safe.
  static void writeAllAtCrash();

 private:
  void markChange();
  void publishNow(std::ostream* stream, std::string_view text);

  static std::atomic<bool> active;

  ZELMatPendingOutputSlot* _slot;
  std::ostream* _stream = nullptr;  // whose file `_slot->fd` is
};
