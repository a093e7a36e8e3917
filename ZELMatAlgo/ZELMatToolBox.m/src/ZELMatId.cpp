// The identifier kinds of the frame instrumentation live in the library, so
// that the library and every module share one counter per kind.
#include "ZELMatId.h"

template class ZELMatId<mat::CodePointDescriptor>;
template class ZELMatId<mat::FrameDescriptor>;
