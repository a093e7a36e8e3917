// ZELMatTaskLink: names the frame that hands work over to another thread, so
// that the frames doing that work are reported as caused by it.
//
// Take the link on the handing thread while the frame is open, pass it with
// the task, and open a ZELMatTaskScope on it where the task runs
// (ZELMatTaskScope.h): the outermost frames that thread opens while the
// scope lives are linked to the frame the link names.
//
//   void Command::apply() {
//     ZELMAT_FRAME();
//     const ZELMatTaskLink link = ZELMatTaskLink::here();  // names apply's frame
//     pool.submit([link] {
//       ZELMatTaskScope scope(link);
//       ZELMAT_FRAME_NAMED("paintPart");                     // linked to apply's frame
//       paint();
//     });
//   }
//
// A link is a small value: copy it, keep it, hand it to any thread. It names
// its frame by identifier, so it stays valid after that frame has closed
// (a task may run after the command that queued it returned). A link taken
// where no frame is open is empty and links nothing.
//
// A linked frame keeps its place on its own thread: it is a root of that
// thread (its hierarchy record has no mother). The link shows beside it, as
// a "ZELMatFrameLink" record of the performance tracker and as a flow of the
// timeline (ZELMatTraceEventWriter.h).
#pragma once

#include <cstdint>
#include <optional>

class ZELMatTaskLink {
 public:
  // The empty link.
  ZELMatTaskLink() = default;

  // The calling thread's innermost open frame, or the empty link when none
  // is open on it.
  static ZELMatTaskLink here();

  bool empty() const { return _thread == 0; }
  explicit operator bool() const { return !empty(); }
  // The identifier of the frame named (ZELMatFrameDescriptor::getId()), if any.
  std::optional<std::uint64_t> frameId() const {
    return empty() ? std::nullopt : std::optional<std::uint64_t>(_frameId);
  }
  // mat::frame::threadNumber() of the thread that opened the frame; 0 for
  // the empty link.
  std::uint64_t thread() const { return _thread; }

  friend bool operator==(const ZELMatTaskLink&, const ZELMatTaskLink&) = default;

 private:
  ZELMatTaskLink(std::uint64_t frameId, std::uint64_t thread) : _frameId(frameId), _thread(thread) {}

  std::uint64_t _frameId = 0;
  std::uint64_t _thread = 0;  // thread numbers start at 1: 0 marks the empty link
};

#include "ZELMatTaskScope.h"
