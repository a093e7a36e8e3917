// ZELMatPlaceTable: the model's one table of code points: the places
// (function, file, line) of the code points of every run read, each interned
// once and numbered from 0, and the points, a place with its occurrence in a
// run, numbered densely from 0 as well.
//
// Code points of different runs (or of two sides of a comparison) that stand
// at the same place get the same PlaceId, so a view keys its rows by that
// number instead of by names or by addresses that a later run may reuse:
//
//   mat::report::ZELMatPlaceTable places;
//   const mat::report::PlaceId id = places.intern("parse", "parser.cpp", 42);
//   places.intern("parse", "parser.cpp", 42) == id;      // true
//   places.place(id).functionName == "parse";
//   mat::report::CodePoint point{7, "parse", "parser.cpp", 42};
//   places.locate(point);                                 // point.place == id, point.point == 0
//
// Views key their rows by PointId (a vector indexed by it) and take the
// names from place(pointPlace(id)) when they write them.
//
// Memory grows with the distinct places, not with the runs or frames.
// References returned by place() stay valid as long as the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

  // The number of the `occurrence`-th code point of a run at `place`, made
  // when new.
  PointId pointOf(PlaceId place, std::uint32_t occurrence);
  // Sets `point`'s place (interned from its names), its placeOccurrence to
  // `occurrence` and its point.
  void locate(CodePoint& point, std::uint32_t occurrence = 0);

  // The place and occurrence of a point that pointOf() returned.
  struct Point {
    PlaceId place = 0;
    std::uint32_t occurrence = 0;
  };
  const Point& point(PointId id) const { return _points[id]; }
  const Place& placeOfPoint(PointId id) const { return place(_points[id].place); }
  // Points made so far; their numbers are 0 to pointCount() - 1.
  std::size_t pointCount() const { return _points.size(); }

 private:
  struct KeyHash {
    std::size_t operator()(const std::string& key) const noexcept { return std::hash<std::string>()(key); }
  };

  std::deque<Place> _places;  // a deque keeps references valid as it grows
  // The lengths of the names, the line and the names, packed in one key.
  std::unordered_map<std::string, PlaceId, KeyHash> _index;
  std::string _key;  // reused between look-ups
  std::vector<Point> _points;
  std::vector<std::vector<PointId>> _pointsOfPlace;  // per place, per occurrence
};

}  // namespace mat::report
