// ZELPathElement: a chain of objects from a top element down to a leaf (a
// selection path: occurrences, then the objects inside a representation), with
// a walking cursor.
//
// The path holds one reference on each of its elements. Elements are handed
// out uncounted: they stay valid while the path holds them.
//
// Positions and cursor. The elements sit at positions 1 (top) .. n (leaf). The
// cursor is a position c in 0..n+1; 0 is "past the top", n+1 "past the leaf",
// and the element "under the cursor" is the one at c when 1 <= c <= n.
//
//   operation             result / effect on the cursor
//   InitToTopElement      c = 1
//   InitToLeafElement     c = n
//   NextChildElement      gives the element under the cursor (null past either
//                         end), then c = c + 1, but never beyond n+1
//   NextFatherElement     gives the element under the cursor (null past either
//                         end), then c = c - 1, but never below 0
//   FindElement(o)        first element from the top that is the same component
//                         as o (ZELComCmp): returns 1 and c = its position;
//                         else returns 0 and the cursor does not move
//   AddChildElement(o)    inserts o just below the element under the cursor and
//                         puts the cursor on o (c = c + 1); past the top, o
//                         becomes the top (c = 1); past the leaf or on an empty
//                         path, o becomes the new leaf and c is on it
//   AddFatherElement(o)   inserts o just above the element under the cursor and
//                         puts the cursor on o (c stays: o took that position);
//                         past the top or on an empty path, o becomes the top
//                         (c = 1); past the leaf, o becomes the leaf (c on it)
//   RemoveElement(o)      removes the first element that is the same component
//                         as o; the cursor stays on the element it was on: it
//                         moves up one position when the removed element was
//                         above it; when the removed element was under the
//                         cursor, the cursor is on the element that took its
//                         place (the next child), or past the leaf
//   Clone                 same elements (each referenced again) and same cursor
//   new path (o)          one element, cursor on it; new path () : empty, c = 0
//
// Because a step is always taken, even past an end, a walk can always step
// back: after NextFatherElement gave E, one NextChildElement puts the cursor
// on E again (also when E is the top), and the next NextFatherElement gives E.
//
// An object is never placed next to itself: AddChildElement and
// AddFatherElement of an object that is the same component as the element under
// the cursor insert nothing and leave the cursor there (result S_FALSE). So
// prefixing a path with the elements of another path walked upward from the
// element they share keeps that element once:
//
//   lower->InitToTopElement();                       // cursor on F, lower's top
//   upper->FindElement(F);                           // cursor on F in upper
//   while (ZELBaseUnknown* e = upper->NextFatherElement())
//     lower->AddFatherElement(e, nullptr);           // F, then its fathers in front
//   // lower: upper's elements from its top down to F, then the rest of lower
//
// The second argument of AddChildElement/AddFatherElement, when not null,
// names the element to insert next to (the first one that is the same
// component as it) instead of the one under the cursor; the cursor then ends
// on the inserted object as above. E_FAIL if no element is that component.
//
// Results of the Add/Remove calls: S_OK done; S_FALSE nothing to do (see
// above); E_INVALIDARG a null object, or a path element (a path never holds
// a path, so it can never hold itself); E_FAIL the object (or the named
// neighbour) is not in the path.
//
//   ZELPathElement* path = new ZELPathElement(root);        // count 1, ours
//   path->AddChildElement(child, nullptr);
//   path->InitToTopElement();
//   while (ZELBaseUnknown* e = path->NextChildElement()) { ... }   // root, child
//   path->Release();
#pragma once

#include <vector>

#include "ZELLists.h"
#include "ZELPLMObject.h"

class ExportedByZELHostPlatform ZELPathElement : public ZELPLMObject {
 public:
  // A path element also answers its own class id (ZELOmxQI<ZELPathElement>).
  static const ZELGUID& ClassId();
  static const char* ClassName();

  // A path of one element (`first`), or an empty path when `first` is null
  // (or is itself a path element).
  // The creator holds the one reference.
  explicit ZELPathElement(const ZELBaseUnknown* first = nullptr);
  ~ZELPathElement() override;

  HRESULT QueryInterface(const ZELGUID& iid, void** out) const override;

  int GetSize() const { return static_cast<int>(_elements.size()); }
  void InitToTopElement();
  void InitToLeafElement();
  ZELBaseUnknown* NextChildElement();
  ZELBaseUnknown* NextFatherElement();
  int FindElement(const ZELBaseUnknown* object);

  // A copy with one reference for the caller; null when the host cannot copy.
  ZELPathElement* Clone() const;

  HRESULT AddChildElement(const ZELBaseUnknown* object, const ZELBaseUnknown* next = nullptr);
  HRESULT AddFatherElement(const ZELBaseUnknown* object, const ZELBaseUnknown* next = nullptr);
  HRESULT RemoveElement(const ZELBaseUnknown* object);

  // Inspection (no cursor move, uncounted): the element at `position`
  // (1-based; null out of range or for a missing element, see below) and the
  // cursor position (0..n+1).
  ZELBaseUnknown* ElementAt(int position) const;
  int CursorPosition() const { return _cursor; }

  // Fault injection: the element at `position` reads as missing: the walks
  // give null for it (the cursor still steps over it) and the size still
  // counts it. Copies made by Clone keep the fault.
  void InjectMissingElementAt(int position);

 private:
  ZELBaseUnknown* Visible(int position) const;
  HRESULT Insert(int position, const ZELBaseUnknown* object);
  HRESULT InsertionPoint(const ZELBaseUnknown* object, const ZELBaseUnknown* next, int& at);
  int PositionOf(const ZELBaseUnknown* object) const;

  std::vector<ZELBaseUnknown*> _elements;  // counted
  std::vector<char> _missing;              // parallel to _elements
  int _cursor = 0;
};

#define IID_ZELPathElement (ZELPathElement::ClassId())
using ZELPathElement_var = ZELVar<ZELPathElement>;
using ZELListPtrZELPathElement = ZELListPtr<ZELPathElement>;
