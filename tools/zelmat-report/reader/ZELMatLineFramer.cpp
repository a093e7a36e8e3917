// Cutting pieces of input into lines of bounded length.
#include "reader/ZELMatLineFramer.h"

#include <cstring>
#include <string_view>

namespace mat::report {

void ZELMatLineFramer::feed(std::string_view bytes, const Lines& lines) {
  while (!bytes.empty() && !_gaveUp) {
    const auto* end = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
    const std::size_t piece = end != nullptr ? static_cast<std::size_t>(end - bytes.data()) : bytes.size();
    if (_skipping) {
      _skipped += piece;
      _skipping = end == nullptr;
      if (_skipping && _skipped > kGiveUpFactor * _maxLineBytes) {
        _gaveUp = true;
        if (lines.unending) lines.unending();
        return;
      }
    } else if (_partial.size() + piece > _maxLineBytes) {
      // Named as soon as it passes the limit, so that input without line
      // ends (a device of zeros) is named at once rather than read silently.
      _skipped = _partial.size() + piece;
      _partial.clear();
      _skipping = end == nullptr;
      lines.longLine();
    } else if (end == nullptr) {
      _partial.append(bytes.data(), piece);
    } else if (_partial.empty()) {
      lines.line(bytes.substr(0, piece));  // the common case: no copy
    } else {
      _partial.append(bytes.data(), piece);
      lines.line(_partial);
      _partial.clear();
    }
    if (end == nullptr) return;
    bytes.remove_prefix(piece + 1);
  }
}

bool ZELMatLineFramer::end(const Lines& lines) {
  const bool unfinished = !_skipping && !_gaveUp && !_partial.empty();
  if (unfinished) lines.line(_partial);
  _partial.clear();
  _skipping = false;
  _skipped = 0;
  _gaveUp = false;
  return unfinished;
}

}  // namespace mat::report
