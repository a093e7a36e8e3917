// Trace streams written from several threads at once into one trace file:
// every line must come out whole (one head, then one thread's text with
// that thread's indentation), whatever the threads do between their
// insertions. An unfinished line waits in its thread until it ends; once a
// line has been flushed while open, the lines of other threads are held back
// behind it and come out when it ends, or when too much is waiting.
//
// The streams belong to a channel enumeration of this test, ThreadBus, whose
// variables (ThreadBus, ThreadBus_out) are set before its streams are made;
// every case reads what it added to the one trace file of the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FLPMLog.h"
#include "FLPMLogIndentScope.h"
#include "ZELMatChannelStreams.h"
#include "ZELMatTestSupport.h"

enum class ThreadBus { red, green, blue };
template <>
struct FLPMEnumNames<ThreadBus> {
  static constexpr std::string_view typeName = "ThreadBus";
  static constexpr std::array<std::string_view, 3> names = {"red", "green", "blue"};
};

namespace {

template <ThreadBus C>
struct Channel : zelmat::test::ChannelStreams<ThreadBus, C> {
  using Streams = zelmat::test::ChannelStreams<ThreadBus, C>;
  using Streams::error;
  using Streams::info;
  using Streams::verbose;
  using Streams::warning;

  // Writes one line at `level` in pieces, so that other threads get between
  // them; with `flushInside`, the stream is flushed in the middle.
  void line(int level, const std::string& head, const std::string& tail, bool flushInside) {
    switch (level) {
      case 0:
        return pieces(verbose, head, tail, flushInside);
      case 1:
        return pieces(info, head, tail, flushInside);
      case 2:
        return pieces(warning, head, tail, flushInside);
      default:
        return pieces(error, head, tail, flushInside);
    }
  }
  template <class Log>
  static void pieces(Log& log, const std::string& head, const std::string& tail, bool flushInside) {
    log << head;
    if (flushInside) log << std::flush;
    log << ' ' << tail << std::endl;
  }

  // An indentation guard of this channel, as the library's guards are made.
  struct Guard {
    Guard(Channel& c, const char* name) : channel(c), name(name) {
      FLPMLogIndentScope<ThreadBus, C>::enter(name, c.verbose, c.info, c.warning, c.error);
    }
    ~Guard() {
      FLPMLogIndentScope<ThreadBus, C>::leave(name, 0, channel.verbose, channel.info, channel.warning, channel.error);
    }
    Channel& channel;
    const char* name;
  };
};

// "t<thread> d<depth>" and what follows. (Built on a string stream: chains
// of std::string + trip a false -Wrestrict of the compiler at -O3.)
std::string label(int thread, int depth, const std::string& rest = "") {
  std::ostringstream text;
  text << 't' << thread << " d" << depth;
  if (!rest.empty()) text << ' ' << rest;
  return text.str();
}

std::string numbered(int n) {
  std::ostringstream text;
  text << 'n' << n << ' ' << std::string(static_cast<std::size_t>(n % 37), 'x');
  return text.str();
}

std::filesystem::path tracePath() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zelmat-trace-threads-" + std::to_string(::getpid()) + ".log");
  return path;
}

// Made once, after the variables are set; the file is removed at exit.
struct Bus {
  static Bus& get();
  Channel<ThreadBus::red> red;
  Channel<ThreadBus::green> green;
  Channel<ThreadBus::blue> blue;

  void line(int channel, int level, const std::string& head, const std::string& tail, bool flushInside) {
    if (channel == 0) return red.line(level, head, tail, flushInside);
    if (channel == 1) return green.line(level, head, tail, flushInside);
    blue.line(level, head, tail, flushInside);
  }

 private:
  struct Tag {};
  explicit Bus(Tag) {}
};

Bus& Bus::get() {
  static Bus* bus = [] {
    ::setenv("ThreadBus", "ALL", 1);
    ::setenv("ThreadBus_lvl", "Verbose", 1);
    ::setenv("ThreadBus_out", tracePath().c_str(), 1);
    std::atexit([] { std::filesystem::remove(tracePath()); });
    return new Bus(Tag{});
  }();
  return *bus;
}

// What the trace file gained since the last call.
class TraceFileTail {
 public:
  TraceFileTail() {
    Bus::get().red.info << std::flush;
    _offset = std::filesystem::file_size(tracePath());
  }
  std::string added() {
    Bus::get().red.info << std::flush;
    std::ifstream in(tracePath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(_offset));
    std::ostringstream text;
    text << in.rdbuf();
    _offset += text.str().size();
    return text.str();
  }

 private:
  std::uintmax_t _offset = 0;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start).append("<no line end>"));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

const char* const kChannelTags[] = {"RED", "GREEN", "BLUE"};
const char* const kLevelTags[] = {"VERBOSE", "INFO---", "WARNING", "ERROR--"};

// A written line's text is "t<thread> d<depth> ..." (">> " or "<< " before it
// on a guard's lines); its indentation must be two spaces per depth and its
// channel the one the thread writes to.
const std::regex kLine(
    R"(\[\d{4}-\d\d-\d\d@\d\d:\d\d:\d\d\]\[(VERBOSE|INFO---|WARNING|ERROR--)\]\[(RED|GREEN|BLUE)\] : ( *)((>> |<< )?t(\d+) d(\d+) (.*)))");

struct Parsed {
  std::string level, channel;
  std::size_t indentation = 0;
  bool guardLine = false;
  int thread = -1, depth = -1;
  std::string rest;
};

::testing::AssertionResult parse(const std::string& line, Parsed& out) {
  if (line.find('\0') != std::string::npos) return ::testing::AssertionFailure() << "NUL byte in: " << line;
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) return ::testing::AssertionFailure() << "not a whole line: " << line;
  out.level = m[1];
  out.channel = m[2];
  out.indentation = m[3].length();
  out.guardLine = m[5].matched;
  out.thread = std::stoi(m[6]);
  out.depth = std::stoi(m[7]);
  out.rest = m[8];
  if (out.indentation != 2 * static_cast<std::size_t>(out.depth))
    return ::testing::AssertionFailure() << "indentation " << out.indentation << " for depth " << out.depth << ": "
                                         << line;
  return ::testing::AssertionSuccess();
}

// --- many threads at once ------------------------------------------------------

struct ThreadsCase {
  const char* name;
  int threads;
  int linesPerThread;
  std::function<int(int thread)> channelOf;
  int guardDepth;  // nested guards each thread opens before its lines
};
void PrintTo(const ThreadsCase& c, std::ostream* out) { *out << c.name; }

class TraceThreads : public ::testing::TestWithParam<ThreadsCase> {};

const ThreadsCase kThreadsCases[] = {
    {"SeveralChannels", 8, 300, [](int thread) { return thread % 3; }, 0},
    {"OneChannel", 8, 300, [](int) { return 0; }, 0},
    {"WithGuards", 8, 200, [](int thread) { return thread % 2; }, 2},
};

TEST_P(TraceThreads, EveryLineIsAHeadAndOneThreadsText) {
  const ThreadsCase& c = GetParam();
  Bus& bus = Bus::get();
  TraceFileTail tail;
  // Guard names live as long as the guards.
  std::vector<std::vector<std::string>> guardNames(c.threads);
  for (int t = 0; t < c.threads; ++t)
    for (int d = 0; d < c.guardDepth; ++d) guardNames[t].push_back(label(t, d, "guard"));

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const int channel = c.channelOf(t);
      auto body = [&] {
        for (int n = 0; n < c.linesPerThread; ++n) {
          bus.line(channel, (t + n) % 4, label(t, c.guardDepth), numbered(n), n % 5 == 0);
        }
      };
      // Nested guards of the thread's channel around its lines.
      std::function<void(int)> nest = [&](int depth) {
        if (depth == c.guardDepth) return body();
        const char* name = guardNames[t][depth].c_str();
        if (channel == 0) {
          Channel<ThreadBus::red>::Guard guard(bus.red, name);
          nest(depth + 1);
        } else {
          Channel<ThreadBus::green>::Guard guard(bus.green, name);
          nest(depth + 1);
        }
      };
      nest(0);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = splitLines(tail.added());
  std::map<int, int> nextLine;    // per thread, the n expected next
  std::map<int, int> guardLines;  // per thread
  for (const std::string& line : lines) {
    Parsed p;
    ASSERT_TRUE(parse(line, p));
    ASSERT_GE(p.thread, 0);
    ASSERT_LT(p.thread, c.threads) << line;
    EXPECT_EQ(p.channel, kChannelTags[c.channelOf(p.thread)]) << line;
    if (p.guardLine) {
      EXPECT_EQ(p.level, "INFO---") << line;
      EXPECT_EQ(p.rest, "guard") << line;
      ++guardLines[p.thread];
      continue;
    }
    EXPECT_EQ(p.depth, c.guardDepth) << line;
    const int n = nextLine[p.thread]++;
    EXPECT_EQ(p.level, kLevelTags[(p.thread + n) % 4]) << line;
    EXPECT_EQ(p.rest, numbered(n)) << line;
  }
  for (int t = 0; t < c.threads; ++t) {
    EXPECT_EQ(nextLine[t], c.linesPerThread) << "thread " << t;
    EXPECT_EQ(guardLines[t], 2 * c.guardDepth) << "thread " << t;
  }
}
INSTANTIATE_TEST_SUITE_P(Threads, TraceThreads, ::testing::ValuesIn(kThreadsCases),
                         [](const ::testing::TestParamInfo<ThreadsCase>& info) {
                           return std::string(info.param.name);
                         });

// --- an open line and the lines of other threads --------------------------------

std::string textOf(const std::string& line) {
  const std::size_t colon = line.find("] : ");
  return colon == std::string::npos ? std::string("<no head> ").append(line) : line.substr(colon + 4);
}

std::vector<std::string> textsOf(const std::string& added) {
  std::vector<std::string> texts;
  for (const std::string& line : splitLines(added)) texts.push_back(textOf(line));
  return texts;
}

TEST(TraceThreadsOpenLine, AnUnfinishedLineWaitsInItsThreadAndAFlushedOneHoldsTheOthersBack) {
  // Unflushed, the open line is still its thread's: the other thread's lines
  // go first. Flushed while open, it is in the file: the other lines wait
  // behind it, although their thread flushed too, until it ends.
  struct Case {
    bool flushInside;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {false, {"other 0", "other 1", "other 2", "begun, ended"}},
      {true, {"begun, ended", "other 0", "other 1", "other 2"}},
  };
  Bus& bus = Bus::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flushInside ? "flushed inside" : "not flushed");
    TraceFileTail tail;
    bus.red.info << "begun";
    if (c.flushInside) bus.red.info << std::flush;
    std::thread other([&] {
      for (int n = 0; n < 3; ++n) bus.green.warning << "other " << n << std::endl;
    });
    other.join();
    bus.red.info << ", ended" << std::endl;
    EXPECT_EQ(textsOf(tail.added()), c.texts);
  }
}

TEST(TraceThreadsOpenLine, ASecondThreadArrivesWhileTheFirstIsWriting) {
  // A second thread starts tracing while the first is in the middle of its
  // lines, never between them: the lock is taken over mid-line, and every
  // line still reaches the file whole.
  Bus& bus = Bus::get();
  TraceFileTail tail;
  std::atomic<bool> otherDone{false};
  std::thread other;
  int mine = 0;
  for (; !otherDone.load() || mine < 200; ++mine) {
    bus.red.info << "mine " << mine << " a";
    if (mine == 100) {
      other = std::thread([&] {
        for (int n = 0; n < 200; ++n) bus.green.warning << "other " << n << " b" << '\n';
        otherDone = true;
      });
    }
    bus.red.info << " z" << '\n';
  }
  other.join();
  std::vector<std::string> mines, others;
  for (const std::string& text : textsOf(tail.added())) (text.rfind("mine ", 0) == 0 ? mines : others).push_back(text);
  ASSERT_EQ(mines.size(), static_cast<std::size_t>(mine));
  ASSERT_EQ(others.size(), 200u);
  for (int n = 0; n < mine; ++n) EXPECT_EQ(mines[n], "mine " + std::to_string(n) + " a z");
  for (int n = 0; n < 200; ++n) EXPECT_EQ(others[n], "other " + std::to_string(n) + " b");
}

TEST(TraceThreadsOpenLine, TooMuchWaitingEndsItAndItGoesOnUnderANewHead) {
  Bus& bus = Bus::get();
  TraceFileTail tail;
  bus.red.info << "begun" << std::flush;
  const std::string filler(100, 'f');
  constexpr int kLines = 12000;  // well over the 1 MiB that may wait
  std::thread other([&] {
    for (int n = 0; n < kLines; ++n) bus.green.info << filler << std::endl;
  });
  other.join();
  bus.red.info << "ended" << std::endl;
  const std::vector<std::string> texts = textsOf(tail.added());
  ASSERT_EQ(texts.size(), kLines + 2u);
  EXPECT_EQ(texts.front(), "begun");
  EXPECT_EQ(texts.back(), "ended");
  for (std::size_t i = 1; i + 1 < texts.size(); ++i) ASSERT_EQ(texts[i], filler) << "line " << i;
}

TEST(TraceThreadsOpenLine, AThreadThatEndsInsideALineLeavesItToTheNextLine) {
  Bus& bus = Bus::get();
  TraceFileTail tail;
  std::thread([&] { bus.blue.error << "left open"; }).join();
  bus.blue.error << "next" << std::endl;
  EXPECT_EQ(textsOf(tail.added()), (std::vector<std::string>{"left open", "next"}));
}

TEST(TraceThreadsOpenLine, EachThreadHasItsOwnLineAndIndentation) {
  // One stream, two threads, each with a line open and a guard of its own;
  // each line reaches the file when it ends.
  Bus& bus = Bus::get();
  TraceFileTail tail;
  Channel<ThreadBus::red>::Guard guard(bus.red, "t0 d0 guard");
  bus.red.verbose << "t0 d1 mine";
  std::thread([&] {
    bus.red.verbose << "t1 d0 theirs";
    bus.red.verbose << " too" << std::endl;
  }).join();
  bus.red.verbose << " as well" << std::endl;
  EXPECT_EQ(textsOf(tail.added()),
            (std::vector<std::string>{">> t0 d0 guard", "t1 d0 theirs too", "  t0 d1 mine as well"}));
}

// --- the process's ends -----------------------------------------------------------
//
// zelmat-process-end-probe ends its process while other threads trace: main
// returns or calls std::exit with a thread still writing, or the process
// forks while one writes. Each case reads the trace the process left.

struct EndedRun {
  zelmat::test::SpawnResult ended;
  std::string err;
  std::string trace;  // the trace file, or standard output
};

// `leakCheck` false: a forked child's leak check cannot see the memory of
// its parent's other threads (their stacks are not its threads'), and would
// call it lost.
EndedRun runEndProbe(const std::vector<std::string>& arguments, bool toFile, bool leakCheck = true,
                     int allowedSeconds = 30) {
  const zelmat::test::TempFolder folder("zelmat-process-end");
  std::vector<std::string> environment = {"ZELMatTrace=mat_apply mat_cache", "TZ=UTC0"};
  if (toFile) environment.push_back("ZELMatTrace_out=" + (folder.path() / "trace.log").string());
  // A sanitizer's findings in the probe fail the case: the options of this
  // run go on to it.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    std::string options = value ? value : "";
    if (!leakCheck && std::string_view(name) == "ASAN_OPTIONS") options += ":detect_leaks=0";
    if (!options.empty()) environment.push_back(std::string(name) + "=" + options);
  }
  std::vector<std::string> args = {ZELMAT_PROCESS_END_PROBE};
  args.insert(args.end(), arguments.begin(), arguments.end());
  const std::string out = (folder.path() / "stdout").string(), err = (folder.path() / "stderr").string();
  EndedRun run;
  run.ended = zelmat::test::SpawnProgram(args, environment, out, err, allowedSeconds);
  run.err = zelmat::test::Slurp(err);
  run.trace = zelmat::test::Slurp(toFile ? folder.path() / "trace.log" : std::filesystem::path(out));
  return run;
}

// The trace's lines, each split into its text after a well-formed head, or
// "<no head> " and the line; `openEnd` gets the text of a last line without
// line end (empty when the trace ends with one).
std::vector<std::string> headedTexts(const std::string& trace, std::string* openEnd) {
  static const std::regex headed(R"(\[\d{4}-\d\d-\d\d@\d\d:\d\d:\d\d\]\[INFO---\]\[MAT_(APPLY|CACHE)\] : (.*))");
  std::vector<std::string> texts;
  openEnd->clear();
  std::size_t start = 0;
  while (start < trace.size()) {
    const std::size_t end = trace.find('\n', start);
    const std::string line = trace.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::smatch match;
    const std::string text = std::regex_match(line, match, headed) ? match[2].str() : "<no head> " + line;
    if (end == std::string::npos) {
      *openEnd = text;
      break;
    }
    texts.push_back(text);
    start = end + 1;
  }
  return texts;
}

bool endedWell(const EndedRun& run) { return run.ended.started && run.ended.signal == 0 && run.ended.exitCode == 0; }

TEST(TraceThreadsProcessEnd, AThreadStillTracingWhileMainReturnsLeavesOnlyWholeLines) {
  // Main returns while a thread writes lines in two pieces: every line the
  // thread ended before the trace file closed is there, whole and in order;
  // the line it had begun comes last, as far as it got; later ones are gone.
  // (The streams used to be destroyed under it: torn last lines, crashes,
  // and a race on the stream that ThreadSanitizer saw.)
  static const std::regex workerLine(R"(worker (\d+) piece1 piece2 (\d+) end)");
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt));
    const EndedRun run = runEndProbe({"exit-thread"}, true);
    ASSERT_TRUE(endedWell(run)) << run.err;
    EXPECT_EQ(run.err, "");
    std::string openEnd;
    long next = 0;
    int mainEnds = 0;
    for (const std::string& text : headedTexts(run.trace, &openEnd)) {
      std::smatch match;
      if (text == "main ends") {
        ++mainEnds;
      } else if (std::regex_match(text, match, workerLine) && match[1] == match[2] &&
                 match[1] == std::to_string(next)) {
        ++next;
      } else {
        ADD_FAILURE() << "line after worker line " << next << ": " << text;
        break;
      }
    }
    EXPECT_GE(next, 200);
    EXPECT_EQ(mainEnds, 1);
    // The line begun: as many of its pieces as had been written.
    const std::string begun = "worker " + std::to_string(next) + " piece1 piece2 " + std::to_string(next) + " end";
    EXPECT_EQ(begun.rfind(openEnd, 0), 0u) << openEnd;
  }
}

TEST(TraceThreadsProcessEnd, ExitAndTheEndOfMainWriteEveryLineEndedBefore) {
  // A thread has "worker open" open when main ends its line and the process
  // ends. Into the file the open line comes last, as far as it got. On
  // standard output its text went out at once, before; the line main ended
  // behind it (held back so as not to go inside it) is written at the end,
  // after a line end.
  struct Case {
    const char* how;
    bool toFile;
    std::vector<std::string> lines;
    std::string openEnd;
  };
  const Case cases[] = {
      {"exit", true, {"main line"}, "worker open"},
      {"return", true, {"main line"}, "worker open"},
      {"exit", false, {"worker open", "main line"}, ""},
      {"return", false, {"worker open", "main line"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.toFile ? ", trace file" : ", standard output"));
    const EndedRun run = runEndProbe({"exit-open", c.how}, c.toFile);
    ASSERT_TRUE(endedWell(run)) << run.err;
    EXPECT_EQ(run.err, "");
    std::string openEnd;
    EXPECT_EQ(headedTexts(run.trace, &openEnd), c.lines) << run.trace;
    EXPECT_EQ(openEnd, c.openEnd) << run.trace;
  }
}

TEST(TraceThreadsProcessEnd, ForkedChildrenTraceAndMeasureWhileAThreadTraces) {
  // 40 forks while a thread writes: no child hangs on the trace lock its
  // parent's thread held; each child's line is whole and written once; none
  // of the parent's lines is lost or written twice. Main's own open line at
  // the fork is the parent's: in even rounds it waits in main and ends whole
  // in the parent; in odd rounds it had been flushed into the file, so it
  // ends there before the fork and goes on under a new head. The child's
  // frame reaches a subscriber: its four messages.
  static const std::regex workerLine(R"(worker (\d+) piece1 piece2 (\d+) end)");
#if defined(__SANITIZE_THREAD__)
  // A fork takes seconds under ThreadSanitizer, which looks at the fork's
  // handling of the trace's shared state here; the other builds make 40.
  constexpr int kForks = 6;
#else
  constexpr int kForks = 40;
#endif
  const EndedRun run = runEndProbe({"fork=" + std::to_string(kForks)}, true, false, 100);
  ASSERT_TRUE(run.ended.started);
  EXPECT_FALSE(run.ended.timedOut);
  EXPECT_EQ(run.err, "") << "hung or failed children";
  EXPECT_TRUE(endedWell(run));
  std::string openEnd;
  std::map<std::string, int> others;
  long nextWorkerLine = 0;
  for (const std::string& text : headedTexts(run.trace, &openEnd)) {
    std::smatch match;
    if (std::regex_match(text, match, workerLine)) {
      EXPECT_EQ(match[1], match[2]) << text;
      ASSERT_EQ(match[1], std::to_string(nextWorkerLine)) << "a worker line lost or twice";
      ++nextWorkerLine;
    } else {
      ++others[text];
    }
  }
  EXPECT_EQ(openEnd, "");
  std::map<std::string, int> expected = {{"parent done", 1}, {"closed", kForks / 2}};
  for (int round = 0; round < kForks; ++round) {
    expected["child " + std::to_string(round) + " frames 4"] = 1;
    expected["round " + std::to_string(round) + (round % 2 ? " open " : " open closed")] = 1;
  }
  EXPECT_EQ(others, expected);
}

}  // namespace
