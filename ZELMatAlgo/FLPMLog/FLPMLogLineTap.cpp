// The takers of trace lines, and the cutting of a line's text.
#include "FLPMLogLineTap.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "ZELSysClock.h"

namespace FLPMLogLineTap {

constinit std::atomic<bool> active{false};

namespace {

struct Takers {
  std::shared_mutex mutex;  // shared while lines are handed on
  std::vector<FLPMLogLineTaker*> list;
};
// Never destroyed: threads may write trace lines while static objects go.
Takers& takers() {
  static Takers* const all = new Takers;
  return *all;
}
thread_local bool handingOn = false;  // inside a taker's call on this thread

// `text` without a last character that `limit` cuts in two.
std::size_t cutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t at = limit;
  // Back to the start of the character that the cut falls in.
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

void handOn(std::string_view channel, std::string_view level, const std::string& line) {
  if (handingOn) return;
  const std::int64_t ticks = ZELSysClock::NowTicks();
  const std::size_t kept = cutAt(line, maxText);
  // Kept one byte past maxText while the line grew: cut when longer.
  const FLPMLogTracedLine traced{channel, level, std::string_view(line).substr(0, kept), kept < line.size(), ticks};
  Takers& all = takers();
  handingOn = true;
  {
    const std::shared_lock<std::shared_mutex> lock(all.mutex);
    for (FLPMLogLineTaker* taker : all.list) taker->takeLine(traced);
  }
  handingOn = false;
}

}  // namespace

void add(FLPMLogLineTaker& taker) {
  Takers& all = takers();
  const std::unique_lock<std::shared_mutex> lock(all.mutex);
  all.list.push_back(&taker);
  active.store(true, std::memory_order_relaxed);
}

void remove(FLPMLogLineTaker& taker) {
  Takers& all = takers();
  const std::unique_lock<std::shared_mutex> lock(all.mutex);
  std::erase(all.list, &taker);
  active.store(!all.list.empty(), std::memory_order_relaxed);
}

void take(std::string& line, std::string_view channel, std::string_view level, const char* text, std::size_t count) {
  const std::string_view piece(text, count);
  std::size_t from = 0;
  while (from < piece.size()) {
    const std::size_t end = piece.find('\n', from);
    const std::string_view part =
        piece.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    // Kept up to one byte past maxText, so that a cut is seen.
    if (line.size() <= maxText) line.append(part.substr(0, maxText + 4 - std::min(line.size(), maxText)));
    if (end == std::string_view::npos) return;
    handOn(channel, level, line);
    line.clear();
    from = end + 1;
  }
}

}  // namespace FLPMLogLineTap
