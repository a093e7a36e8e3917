// ZELMatFrameDescriptor: one frame's identity (identifier, creation instant,
// code point) and the last event recorded for it.
//
// A frame creates its descriptor and shares it with every message about the
// frame, so subscribers may keep it after the frame has ended. Only the
// dispatcher and the accurate topic record events in it; everyone else reads.
//
//   const ZELMatFrameDescriptor& d = *message.frameDescriptor;
//   d.getId();                 // 0, 1, 2, ... in order of creation
//   std::cout << d;            // ZELMatFrameDescriptor[codePointDescriptor=..., id=7]
#pragma once

#include <cstdint>
#include <ostream>

#include "WallTimePoint.h"
#include "ZELMatCodePointDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatId.h"
#include "ZELMatSharedRef.h"

class ZELMatFrameMessageDispatcher;
class ZELMatFrameAccurateTopic;

class ZELMatFrameDescriptor {
 public:
  // Draws the next frame identifier; no event recorded yet (OpenFrame).
  ZELMatFrameDescriptor(const mat::clock::WallTimePoint& timeAtCreation,
                        const ZELMatSharedRef<ZELMatCodePointDescriptor>& codePointDescriptor);
  ~ZELMatFrameDescriptor();

  const ZELMatSharedRef<ZELMatCodePointDescriptor>& getCodePointDescriptor() const { return _codePointDescriptor; }
  const ZELMatId<mat::FrameDescriptor>& getId() const { return _id; }
  const mat::clock::WallTimePoint& getTimeAtCreation() const { return _timeAtCreation; }

 private:
  friend class ZELMatFrameMessageDispatcher;
  friend class ZELMatFrameAccurateTopic;

  // The instant of the last recorded event: creation plus the recorded
  // elapsed time.
  mat::clock::WallTimePoint getLastOperationTime() const {
    return _timeAtCreation + mat::clock::TimerDuration(_lastOperationDuration, 0);
  }

  ZELMatSharedRef<ZELMatCodePointDescriptor> _codePointDescriptor;
  ZELMatId<mat::FrameDescriptor> _id;
  mat::clock::WallTimePoint _timeAtCreation;
  std::int64_t _lastOperationDuration;  // microseconds from creation to the last recorded event
  ZELMatFrameEventType _lastOperationState;
};

// ZELMatFrameDescriptor[codePointDescriptor=<code point descriptor>, id=<id>];
// the instant and the last event are not written.
std::ostream& operator<<(std::ostream& out, const ZELMatFrameDescriptor& descriptor);
