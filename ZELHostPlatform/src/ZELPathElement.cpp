// The path element: a counted chain of objects with a cursor (rules in
// ZELPathElement.h).
#include "ZELPathElement.h"

ZELPathElement::ZELPathElement(const ZELBaseUnknown* first) : ZELPLMObject("ZELPathElement") {
  if (first) AddChildElement(first);  // cursor on it; a path given as first object is refused
}

// Gives back the references taken by Insert and Clone for the elements still in the path.
ZELPathElement::~ZELPathElement() {
  for (ZELBaseUnknown* e : _elements) e->Release();
}

// The base class answers first. The path itself is handed out only after E_NOINTERFACE, and `iid`
// is compared by address, so an equal GUID stored elsewhere does not match.
HRESULT ZELPathElement::QueryInterface(const ZELGUID& iid, void** out) const {
  const HRESULT rc = ZELPLMObject::QueryInterface(iid, out);
  if (rc != E_NOINTERFACE || &iid != &ClassId()) return rc;
  AddRef();
  *out = static_cast<void*>(const_cast<ZELPathElement*>(this));
  return S_OK;
}

// Positions count from 1; the cursor may also rest at 0, above the top, or at size + 1, below the
// leaf.
void ZELPathElement::InitToTopElement() { _cursor = 1; }
void ZELPathElement::InitToLeafElement() { _cursor = GetSize(); }

// `_missing` runs parallel to `_elements`. A marked element reads as null here but still counts in
// the size, and PositionOf still finds it.
ZELBaseUnknown* ZELPathElement::Visible(int position) const {
  if (position < 1 || position > GetSize()) return nullptr;
  const auto i = static_cast<std::size_t>(position - 1);
  return _missing[i] ? nullptr : _elements[i];
}

ZELBaseUnknown* ZELPathElement::ElementAt(int position) const { return Visible(position); }

// Returns the element under the cursor, then steps down, stopping at size + 1. With two elements
// and the cursor at 1, three calls give the first, the second and null. A missing element gives
// null too, so null alone does not mean the end.
ZELBaseUnknown* ZELPathElement::NextChildElement() {
  ZELBaseUnknown* e = Visible(_cursor);
  if (_cursor <= GetSize()) ++_cursor;
  return e;
}

// Mirror of NextChildElement, stopping at 0. After a full walk down, the first call returns null
// and brings the cursor back to the leaf.
ZELBaseUnknown* ZELPathElement::NextFatherElement() {
  ZELBaseUnknown* e = Visible(_cursor);
  if (_cursor > 0) --_cursor;
  return e;
}

int ZELPathElement::PositionOf(const ZELBaseUnknown* object) const {
  if (!object) return 0;
  for (int p = 1; p <= GetSize(); ++p)
    if (ZELComCmp(_elements[static_cast<std::size_t>(p - 1)], object)) return p;
  return 0;
}

// The cursor moves only when the object is found.
int ZELPathElement::FindElement(const ZELBaseUnknown* object) {
  const int p = PositionOf(object);
  if (!p) return 0;
  _cursor = p;
  return 1;
}

ZELPathElement* ZELPathElement::Clone() const {
  if (HasFault(ZELPLMFault::CloneGivesNone)) return nullptr;
  auto* copy = new ZELPathElement();
  copy->_elements = _elements;
  // Copying the vector copies bare pointers, so the clone needs its own reference on each element
  // for its destructor to release.
  for (ZELBaseUnknown* e : copy->_elements) e->AddRef();
  copy->_missing = _missing;
  copy->_cursor = _cursor;
  return copy;
}

// Requires a non-null object and a position from 1 to size + 1. Both vectors must grow together;
// moving the cursor is left to the caller.
HRESULT ZELPathElement::Insert(int position, const ZELBaseUnknown* object) {
  auto* e = const_cast<ZELBaseUnknown*>(object);
  e->AddRef();
  const auto i = static_cast<std::ptrdiff_t>(position - 1);
  _elements.insert(_elements.begin() + i, e);
  _missing.insert(_missing.begin() + i, 0);
  return S_OK;
}

// What AddChildElement and AddFatherElement share: the checks, the position
// they insert next to (`next`, or the cursor), and the refusal to repeat the
// element there. S_OK means "insert next to `at`"; any other result is final.
HRESULT ZELPathElement::InsertionPoint(const ZELBaseUnknown* object, const ZELBaseUnknown* next, int& at) {
  // A path cannot hold a path (that could make it hold itself).
  if (!object || object->GetImpl(0) == this || dynamic_cast<const ZELPathElement*>(object->GetImpl(0)))
    return E_INVALIDARG;
  at = _cursor;
  if (next) {
    // A `next` that is not in the path fails without touching the cursor.
    at = PositionOf(next);
    if (!at) return E_FAIL;
  }
  // Only this one neighbour is compared, so the same object may occur elsewhere in the path. On a
  // repeat the cursor moves onto the existing element.
  if (at >= 1 && at <= GetSize() && ZELComCmp(_elements[static_cast<std::size_t>(at - 1)], object)) {
    _cursor = at;
    return S_FALSE;
  }
  return S_OK;
}

// Inserts below the chosen position and puts the cursor on the new element, so successive calls
// build downward. With A, C and the cursor at 1, adding B gives A, B, C and cursor 2.
HRESULT ZELPathElement::AddChildElement(const ZELBaseUnknown* object, const ZELBaseUnknown* next) {
  int at = 0;
  if (const HRESULT rc = InsertionPoint(object, next, at); rc != S_OK) return rc;
  const int n = GetSize();
  if (n == 0 || at > n) {
    Insert(n + 1, object);
    _cursor = n + 1;
  } else if (at < 1) {
    Insert(1, object);
    _cursor = 1;
  } else {
    Insert(at + 1, object);
    _cursor = at + 1;
  }
  return S_OK;
}

// Inserts at the chosen position, pushing that element down, so successive calls build upward.
// With A, C and the cursor at 2, adding B gives A, B, C and cursor 2.
HRESULT ZELPathElement::AddFatherElement(const ZELBaseUnknown* object, const ZELBaseUnknown* next) {
  int at = 0;
  if (const HRESULT rc = InsertionPoint(object, next, at); rc != S_OK) return rc;
  const int n = GetSize();
  if (n == 0 || at < 1) {
    Insert(1, object);
    _cursor = 1;
  } else if (at > n) {
    Insert(n + 1, object);
    _cursor = n + 1;
  } else {
    Insert(at, object);
    _cursor = at;
  }
  return S_OK;
}

HRESULT ZELPathElement::RemoveElement(const ZELBaseUnknown* object) {
  if (!object) return E_INVALIDARG;
  const int p = PositionOf(object);
  if (!p) return E_FAIL;
  const auto i = static_cast<std::ptrdiff_t>(p - 1);
  ZELBaseUnknown* removed = _elements[static_cast<std::size_t>(i)];
  _elements.erase(_elements.begin() + i);
  _missing.erase(_missing.begin() + i);
  // Keeps the cursor on its element when one above it goes: removing A from A, B, C with the
  // cursor at 3 leaves it at 2, still on C. If the removed element was under the cursor, the
  // cursor now designates the one that followed.
  if (p < _cursor) --_cursor;
  // Released last, since this may destroy the object.
  removed->Release();
  return S_OK;
}

void ZELPathElement::InjectMissingElementAt(int position) {
  if (position >= 1 && position <= GetSize()) _missing[static_cast<std::size_t>(position - 1)] = 1;
}
