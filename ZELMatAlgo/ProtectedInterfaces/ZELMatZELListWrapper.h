// ZELMatZELListWrapper<L>: a host pointer list L (ZELListPtr<T>, 1-based)
// seen as a range of its raw entries, nulls included.
//
// The wrapper neither owns the list nor counts its entries: the list belongs
// to the caller and must outlive the wrapper and every iterator taken from
// it. Wrappers are made behind a std::shared_ptr so that a
// ZELMatDereferenceIterable can share them:
//
//   ZELListPtrZELPathElement paths = ...;                       // we hold its entries
//   auto wrapper = std::make_shared<ZELMatZELListWrapper<ZELListPtrZELPathElement>>(paths);
//   for (ZELPathElement* path : *wrapper) { if (path) ...; }    // may be null
//
// Iterators compare by index only; comparing iterators of two lists means
// nothing.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>

template <class L>
class ZELMatZELListWrapper {
 public:
  using list_type = L;
  using element_type = typename L::value_type;

  // A position in the list: (index, list); the end has index size + 1.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = element_type*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = element_type*;

    iterator() = default;
    iterator(int index, const L* list) : _index(index), _list(list) {}

    // The raw entry at the position, uncounted; may be null.
    element_type* operator*() const { return (*_list)[_index]; }
    iterator& operator++() {
      ++_index;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++_index;
      return before;
    }
    bool operator==(const iterator& other) const { return _index == other._index; }

    int index() const { return _index; }
    const L* list() const { return _list; }

   private:
    int _index = 1;
    const L* _list = nullptr;
  };

  explicit ZELMatZELListWrapper(const L& list) : _ownership(), _list(&list) {}

  iterator begin() const { return iterator(1, _list); }
  iterator end() const { return iterator(_list->Size() + 1, _list); }

 private:
  // Room for a wrapper that would own its list; the toolbox never fills it.
  std::shared_ptr<L> _ownership;
  const L* _list;
};
