// Interning of code point places and points.
#include "model/ZELMatPlaceTable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/ZELMatRecordTypes.h"

namespace mat::report {

// Turns names and a line into a place number, and that number with an occurrence into a point
// number. Both are positions in containers that only grow, so a number once given keeps its
// meaning.
PlaceId ZELMatPlaceTable::intern(std::string_view functionName, std::string_view fileName, std::int64_t lineNumber) {
  // The names may hold any byte, '\0' too: their lengths go first, so that
  // no two places share a key.
  _key.clear();
  const std::size_t lengths[] = {functionName.size(), fileName.size()};
  _key.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
  _key.append(reinterpret_cast<const char*>(&lineNumber), sizeof lineNumber);
  _key.append(functionName).append(fileName);
  const auto [it, added] = _index.try_emplace(_key, static_cast<PlaceId>(_places.size()));
  // The new number is the size before this push, so the index entry and the place must be added
  // together.
  if (added) _places.push_back({std::string(functionName), std::string(fileName), lineNumber});
  return it->second;
}

PointId ZELMatPlaceTable::pointOf(PlaceId place, std::uint32_t occurrence) {
  if (_pointsOfPlace.size() <= place) _pointsOfPlace.resize(place + 1);
  auto& occurrences = _pointsOfPlace[place];
  // Lower occurrences get points too: asking a new place for occurrence 2 first makes three, for
  // 0, 1 and 2.
  while (occurrences.size() <= occurrence) {
    occurrences.push_back(static_cast<PointId>(_points.size()));
    _points.push_back({place, static_cast<std::uint32_t>(occurrences.size() - 1)});
  }
  return occurrences[occurrence];
}

void ZELMatPlaceTable::locate(CodePoint& point, std::uint32_t occurrence) {
  point.place = intern(point.functionName, point.fileName, point.lineNumber);
  point.placeOccurrence = occurrence;
  // Uses the place just interned, so this step comes last.
  point.point = pointOf(point.place, occurrence);
}

}  // namespace mat::report
