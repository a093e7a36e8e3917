// FLPMLogLineTap: hands every trace line that ends, on whichever thread, to
// the takers registered, besides its output. The trace file and standard
// output get the same bytes with or without takers.
//
//   class Keeper : public FLPMLogLineTaker {
//     void takeLine(const FLPMLogTracedLine& line) override { ... line.text ... }
//   };
//   Keeper keeper;
//   FLPMLogLineTap::add(keeper);      // from now on every line that ends
//   mat_apply::info << "painted" << std::endl;   // keeper: "mat_apply", "INFO", "painted"
//   FLPMLogLineTap::remove(keeper);   // returns once no call of keeper runs
//
// A taker is called on the thread that ended the line, right after the line
// end went to the output, with the line's text without its head (time
// stamp, prefix and indentation) and the instant it ended. A line longer
// than maxText bytes is cut there (at a character boundary of UTF-8 text)
// and `cut` is set. A taker must not write to a trace stream: lines that a
// taker writes are not handed to takers.
//
// While no taker is registered, a trace stream pays one relaxed atomic load
// per piece of text it writes, and keeps nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifndef ExportedByZELMatToolBox
#define ExportedByZELMatToolBox __attribute__((visibility("default")))
#endif

struct FLPMLogTracedLine {
  std::string_view channel;  // "mat_apply"
  std::string_view level;    // "VERBOSE", "INFO", "WARNING" or "ERROR"
  std::string_view text;     // without its head and its line end
  bool cut;                  // the text was longer than maxText bytes
  std::int64_t endTicks;     // when the line ended (ZELSysClock ticks since 1970)
};

class ExportedByZELMatToolBox FLPMLogLineTaker {
 public:
  virtual ~FLPMLogLineTaker() = default;
  virtual void takeLine(const FLPMLogTracedLine& line) = 0;
};

namespace FLPMLogLineTap {

inline constexpr std::size_t maxText = 4096;
// What the library's takers write after the text of a line that was cut.
inline constexpr std::string_view cutMark = "[...]";

// Set while a taker is registered.
ExportedByZELMatToolBox extern std::atomic<bool> active;

ExportedByZELMatToolBox void add(FLPMLogLineTaker& taker);
// Returns once no thread is inside a call of `taker`. Not from a taker's call.
ExportedByZELMatToolBox void remove(FLPMLogLineTaker& taker);

// Adds `count` characters that a trace stream of `channel` and `level` has
// written on this thread to the thread's line `line`; at each line end, the
// line goes to the takers and `line` starts again.
ExportedByZELMatToolBox void take(std::string& line, std::string_view channel, std::string_view level, const char* text,
                                  std::size_t count);

}  // namespace FLPMLogLineTap

// A taker registered for its own lifetime that hands each line to
// `owner.takeTraceLine(line)`: what a subscriber that takes lines holds.
template <class Owner>
class FLPMLogScopedLineTaker final : public FLPMLogLineTaker {
 public:
  explicit FLPMLogScopedLineTaker(Owner& owner) : _owner(owner) { FLPMLogLineTap::add(*this); }
  ~FLPMLogScopedLineTaker() override { FLPMLogLineTap::remove(*this); }
  FLPMLogScopedLineTaker(const FLPMLogScopedLineTaker&) = delete;
  FLPMLogScopedLineTaker& operator=(const FLPMLogScopedLineTaker&) = delete;
  void takeLine(const FLPMLogTracedLine& line) override { _owner.takeTraceLine(line); }

 private:
  Owner& _owner;
};
