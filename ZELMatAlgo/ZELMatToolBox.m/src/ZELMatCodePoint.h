// ZELMatCodePoint: a measured place of instrumented code.
//
// Keep one per place, as a rule for the life of the process, and open a
// ZELMatFrame on it each time execution passes the place. Each code point
// owns a new ZELMatCodePointDescriptor with a new identifier, even when
// another code point describes the same place; build it once (a static
// local) rather than on every pass, or every pass becomes a new place.
// Code points may be built on any thread, several at once: identifiers are
// drawn from an atomic counter, so no two code points share one. A static
// local is built on the thread that first passes it.
//
//   void Model::update() {
//     static ZELMatCodePoint here(__FILE__, __LINE__, __func__);
//     ZELMatFrame frame(here);
//     ...                                   // the measured work
//   }
#pragma once

#include <cstdint>
#include <string>

#include "ZELMatCodePointDescriptor.h"
#include "ZELMatSharedRef.h"

class ZELMatCodePoint {
 public:
  ZELMatCodePoint(const std::string& fileName, std::int64_t lineNumber, const std::string& functionName);
  // The names as C strings, as __FILE__ and __func__ give them. A null name
  // is taken as an empty one, so that a static code point never throws
  // while the program starts.
  ZELMatCodePoint(const char* fileName, std::int64_t lineNumber, const char* functionName);
  ~ZELMatCodePoint();

  // Shares the descriptor; it outlives the code point if kept.
  ZELMatSharedRef<ZELMatCodePointDescriptor> getDescriptor() const { return _descriptor; }

 private:
  friend class ZELMatFrame;  // shares the descriptor without a copy of its own first

  ZELMatSharedRef<ZELMatCodePointDescriptor> _descriptor;
};
