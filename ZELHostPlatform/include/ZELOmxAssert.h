// The host's assertion and fatal-error services.
//
// Each prints one line to standard error (the expression or message, the
// source path and the line) and aborts the process; none returns.
//
//   if (!(ptr != nullptr)) ZELOmxAssertImpl("ptr != nullptr", "ZELMatAlgo/.../ZELMatThing", __LINE__, 0);
//
// prints
//   ZELOmxAssertImpl: assertion failed: ptr != nullptr (ZELMatAlgo/.../ZELMatThing:42)
#pragma once

#include "ZELHostTypes.h"

[[noreturn]] ExportedByZELHostPlatform void ZELOmxAssertImpl(const char* expression, const char* sourcePath, int line,
                                                             int kind);

[[noreturn]] ExportedByZELHostPlatform void ZELFatalError(const char* message, const char* text1, const char* text2,
                                                          const char* text3, const char* sourcePath, int line);

namespace ZELOmx::Internals {
// Reports the use of a null pointer where the host requires an object.
[[noreturn]] ExportedByZELHostPlatform void NullPointerAssertion(const char* sourcePath = nullptr, int line = 0);
}  // namespace ZELOmx::Internals
