// ZELMatCodePointDescriptor: the shared, immutable description of one
// measured place in the source (file, line, function) with a process-unique
// identifier.
//
// Only ZELMatCodePoint creates descriptors; everything else shares them
// through ZELMatSharedRef, so a descriptor stays readable after its code
// point is gone (frame descriptors, messages and reports keep it).
//
//   ZELMatCodePoint here("main_window", 12, "f");
//   ZELMatSharedRef<ZELMatCodePointDescriptor> d = here.getDescriptor();
//   std::cout << *d;
//   // ZELMatCodePointDescriptor[fileName=main_window, lineNumber=12, functionName=f, id=0]
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "ZELMatId.h"
#include "ZELMatSharedRef.h"

class ZELMatCodePoint;

class ZELMatCodePointDescriptor {
 public:
  ~ZELMatCodePointDescriptor();

  const std::string& getFileName() const { return fileName; }
  std::int64_t getLineNumber() const { return lineNumber; }
  const std::string& getFunctionName() const { return functionName; }
  ZELMatId<mat::CodePointDescriptor> getId() const { return _id; }

 private:
  friend class ZELMatCodePoint;

  // Copies the place and draws a new identifier.
  ZELMatCodePointDescriptor(const std::string& fileName, std::int64_t lineNumber, const std::string& functionName);

  // A new descriptor whose only owner is the returned reference.
  static ZELMatSharedRef<ZELMatCodePointDescriptor> buildContent(const std::string& fileName, std::int64_t lineNumber,
                                                                 const std::string& functionName);

  std::string fileName;
  std::int64_t lineNumber;
  std::string functionName;
  ZELMatId<mat::CodePointDescriptor> _id;
};

// ZELMatCodePointDescriptor[fileName=..., lineNumber=..., functionName=..., id=...],
// with the stream's current settings and no line end.
std::ostream& operator<<(std::ostream& out, const ZELMatCodePointDescriptor& descriptor);
