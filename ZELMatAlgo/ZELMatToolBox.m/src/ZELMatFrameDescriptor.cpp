// Frame descriptors and their text form.
#include "ZELMatFrameDescriptor.h"

// The recorded duration starts at zero, so getLastOperationTime() equals timeAtCreation until an
// event is recorded.
ZELMatFrameDescriptor::ZELMatFrameDescriptor(const mat::clock::WallTimePoint& timeAtCreation,
                                             const ZELMatSharedRef<ZELMatCodePointDescriptor>& codePointDescriptor)
    : _codePointDescriptor(codePointDescriptor),
      _id(ZELMatId<mat::FrameDescriptor>::generate()),
      _timeAtCreation(timeAtCreation),
      _lastOperationDuration(0),
      _lastOperationState(ZELMatFrameEventType::OpenFrame) {}

ZELMatFrameDescriptor::~ZELMatFrameDescriptor() = default;

std::ostream& operator<<(std::ostream& out, const ZELMatFrameDescriptor& descriptor) {
  // The shared reference is dereferenced so that the code point's own text is written, nested
  // inside the brackets of this one.
  return out << "ZELMatFrameDescriptor[codePointDescriptor=" << *descriptor.getCodePointDescriptor() << ", "
             << "id=" << descriptor.getId() << "]";
}
