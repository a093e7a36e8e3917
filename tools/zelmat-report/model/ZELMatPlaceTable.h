// ZELMatPlaceTable: the places (function, file, line) of the code points of
// every run read, each interned once and numbered from 0.
//
// Code points of different runs (or of two sides of a comparison) that stand
// at the same place get the same PlaceId, so a view keys its rows by that
// number instead of by names or by addresses that a later run may reuse:
//
//   mat::report::ZELMatPlaceTable places;
//   const mat::report::PlaceId id = places.intern("parse", "parser.cpp", 42);
//   places.intern("parse", "parser.cpp", 42) == id;      // true
//   places.place(id).functionName == "parse";
//
// Memory grows with the distinct places, not with the runs or frames.
// References returned by place() stay valid as long as the table.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/ZELMatRecordTypes.h"

namespace mat::report {

struct Place {
  std::string functionName;
  std::string fileName;
  std::int64_t lineNumber = 0;
};

class ZELMatPlaceTable {
 public:
  // The number of the place, made when it is new.
  PlaceId intern(std::string_view functionName, std::string_view fileName, std::int64_t lineNumber);

  // The place of `id`, which intern() returned.
  const Place& place(PlaceId id) const { return _places[id]; }

  // Places interned so far; their numbers are 0 to size() - 1.
  std::size_t size() const { return _places.size(); }

 private:
  struct KeyHash {
    std::size_t operator()(const std::string& key) const noexcept { return std::hash<std::string>()(key); }
  };

  std::deque<Place> _places;  // a deque keeps references valid as it grows
  // The lengths of the names, the line and the names, packed in one key.
  std::unordered_map<std::string, PlaceId, KeyHash> _index;
  std::string _key;  // reused between look-ups
};

}  // namespace mat::report
