// zelmat-make-run: a performance tracker's JSON records of a generated run,
// written by the real library (code points, frames, a tracker on the
// immediate topic) to a file, for scale checks of zelmat-report.
//
//   zelmat-make-run --frames 1000000 --code-points 200 --max-depth 16 --seed 7 --out run.jsonl
//   zelmat-make-run --frames 1000000 --code-points 1000000 --calls even --out wide.jsonl
//   zelmat-make-run --frames 100000 --threads 8 --each-thread one --out all.jsonl   # one.0.jsonl ... one.7.jsonl
//
// The run is deterministic for given options; ZELMatRunGenerator.h says how
// it is made.
//
// Exit status: 0 when the run was written, 1 when the output cannot be
// written, 2 for a bad command line.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "ZELMatRunGenerator.h"

namespace {

// Turns the command line into the shape of a generated run and writes that run's records to a file
// or to standard output. Options are read in order into one Options object, numbers straight into
// its fields, and a repeated option overwrites the earlier value. Shapes the generator cannot work
// with are turned away before the output is opened, so a bad command line never truncates an
// existing file. The per-thread files come out of the same generator call as the main output, and
// success is reported only after the main output has been flushed and closed.
constexpr std::string_view kProgram = "zelmat-make-run";

// The defaults quoted here are typed by hand: they have to follow the initialisers of RunShape,
// and for --slow-percent the one in Options.
constexpr std::string_view kHelp = R"(Usage: zelmat-make-run [OPTION]... --out FILE

Writes the JSON records of a generated run of frames, as a performance
tracker writes them, to FILE ("-" for standard output).

Options:
  --frames N        number of frames (default 1000)
  --code-points K   number of code points (default 50)
  --max-depth D     deepest nesting of frames, at least 1 (default 12)
  --seed S          seed of the generator (default 1); the same options give
                    the same file
  --timing-seed S   seed of the times alone: with the same --seed and another
                    timing seed, the same program measured again (without
                    it, --seed draws the times too)
  --slow K          code point K (as in its name "StepK") does more work of
                    its own: --slow-percent P more (default 20)
  --slow-percent P  percent of own work that --slow K adds
  --calls skewed|even
                    how each code point's callees are drawn: skewed, a few
                    hot code points and many rare ones (default), or even,
                    so that a run meets most of very many code points
  --threads T       the frames of T threads, their records interleaved as a
                    tracker of a multi-threaded program writes them; each
                    thread's outermost frames are roots (default 1)
  --each-thread PREFIX
                    also write each thread's records alone to PREFIX.N.jsonl,
                    N from 0, each a run of its own
  --out FILE        where the records go
  -h, --help        print this help and exit
)";

// timingSeed and slow hold a parsed number until main copies it into the optional field of the
// shape. The copy happens only when the option was given, so that "--slow 0" picks code point 0
// while no --slow picks none.
struct Options {
  mat::makerun::RunShape shape;  // its defaults are those of the help
  std::uint64_t timingSeed = 0, slow = 0, slowPercent = 20;
  std::string out;
  std::string eachThread;
};

int usageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\nTry '" << kProgram << " --help' for more information.\n";
  return 2;
}

// Accepts plain decimal digits that fill the whole text. Empty text, a sign, trailing characters
// as in "12x" and values beyond 64 bits all give false.
bool parseNumber(std::string_view text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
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
    // Points at the field the option fills, so one parse below serves every numeric option; null
    // means a text option or an unknown one.
    std::uint64_t* number = arg == "--frames"         ? &options.shape.frames
                            : arg == "--code-points"  ? &options.shape.codePoints
                            : arg == "--max-depth"    ? &options.shape.maxDepth
                            : arg == "--seed"         ? &options.shape.seed
                            : arg == "--threads"      ? &options.shape.threads
                            : arg == "--timing-seed"  ? &options.timingSeed
                            : arg == "--slow"         ? &options.slow
                            : arg == "--slow-percent" ? &options.slowPercent
                                                      : nullptr;
    // Checked before the value is looked for, so an unknown option at the end of the line is
    // reported as unknown, not as lacking a value.
    if (number == nullptr && arg != "--out" && arg != "--each-thread" && arg != "--calls") {
      return usageError("unknown option '" + std::string(arg) + "'");
    }
    if (i + 1 >= argc) return usageError("option '" + std::string(arg) + "' needs a value");
    const std::string_view value = argv[++i];
    if (arg == "--calls") {
      if (value != "skewed" && value != "even") {
        return usageError("option '--calls' needs skewed or even, not '" + std::string(value) + "'");
      }
      options.shape.evenCalls = value == "even";
    } else if (number == nullptr) {
      (arg == "--out" ? options.out : options.eachThread) = std::string(value);
    } else if (!parseNumber(value, *number)) {
      return usageError("option '" + std::string(arg) + "' needs a number, not '" + std::string(value) + "'");
    }
    if (arg == "--timing-seed") options.shape.timingSeed = options.timingSeed;
    if (arg == "--slow") options.shape.slowCodePoint = options.slow;
  }
  // Done after the loop, so --slow and --slow-percent may come in either order. Without --slow the
  // percentage has no effect.
  options.shape.slowPercent = static_cast<double>(options.slowPercent);
  if (options.out.empty()) return usageError("--out FILE is required");
  // With no code points the generator would have nothing to draw a callee or root frame from.
  if (options.shape.codePoints == 0) return usageError("--code-points must be at least 1");
  // At depth 0 the generator could not open its first frame, yet would go on to close one.
  if (options.shape.maxDepth == 0) return usageError("--max-depth must be at least 1");
  if (options.shape.threads == 0) return usageError("--threads must be at least 1");

  std::ofstream file;
  // Takes the buffer of std::cout now, because the generator swaps that buffer for a discarding
  // one while it runs. Writing through std::cout itself would lose the records.
  std::ostream records(std::cout.rdbuf());
  if (options.out != "-") {
    file.open(options.out, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file) {
      std::cerr << kProgram << ": cannot write '" << options.out << "'\n";
      return 1;
    }
    records.rdbuf(file.rdbuf());
  }

  std::vector<std::string> threads;
  // A null pointer lets a single-threaded run stream straight to the output; otherwise each
  // thread's text is first held in memory.
  mat::makerun::writeGeneratedRun(records, options.shape, options.eachThread.empty() ? nullptr : &threads);
  // The list stays empty without --each-thread, and then no extra file is made.
  for (std::size_t t = 0; t < threads.size(); ++t) {
    const std::string name = options.eachThread + "." + std::to_string(t) + ".jsonl";
    std::ofstream thread(name, std::ios::out | std::ios::trunc | std::ios::binary);
    thread << threads[t];
    // Flushing before the test brings out errors that buffering would hide until the destructor,
    // where nobody checks.
    if (!thread.flush()) {
      std::cerr << kProgram << ": cannot write '" << name << "'\n";
      return 1;
    }
  }
  records.flush();
  if (file.is_open()) file.close();
  // Both streams are checked: a failed write or flush marks records, while a failed close marks
  // only file.
  if (!records || (options.out != "-" && !file)) {
    std::cerr << kProgram << ": writing '" << options.out << "' failed\n";
    return 1;
  }
  return 0;
}
