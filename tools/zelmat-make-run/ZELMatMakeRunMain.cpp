// zelmat-make-run: a performance tracker's JSON records of a generated run,
// written by the real library (code points, frames, a tracker on the
// immediate topic) to a file, for scale checks of zelmat-report.
//
//   zelmat-make-run --frames 1000000 --code-points 200 --max-depth 16 --seed 7 --out run.jsonl
//
// The run is deterministic for given options: the shape of the frame tree
// comes from a seeded generator, and the timer readings are scripted through
// the host's test seam so that every frame's content time is its own work
// plus the whole time of its children, as a real timer would measure it. Frames
// open and close in nested order, each one with a code point drawn from a
// skewed distribution (a few code points are hot, most are rare), and a frame
// sometimes recurses into its mother's code point.
//
// Exit status: 0 when the run was written, 1 when the output cannot be
// written, 2 for a bad command line.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZELHostTesting.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"

namespace {

constexpr std::string_view kProgram = "zelmat-make-run";

constexpr std::string_view kHelp = R"(Usage: zelmat-make-run [OPTION]... --out FILE

Writes the JSON records of a generated run of frames, as a performance
tracker writes them, to FILE ("-" for standard output).

Options:
  --frames N        number of frames (default 1000)
  --code-points K   number of code points (default 50)
  --max-depth D     deepest nesting of frames, at least 1 (default 12)
  --seed S          seed of the generator (default 1); the same options give
                    the same file
  --out FILE        where the records go
  -h, --help        print this help and exit
)";

struct Options {
  std::uint64_t frames = 1000;
  std::uint64_t codePoints = 50;
  std::uint64_t maxDepth = 12;
  std::uint64_t seed = 1;
  std::string out;
};

int usageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\nTry '" << kProgram << " --help' for more information.\n";
  return 2;
}

bool parseNumber(std::string_view text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Swallows the readable report that the tracker writes to standard output.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// One open frame of the generated run.
struct OpenFrame {
  std::unique_ptr<ZELMatFrame> frame;
  std::size_t codePoint;
  std::int64_t opening = 0;
  std::int64_t childrenTime = 0;  // whole time of the closed children
};

// Readings for the next frame event; whatever the event does not take is
// dropped before the next one.
void scriptReadings(std::initializer_list<std::pair<std::int64_t, std::int64_t>> readings) {
  ZELHostTesting::StopTimerScript();
  ZELHostTesting::ScriptTimerReadings(readings);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kHelp;
      return 0;
    }
    std::uint64_t* number = arg == "--frames"        ? &options.frames
                            : arg == "--code-points" ? &options.codePoints
                            : arg == "--max-depth"   ? &options.maxDepth
                            : arg == "--seed"        ? &options.seed
                                                     : nullptr;
    if (number == nullptr && arg != "--out") return usageError("unknown option '" + std::string(arg) + "'");
    if (i + 1 >= argc) return usageError("option '" + std::string(arg) + "' needs a value");
    const std::string_view value = argv[++i];
    if (number == nullptr) {
      options.out = std::string(value);
    } else if (!parseNumber(value, *number)) {
      return usageError("option '" + std::string(arg) + "' needs a number, not '" + std::string(value) + "'");
    }
  }
  if (options.out.empty()) return usageError("--out FILE is required");
  if (options.codePoints == 0) return usageError("--code-points must be at least 1");
  if (options.maxDepth == 0) return usageError("--max-depth must be at least 1");

  std::streambuf* const standardOutput = std::cout.rdbuf();
  std::ofstream file;
  std::ostream records(standardOutput);
  if (options.out != "-") {
    file.open(options.out, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file) {
      std::cerr << kProgram << ": cannot write '" << options.out << "'\n";
      return 1;
    }
    records.rdbuf(file.rdbuf());
  }
  NullBuffer discard;
  std::cout.rdbuf(&discard);

  std::mt19937_64 random(options.seed);
  const auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };

  std::vector<std::unique_ptr<ZELMatCodePoint>> codePoints;
  codePoints.reserve(options.codePoints);
  for (std::uint64_t k = 0; k < options.codePoints; ++k) {
    const std::uint64_t module = k % 7;
    codePoints.push_back(std::make_unique<ZELMatCodePoint>(
        "ZELMatAlgo/module" + std::to_string(module) + "/Step" + std::to_string(k) + ".cpp",
        static_cast<std::int64_t>(20 + below(400)),
        "mat::module" + std::to_string(module) + "::Step" + std::to_string(k) + "::run"));
  }
  // Skewed choice: code point k is drawn with a weight of about 1 / (k + 1).
  std::vector<double> weights;
  for (std::uint64_t k = 0; k < options.codePoints; ++k) weights.push_back(1.0 / static_cast<double>(k + 1));
  std::discrete_distribution<std::size_t> pickCodePoint(weights.begin(), weights.end());

  {
    ZELMatPerformanceTracker tracker(&records);
    tracker.subscribeTo(mat::frame::getImmediateTopic());
    std::vector<OpenFrame> open;
    std::uint64_t opened = 0;
    while (opened < options.frames || !open.empty()) {
      // A little less likely to open than to close, so that the depth stays
      // well below the limit most of the time and the run has many roots.
      const bool openOne = opened < options.frames && open.size() < options.maxDepth &&
                           (open.empty() || below(100) < 48);
      if (openOne) {
        std::size_t codePoint = pickCodePoint(random);
        if (!open.empty() && below(100) < 5) codePoint = open.back().codePoint;  // recursion
        const std::int64_t opening = static_cast<std::int64_t>(1 + below(4));
        scriptReadings({{opening, opening / 2}, {1, 0}});
        open.push_back({std::make_unique<ZELMatFrame>(*codePoints[codePoint]), codePoint, opening, 0});
        ++opened;
        continue;
      }
      OpenFrame& top = open.back();
      const std::int64_t ownWork = static_cast<std::int64_t>(1 + below(200));
      const std::int64_t content = top.childrenTime + ownWork;
      const std::int64_t cpu = content * static_cast<std::int64_t>(50 + below(51)) / 100;
      const std::int64_t closing = static_cast<std::int64_t>(1 + below(3));
      scriptReadings({{content, cpu}, {closing, 0}, {1, 0}, {1, 0}});
      top.frame.reset();
      // The whole frame, as its mother's timer sees it pass: every reading.
      const std::int64_t whole = top.opening + 1 + content + closing + 2;
      open.pop_back();
      if (!open.empty()) open.back().childrenTime += whole;
    }
    ZELHostTesting::StopTimerScript();
  }
  std::cout.rdbuf(standardOutput);
  records.flush();
  if (file.is_open()) file.close();
  if (!records || (options.out != "-" && !file)) {
    std::cerr << kProgram << ": writing '" << options.out << "' failed\n";
    return 1;
  }
  return 0;
}
