// Interning of code point places.
#include "model/ZELMatPlaceTable.h"

namespace mat::report {

PlaceId ZELMatPlaceTable::intern(std::string_view functionName, std::string_view fileName, std::int64_t lineNumber) {
  // The names may hold any byte, '\0' too: their lengths go first, so that
  // no two places share a key.
  _key.clear();
  const std::size_t lengths[] = {functionName.size(), fileName.size()};
  _key.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
  _key.append(reinterpret_cast<const char*>(&lineNumber), sizeof lineNumber);
  _key.append(functionName).append(fileName);
  const auto [it, added] = _index.try_emplace(_key, static_cast<PlaceId>(_places.size()));
  if (added) _places.push_back({std::string(functionName), std::string(fileName), lineNumber});
  return it->second;
}

}  // namespace mat::report
