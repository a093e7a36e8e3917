// Fuzz target: zelmat-report's reader on any bytes taken as a record file.
//
// The first bytes choose how the input reaches the reader (in pieces of 1 to
// 256 bytes, so that lines straddle every buffer boundary) and a line
// length limit for a second check of the line splitter alone; the rest is
// the file. Random bytes and mutated runs of valid records (the seed corpus)
// must
//   - never crash, hang or leak, whatever the order and content of the lines;
//   - leave no record line unaccounted for: each one is kept as a record or
//     named by a diagnostic;
//   - hand over only frames whose figures hang together: the stack ends in
//     the frame's own code point, the recursion depth is the number of
//     frames of that code point above it on the stack, and a self time comes
//     exactly with a statistic;
//   - read each line alike with and without the shortcut for the tracker's
//     own layout (same record, or same message);
//   - and the splitter must cut the bytes into exactly the lines that a
//     plain split at '\n' gives, those longer than the limit reported as
//     such and not kept.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <set>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "reader/ZELMatFrameStream.h"
#include "ZELMatFuzzCheck.h"
#include "reader/ZELMatLineFramer.h"
#include "reader/ZELMatRecordLineParser.h"
#include "model/ZELMatRecordTypes.h"

namespace {

// Hands out its text in pieces of at most `piece` bytes.
class PieceBuffer : public std::streambuf {
 public:
  PieceBuffer(std::string_view text, std::size_t piece) : _text(text), _piece(piece) {}

 protected:
  int_type underflow() override {
    if (_at >= _text.size()) return traits_type::eof();
    const std::size_t n = std::min(_piece, _text.size() - _at);
    char* begin = const_cast<char*>(_text.data()) + _at;
    setg(begin, begin, begin + n);
    _at += n;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string_view _text;
  std::size_t _piece;
  std::size_t _at = 0;
};

struct CheckingSink : mat::report::ZELMatFrameSink {
  std::size_t frames = 0;
  void frame(const mat::report::SettledFrame& f) override {
    ++frames;
    ZELMAT_FUZZ_CHECK(f.codePoint != nullptr, "frame " << f.id << " without code point");
    ZELMAT_FUZZ_CHECK(!f.stack.empty() && f.stack.back() == f.codePoint,
                      "frame " << f.id << ": its stack does not end in its code point");
    ZELMAT_FUZZ_CHECK(
        f.threadStack >= 1 && f.threadStack <= f.stack.size(),
        "frame " << f.id << ": " << f.threadStack << " of a stack of " << f.stack.size() << " on its thread");
    // Recursion and mothers are those of the frame's own thread.
    const auto thread = f.stack.last(f.threadStack);
    const auto same = static_cast<std::uint64_t>(std::count(thread.begin(), thread.end(), f.codePoint));
    ZELMAT_FUZZ_CHECK(f.recursionDepth + 1 == same, "frame " << f.id << ": recursion depth " << f.recursionDepth
                                                             << " with " << same
                                                             << " frames of its code point on the stack");
    ZELMAT_FUZZ_CHECK(f.statistic.has_value() == f.selfTime.has_value(),
                      "frame " << f.id << ": a self time without statistic or the reverse");
    ZELMAT_FUZZ_CHECK(f.motherId.has_value() == (f.threadStack > 1),
                      "frame " << f.id << ": a mother and " << f.threadStack << " frames of its thread");
  }
};

void checkSplitter(std::string_view text, std::size_t piece, std::size_t limit) {
  std::vector<std::string_view> want;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    want.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  mat::report::ZELMatLineFramer framer(limit);
  std::size_t n = 0;
  bool gaveUp = false;
  const mat::report::ZELMatLineFramer::Lines lines{
      .line =
          [&](std::string_view line) {
            ZELMAT_FUZZ_CHECK(!gaveUp, "a line after the input was given up");
            ZELMAT_FUZZ_CHECK(n < want.size(), "more lines than the text has: " << n + 1);
            ZELMAT_FUZZ_CHECK(line == want[n], "line " << n + 1 << " differs from the text");
            ++n;
          },
      .longLine =
          [&] {
            ZELMAT_FUZZ_CHECK(!gaveUp, "a line after the input was given up");
            ZELMAT_FUZZ_CHECK(n < want.size(), "more lines than the text has: " << n + 1);
            ZELMAT_FUZZ_CHECK(want[n].size() > limit,
                              "line " << n + 1 << " of " << want[n].size() << " bytes said too long for " << limit);
            ++n;
          },
      .unending =
          [&] {
            // Still the line just named as too long: given up once that many
            // bytes of it went by without its end.
            ZELMAT_FUZZ_CHECK(
                n > 0 && want[n - 1].size() > mat::report::ZELMatLineFramer::kGiveUpFactor * limit,
                "line " << n << " of " << (n > 0 ? want[n - 1].size() : 0) << " bytes given up for " << limit);
            gaveUp = true;
          }};
  // Fed in pieces of `piece` bytes, as a reader gets them.
  for (std::size_t at = 0; at < text.size(); at += std::max<std::size_t>(piece, 1)) {
    framer.feed(text.substr(at, std::max<std::size_t>(piece, 1)), lines);
  }
  framer.end(lines);
  ZELMAT_FUZZ_CHECK(gaveUp ? n <= want.size() : n == want.size(), n << " lines of " << want.size());
}

bool sameRecord(const mat::report::ParsedRecord& a, const mat::report::ParsedRecord& b) {
  using Kind = mat::report::ParsedRecord::Kind;
  if (a.kind != b.kind) return false;
  const auto samePhase = [](const mat::report::PhaseDuration& x, const mat::report::PhaseDuration& y) {
    return x.elapsedTime == y.elapsedTime && x.cpuTime == y.cpuTime;
  };
  switch (a.kind) {
    case Kind::CodePoint:
      return a.codePoint.id == b.codePoint.id && a.codePoint.functionName == b.codePoint.functionName &&
             a.codePoint.fileName == b.codePoint.fileName && a.codePoint.lineNumber == b.codePoint.lineNumber;
    case Kind::Frame:
      return a.frameId == b.frameId && a.codePointId == b.codePointId;
    case Kind::Hierarchy:
      return a.frameId == b.frameId && a.motherId == b.motherId;
    case Kind::Statistic:
      return a.frameId == b.frameId && a.statistic.callNumber == b.statistic.callNumber &&
             samePhase(a.statistic.opening, b.statistic.opening) &&
             samePhase(a.statistic.content, b.statistic.content) &&
             samePhase(a.statistic.closing, b.statistic.closing) && a.startTimeUs == b.startTimeUs &&
             a.thread == b.thread;
    case Kind::Link:
      return a.frameId == b.frameId && a.linkedFrameId == b.linkedFrameId;
    case Kind::TraceLine:
      return a.traceLine.thread == b.traceLine.thread && a.traceLine.timeUs == b.traceLine.timeUs &&
             a.traceLine.channel == b.traceLine.channel && a.traceLine.level == b.traceLine.level &&
             a.traceLine.text == b.traceLine.text;
  }
  return false;
}

void checkShortcut(std::string_view text) {
  mat::report::ZELMatRecordLineParser parser;
  for (std::size_t begin = 0, number = 1; begin < text.size(); ++number) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    mat::report::ParsedRecord fast, general;
    const auto fastError = parser.parse(line, number, fast, true);
    const auto generalError = parser.parse(line, number, general, false);
    ZELMAT_FUZZ_CHECK(fastError == generalError, "line " << number << ": \"" << fastError.value_or("")
                                                         << "\" against \"" << generalError.value_or("") << "\"");
    ZELMAT_FUZZ_CHECK(fastError || sameRecord(fast, general), "line " << number << " read differently");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::size_t piece = provider.ConsumeIntegralInRange<std::size_t>(1, 256);
  const std::size_t limit = provider.ConsumeIntegralInRange<std::size_t>(0, 64);
  const bool ignoreText = provider.ConsumeBool();
  const std::string text = provider.ConsumeRemainingBytesAsString();

  checkSplitter(text, piece, limit);
  checkShortcut(text);

  CheckingSink sink;
  mat::report::ZELMatFrameStream stream(sink);
  std::set<std::size_t> diagnosed;
  stream.setDiagnosticHandler([&](const mat::report::StreamDiagnostic& d) {
    ZELMAT_FUZZ_CHECK(d.line >= 1 && !d.message.empty(), "diagnostic without line or text: " << d.line);
    diagnosed.insert(d.line);
  });
  PieceBuffer buffer(text, piece);
  std::istream in(&buffer);
  stream.readRun(in, "fuzz", {.ignoreText = ignoreText});

  const mat::report::RunReading& run = stream.runs().front();
  ZELMAT_FUZZ_CHECK(run.keptRecordCount + diagnosed.size() >= run.recordLineCount,
                    run.recordLineCount << " record lines, " << run.keptRecordCount << " kept and " << diagnosed.size()
                                        << " lines diagnosed");
  ZELMAT_FUZZ_CHECK(sink.frames == run.frameCount, "frames handed over and counted differ");
  ZELMAT_FUZZ_CHECK(std::all_of(diagnosed.begin(), diagnosed.end(), [&](std::size_t l) { return l <= run.lineCount; }),
                    "a diagnostic names a line past the end");
  return 0;
}
