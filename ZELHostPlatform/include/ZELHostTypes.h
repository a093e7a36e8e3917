// Basic types shared by every host platform interface: result codes, the
// interface identifier and the helpers that declare an interface.
//
// Result codes follow the host's 32-bit convention: success codes are
// non-negative, failures negative. `HRESULT` is a fixed 32-bit integer on
// every platform, so a failure such as E_FAIL (0x80004005) tests negative.
//
//   HRESULT rc = list.Size() ? S_OK : E_FAIL;
//   if (FAILED(rc)) { ... }
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

inline constexpr bool SUCCEEDED(HRESULT rc) { return rc >= 0; }
inline constexpr bool FAILED(HRESULT rc) { return rc < 0; }

// Symbols of the host platform library that callers link against.
#define ExportedByZELHostPlatform __attribute__((visibility("default")))

// An interface identifier. Each interface owns exactly one ZELGUID object
// (returned by its static ClassId()); identifiers compare by address.
struct ZELGUID {
  const char* name;
};
inline bool operator==(const ZELGUID& a, const ZELGUID& b) { return &a == &b; }

// Declares the static identity of an interface class I derived from Base, and
// the protected constructor through which the stand-in's tear-off objects
// attach the interface to the component that implements it.
#define ZEL_DECLARE_INTERFACE(I, Base)                   \
 public:                                                 \
  static const ZELGUID& ClassId();                       \
  static const char* ClassName();                        \
                                                         \
 protected:                                              \
  explicit I(class ZELComponent* owner) : Base(owner) {} \
                                                         \
 public:

// Defines the identity declared above; used once per interface, in a .cpp.
#define ZEL_DEFINE_INTERFACE(I)  \
  const ZELGUID& I::ClassId() {  \
    static const ZELGUID id{#I}; \
    return id;                   \
  }                              \
  const char* I::ClassName() { return #I; }
