// The host's lists.
//
// ZELRawCollPV and the typed ZELListPtr<T> built on it are 1-based lists of
// raw pointers that do not own their entries: whoever puts a counted pointer
// in releases it. ZELListValZELBaseUnknown_var is a 1-based list of counted
// handles. ZELOmxBaseVector holds counted pointers and is walked with an
// iterator whose nextItem() gives null at the end.
//
//   ZELListPtrZELIPLMComponent comps;
//   coic->ListPathComponents(comps);        // entries carry one reference each
//   for (int i = 1; i <= comps.Size(); ++i) { use(comps[i]); if (comps[i]) comps[i]->Release(); }
//   comps.RemoveAll();
#pragma once

#include <vector>

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELRawCollPV {
 public:
  int Size() const { return static_cast<int>(_items.size()); }
  void Append(void* item) { _items.push_back(item); }
  // Inserts before position `pos` (1-based; Size()+1 appends).
  void InsertAt(int pos, void* item);
  // Removes every entry; the entries themselves are not released. The memory
  // handling mode is accepted for the host's signature and has no other effect.
  void RemoveAll(int memoryHandling = 1) {
    (void)memoryHandling;
    _items.clear();
  }
  // Removes the entry at `pos` (1-based).
  void RemovePosition(int pos);
  void* RawAt(int pos) const;  // 1-based; asserts on a bad index
  void SetRawAt(int pos, void* item);

 protected:
  std::vector<void*> _items;
};

// Writable entry of a typed pointer list.
template <class T>
class ZELListSlot {
 public:
  ZELListSlot(ZELRawCollPV& list, int pos) : _list(list), _pos(pos) {}
  operator T*() const { return static_cast<T*>(_list.RawAt(_pos)); }
  T* operator->() const { return static_cast<T*>(_list.RawAt(_pos)); }
  ZELListSlot& operator=(T* item) {
    _list.SetRawAt(_pos, item);
    return *this;
  }

 private:
  ZELRawCollPV& _list;
  int _pos;
};

template <class T>
class ZELListPtr : public ZELRawCollPV {
 public:
  using value_type = T;
  void Append(T* item) { ZELRawCollPV::Append(item); }
  void InsertAt(int pos, T* item) { ZELRawCollPV::InsertAt(pos, item); }
  T* operator[](int pos) const { return static_cast<T*>(RawAt(pos)); }
  ZELListSlot<T> operator[](int pos) { return ZELListSlot<T>(*this, pos); }
};

class ExportedByZELHostPlatform ZELListValZELBaseUnknown_var {
 public:
  int Size() const { return static_cast<int>(_items.size()); }
  void Append(const ZELBaseUnknown_var& item) { _items.push_back(item); }
  ZELBaseUnknown_var& operator[](int pos);              // 1-based
  const ZELBaseUnknown_var& operator[](int pos) const;  // 1-based
  void RemoveAll() { _items.clear(); }

 private:
  std::vector<ZELBaseUnknown_var> _items;
};

class ZELOmxBaseVector;

// Walks a ZELOmxBaseVector; nextItem() gives each item (uncounted) then null.
class ExportedByZELHostPlatform ZELOmxBaseIterVar {
 public:
  explicit ZELOmxBaseIterVar(const ZELOmxBaseVector* vector) : _vector(vector) {}
  ZELBaseUnknown* nextItem();

 private:
  const ZELOmxBaseVector* _vector;
  int _next = 0;
};

class ExportedByZELHostPlatform ZELOmxBaseVector {
 public:
  ZELOmxBaseVector() = default;
  ZELOmxBaseVector(const ZELOmxBaseVector& other);
  ZELOmxBaseVector& operator=(const ZELOmxBaseVector& other);
  virtual ~ZELOmxBaseVector();
  // Appends `count` items, taking one reference on each non-null item.
  void _QuickAppend(ZELBaseUnknown* const* items, int count);
  void _QuickAppend(ZELBaseUnknown* item) { _QuickAppend(&item, 1); }
  int Size() const { return static_cast<int>(_items.size()); }
  ZELBaseUnknown* At(int index) const { return _items.at(index); }  // 0-based, uncounted
  ZELOmxBaseIterVar Iterator() const { return ZELOmxBaseIterVar(this); }
  void Clear();

 private:
  std::vector<ZELBaseUnknown*> _items;
};
