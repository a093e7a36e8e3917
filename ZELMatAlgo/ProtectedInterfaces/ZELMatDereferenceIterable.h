// ZELMatDereferenceIterable<W>: over a list wrapper W (ZELMatZELListWrapper),
// the range of the list's non-null entries, each seen as a counted
// ZELMatCBURef.
//
// Null entries are skipped; every other entry is dereferenced into a
// reference that holds one count on the object for as long as the iterator
// stays on it (or as long as the caller keeps a copy):
//
//   auto wrapper = std::make_shared<ZELMatZELListWrapper<ZELListPtrZELPathElement>>(paths);
//   auto elements =
//   std::make_shared<ZELMatDereferenceIterable<ZELMatZELListWrapper<ZELListPtrZELPathElement>>>(wrapper);
//   std::vector<ZELMatCBURef<ZELPathElement>> kept(elements->begin(), elements->end());
//   // one reference per non-null entry, in index order
//
// The iterable shares the wrapper but, like it, keeps nothing of the list:
// the list must outlive every iterator. An entry that has turned null under
// an iterator standing on it cannot be dereferenced: the iterator throws
// std::runtime_error("Critical error, memory corruption") rather than hand
// out a reference to nothing.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "ZELMatCBURef.h"
#include "ZELMatSumType.h"

template <class W>
struct ZELMatDereferenceIterable {
  using wrapper_type = W;
  using list_type = typename W::list_type;
  using element_type = typename W::element_type;
  using reference_type = ZELMatCBURef<element_type>;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = reference_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const reference_type*;
    using reference = const reference_type&;

    iterator() : _cache(nullptr) {}
    // Stands on the first non-null entry at or after `index`, or on `end`.
    iterator(int index, const list_type* list, int end) : _index(index), _list(list), _end(end), _cache(nullptr) {
      skipNulls();
    }

    // The counted reference on the entry under the iterator, made on first
    // use and kept until the iterator moves.
    const reference_type& operator*() const {
      if (_cache.index() == 1) {
        if (element_type* entry = (*_list)[_index]) _cache = std::make_shared<reference_type>(*entry);
      }
      const std::shared_ptr<reference_type>* cached =
          _cache.match([](const std::shared_ptr<reference_type>& ref) { return &ref; },
                       [](std::nullptr_t) -> const std::shared_ptr<reference_type>* { return nullptr; });
      if (!cached || !*cached) throw std::runtime_error("Critical error, memory corruption");
      return **cached;
    }
    const reference_type* operator->() const { return &**this; }

    iterator& operator++() {
      _cache = nullptr;
      ++_index;
      skipNulls();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }

    bool operator==(const iterator& other) const { return _index == other._index; }

    int index() const { return _index; }

   private:
    void skipNulls() {
      while (_index < _end && (*_list)[_index] == nullptr) ++_index;
    }

    int _index = 1;
    const list_type* _list = nullptr;
    int _end = 1;
    mutable ZELMatSumType<std::shared_ptr<reference_type>, std::nullptr_t> _cache;
  };

  explicit ZELMatDereferenceIterable(std::shared_ptr<W> wrapper)
      : _wrapperOwner(std::move(wrapper)),
        _wrapper(_wrapperOwner.get()),
        _begin(_wrapper->begin()),
        _end(_wrapper->end()) {}

  iterator begin() const { return iterator(_begin.index(), _begin.list(), _end.index()); }
  iterator end() const { return iterator(_end.index(), _end.list(), _end.index()); }

  std::shared_ptr<W> _wrapperOwner;
  W* _wrapper;
  typename W::iterator _begin;
  typename W::iterator _end;
};
