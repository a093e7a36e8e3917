// ZELMatPathManager::detail: the ownership helpers that the path services and
// the unified path share, kept out of the public ZELMatPathManager namespace.
//
//   using namespace ZELMatPathManager::detail;
//   const auto clone = Adopt(path->Clone());                       // released on every way out
//   ZELListPtrZELIPLMComponent components;
//   ScopedEntries guard(components);                              // each entry released at scope end
//   coic->ListPathComponents(components);
//   ZELBaseUnknown* base = QueryCounted<ZELBaseUnknown>(object, CLSID_ZELBaseUnknown);
//
// Host getters hand out one reference for the caller; these helpers take
// that reference over at once so that no early return leaks it.
#pragma once

#include "ZELPLMNavigation.h"

namespace ZELMatPathManager::detail {

// A handle that takes over the reference `counted` carries (null stays null).
template <class I>
ZELVar<I> Adopt(I* counted) {
  return ZELVar<I>::Adopt(counted);
}

// `object`'s QueryInterface for `iid` as a pointer with one reference for the
// caller, or null when the query fails or succeeds without a pointer. A
// pointer that a failing query handed out anyway is released here, so the
// caller tests one thing.
template <class I>
I* QueryCounted(const ZELBaseUnknown* object, const ZELGUID& iid) {
  void* out = nullptr;
  const HRESULT rc = object->QueryInterface(iid, &out);
  I* const counted = static_cast<I*>(out);
  if (FAILED(rc)) {
    if (counted) counted->Release();
    return nullptr;
  }
  return counted;
}

// Releases every non-null entry of a host pointer list whose entries carry a
// reference each, and empties the list.
template <class T>
void ReleaseEntries(ZELListPtr<T>& list) {
  for (int i = 1; i <= list.Size(); ++i) {
    if (T* entry = list[i]) {
      list[i] = nullptr;
      entry->Release();
    }
  }
  list.RemoveAll(1);
}

// Releases the entries of a host pointer list when leaving a scope, on every
// way out.
template <class T>
class ScopedEntries {
 public:
  explicit ScopedEntries(ZELListPtr<T>& list) : _list(list) {}
  ~ScopedEntries() { ReleaseEntries(_list); }
  ScopedEntries(const ScopedEntries&) = delete;
  ScopedEntries& operator=(const ScopedEntries&) = delete;

 private:
  ZELListPtr<T>& _list;
};

}  // namespace ZELMatPathManager::detail
