// Code points and the descriptors they create.
#include "ZELMatCodePoint.h"

#include <memory>

#include "ZELOmxAssert.h"

namespace {
constexpr const char* kSourcePath = "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatCodePoint";
}

// The names are copied into the descriptor's own strings, so the caller's may go once this
// returns.
ZELMatCodePointDescriptor::ZELMatCodePointDescriptor(const std::string& fileName_, std::int64_t lineNumber_,
                                                     const std::string& functionName_)
    : fileName(fileName_),
      lineNumber(lineNumber_),
      functionName(functionName_),
      _id(ZELMatId<mat::CodePointDescriptor>::generate()) {}

ZELMatCodePointDescriptor::~ZELMatCodePointDescriptor() = default;

ZELMatSharedRef<ZELMatCodePointDescriptor> ZELMatCodePointDescriptor::buildContent(const std::string& fileName,
                                                                                   std::int64_t lineNumber,
                                                                                   const std::string& functionName) {
  using Ref = ZELMatSharedRef<ZELMatCodePointDescriptor>;
  // The constructor is private, so std::make_shared could not call it; the new expression can,
  // being inside a member function.
  auto contentPtr = Ref::fromSharedPtr(
      std::shared_ptr<ZELMatCodePointDescriptor>(new ZELMatCodePointDescriptor(fileName, lineNumber, functionName)));
  // The null branch has no return statement, so it relies on ZELOmxAssertImpl not coming back; its
  // explicit result type matches the other branch.
  return contentPtr.match([](const Ref& content) { return content; },
                          [](std::nullptr_t) -> Ref { ZELOmxAssertImpl("contentPtr", kSourcePath, __LINE__, 0); });
}

std::ostream& operator<<(std::ostream& out, const ZELMatCodePointDescriptor& descriptor) {
  return out << "ZELMatCodePointDescriptor[fileName=" << descriptor.getFileName() << ", "
             << "lineNumber=" << descriptor.getLineNumber() << ", "
             << "functionName=" << descriptor.getFunctionName() << ", "
             << "id=" << descriptor.getId() << "]";
}

ZELMatCodePoint::ZELMatCodePoint(const std::string& fileName, std::int64_t lineNumber, const std::string& functionName)
    : _descriptor(ZELMatCodePointDescriptor::buildContent(fileName, lineNumber, functionName)) {}

// Nulls are replaced before std::string sees them, since building one from a null pointer is
// undefined: (nullptr, 12, "f") gives an empty file name. The explicit std::string arguments
// select the other constructor; raw pointers would select this one again.
ZELMatCodePoint::ZELMatCodePoint(const char* fileName, std::int64_t lineNumber, const char* functionName)
    : ZELMatCodePoint(std::string(fileName ? fileName : ""), lineNumber,
                      std::string(functionName ? functionName : "")) {}

ZELMatCodePoint::~ZELMatCodePoint() = default;
