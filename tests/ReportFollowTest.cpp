// zelmat-report --follow: the windowed sums, the growing file (lines still
// being written, truncation, replacement), and the tool itself following a
// file that another process appends to, in plain mode and on a terminal
// (under tmux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReportMissingTool.h"
#include "model/ZELMatFollowWindow.h"
#include "model/ZELMatPlaceTable.h"
#include "views/ZELMatFollowTable.h"
#include "reader/ZELMatFrameStream.h"
#include "reader/ZELMatGrowingFile.h"
#include "reader/ZELMatLineFramer.h"
#include "ZELMatRecordText.h"
#include "ZELMatTestSupport.h"
#include "views/ZELMatTextLayout.h"

// Exercises following a growing file from the inside out: record text is fed through a frame
// stream into a window whose clock the test sets, the file reader is driven one read at a time,
// and the built program is run as a child process. The program tests append to a file while the
// tool runs, parse its printed tables back into maps of calls and total time, and compare the last
// one with the plain report or with worked figures. They are paced by sleeps, so a pause between
// appends has to be longer than --interval and, where it is given, shorter than --until-idle.
// These runs share one scratch folder, where each test's input file has a name of its own.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zelmat::test::RunProgram;
using zelmat::test::RunResult;

// Records in the tracker's format: code point `point` named "f<point>", and
// a root frame `id` of it lasting `content` µs.
std::string codePointLine(std::uint64_t point) {
  std::string function = "f";
  function += std::to_string(point);
  // The source line is the point plus one, so point 0 shows as "f0 a.cpp:1" and point 5 as "f5
  // a.cpp:6"; the expected tables below are written in those terms.
  return zelmat::test::records::codePoint(point, function, "a.cpp", static_cast<std::int64_t>(point + 1)) + "\n";
}
std::string rootFrameLines(std::uint64_t id, std::uint64_t point, std::int64_t content) {
  namespace records = zelmat::test::records;
  // The hierarchy record comes first, then the frame, then the statistic that closes it, each
  // ended by a newline. FromTheEndCountsOnlyWhatIsAppended cuts this text after its second
  // newline, so the order and the number of lines matter there.
  return records::hierarchy(std::nullopt, id) + "\n" + records::frame(id, point) + "\n" +
         records::statistic(id, 1, records::duration(1, 1), records::duration(content, content),
                            records::duration(1, 1)) +
         "\n";
}

// ---------------------------------------------------------------------------
// The window's sums

class FollowWindowTest : public ::testing::Test {
 protected:
  // One run is already begun when a test body starts, so tests feed records at once, and a second
  // beginRun is the run numbered 1.
  FollowWindowTest() : window(10s), stream(window) { stream.beginRun("run"); }

  void feed(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) stream.readLine(line);
  }
  const mat::report::ZELMatFollowRow& row(const std::vector<mat::report::ZELMatFollowRow>& rows, std::uint64_t point) {
    for (const auto& r : rows) {
      if (r.codePointId == point) return r;
    }
    static const mat::report::ZELMatFollowRow none;
    ADD_FAILURE() << "no row of code point " << point;
    return none;
  }

  // Declared before the stream because members are constructed in this order, and the stream is
  // built on the window and feeds its frames into it.
  mat::report::ZELMatFollowWindow window;
  mat::report::ZELMatFrameStream stream;
};

TEST_F(FollowWindowTest, FramesLeaveTheWindowWhileTheRunKeepsThem) {
  window.advance(0s);
  feed(codePointLine(0) + codePointLine(1) + rootFrameLines(0, 0, 100) + rootFrameLines(1, 0, 300));
  window.advance(6s);
  feed(rootFrameLines(2, 1, 50));
  auto rows = window.rows(stream.places());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].codePointId, 0u);  // the largest content time in the window first
  EXPECT_EQ(row(rows, 0).windowCalls, 2u);
  EXPECT_EQ(row(rows, 0).windowTotalTime, 400);
  EXPECT_DOUBLE_EQ(*row(rows, 0).windowMeanTime, 200.0);

  // At 10.5 s the bucket of 0 s has left the window of 10 s; the one of 6 s has not.
  window.advance(10500ms);
  rows = window.rows(stream.places());
  EXPECT_EQ(rows[0].codePointId, 1u);
  EXPECT_EQ(row(rows, 0).windowCalls, 0u);
  EXPECT_EQ(row(rows, 0).windowTotalTime, 0);
  EXPECT_FALSE(row(rows, 0).windowMeanTime);
  EXPECT_FALSE(row(rows, 0).windowP90);
  EXPECT_EQ(row(rows, 0).calls, 2u);
  EXPECT_EQ(row(rows, 0).totalTime, 400);
  EXPECT_EQ(row(rows, 1).windowCalls, 1u);

  // A bucket whose slot comes round again starts empty, not with the frames of 10 s before.
  feed(rootFrameLines(3, 0, 7));
  EXPECT_EQ(row(window.rows(stream.places()), 0).windowCalls, 1u);
  EXPECT_EQ(row(window.rows(stream.places()), 0).windowTotalTime, 7);
  EXPECT_EQ(row(window.rows(stream.places()), 0).calls, 3u);
  EXPECT_EQ(window.frames(), 4u);
}

TEST_F(FollowWindowTest, EqualTimesAreOrderedByTheNamesOfTheirPlaces) {
  // f1 and f0 take the same time, described and settled f1 first: the names
  // of their places order them, in the rows and in the table.
  window.advance(0s);
  feed(codePointLine(1) + codePointLine(0) + rootFrameLines(0, 1, 40) + rootFrameLines(1, 0, 40));
  const auto rows = window.rows(stream.places());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(stream.places().placeOfPoint(rows[0].point).functionName, "f0");
  EXPECT_EQ(stream.places().placeOfPoint(rows[1].point).functionName, "f1");
  const std::string table = mat::report::formatFollowTable(rows, stream.places());
  EXPECT_LT(table.find("a.cpp:1"), table.find("a.cpp:2")) << table;
}

TEST_F(FollowWindowTest, P90IsReadFromTheWindowsHistogram) {
  window.advance(0s);
  std::string records = codePointLine(0);
  // 1..100 µs, and ten frames of 1000 µs: the 90th of 110 is 99 µs (nearest rank).
  for (std::uint64_t i = 0; i < 100; ++i) records += rootFrameLines(i, 0, static_cast<std::int64_t>(i + 1));
  window.advance(3s);
  for (std::uint64_t i = 100; i < 110; ++i) records += rootFrameLines(i, 0, 1000);
  feed(records);
  const auto r = row(window.rows(stream.places()), 0);
  ASSERT_TRUE(r.windowP90);
  EXPECT_GE(*r.windowP90, 99);
  EXPECT_LE(static_cast<double>(*r.windowP90), 99.0 * 17 / 16);
}

TEST_F(FollowWindowTest, P90IsNeverBelowTheTruePercentile) {
  // Times of 200 and 201 µs in one bin (a bin read by its middle gives 200,
  // under a mean of 201.4, where the true p90 is 201), and other spreads.
  struct Case {
    std::vector<std::int64_t> times;
    std::int64_t p90;  // nearest rank
  };
  std::uint64_t frame = 0;
  for (const Case& c : std::vector<Case>{{{200, 201, 201, 201, 201, 201, 201, 201, 201, 201}, 201},
                                         {{31, 31, 31, 31, 31, 31, 31, 31, 31, 31}, 31},
                                         {{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1063}, 1000},
                                         {{5, 6, 7, 8, 9, 10, 11, 12, 4095, 4096}, 4095}}) {
    stream.endRun();
    stream.beginRun("case");
    window.advance(std::chrono::seconds(frame));
    std::string records = codePointLine(0);
    for (const auto t : c.times) records += rootFrameLines(frame++, 0, t);
    feed(records);
    const auto r = row(window.rows(stream.places()), 0);
    ASSERT_TRUE(r.windowP90);
    EXPECT_GE(*r.windowP90, c.p90) << c.p90;
    EXPECT_LE(static_cast<double>(*r.windowP90), static_cast<double>(c.p90) * 17 / 16) << c.p90;
  }
}

// Records lost at a rotation (what the writer wrote between the follower's
// last look and the truncation): the records of the frames opened in the
// gap are skipped, each said, and the frames after it settle at once rather
// than the rest of the run waiting for its end.
TEST_F(FollowWindowTest, RecordsLostAtARotationDoNotHoldTheRun) {
  namespace records = zelmat::test::records;
  const auto closing = [](std::uint64_t id) {
    return records::statistic(id, 1, records::duration(1, 1), records::duration(10, 10), records::duration(1, 1)) +
           "\n";
  };
  window.advance(0s);
  // Frame 0 open; frames 1 (its child) and 2 (1's child) opened in the gap.
  feed(codePointLine(0) + records::hierarchy(std::nullopt, 0) + "\n" + records::frame(0, 0) + "\n");
  stream.recordsMayBeLost();
  std::string after = records::frame(2, 0) + "\n" + closing(2) + records::hierarchy(2, 3) + "\n" +
                      records::frame(3, 0) + "\n" + closing(3) + closing(1);
  for (std::uint64_t id = 4; id < 100; ++id) after += rootFrameLines(id, 0, 10);
  after += closing(0);
  std::vector<std::string> said;
  stream.setDiagnosticHandler([&](const mat::report::StreamDiagnostic& d) { said.push_back(d.message); });
  feed(after);
  stream.releaseDiagnostics();
  EXPECT_THAT(said,
              ElementsAre("frame 2 opened where records were lost; line skipped",
                          "statistic for frame 2, which opened where records were lost; line skipped",
                          "mother frame 2 of frame 3 opened where records were lost; frame 3 taken as a root frame",
                          "statistic for frame 1, which opened where records were lost; line skipped"));
  // Frames 3 to 99 and 0 settled as they closed.
  EXPECT_EQ(window.frames(), 98u);
  EXPECT_LE(stream.peakHeldFrames(), 2u);
}

TEST(FollowHistogram, EveryTimeFallsInABinWithin1Over16) {
  for (const std::int64_t t :
       {std::int64_t{1}, std::int64_t{15}, std::int64_t{16}, std::int64_t{31}, std::int64_t{32}, std::int64_t{33},
        std::int64_t{200}, std::int64_t{201}, std::int64_t{255}, std::int64_t{256}, std::int64_t{1000},
        std::int64_t{123456789}, std::numeric_limits<std::int64_t>::max()}) {
    const std::size_t bin = mat::report::followBin(t);
    ASSERT_LT(bin, mat::report::ZELMatFollowWindow::kBins) << t;
    // The bin's largest time: never below, at most 1/16 above.
    const auto value = mat::report::followBinValue(bin);
    EXPECT_GE(value, t);
    EXPECT_LE(static_cast<double>(value - t), static_cast<double>(t) / 16) << t;
    EXPECT_EQ(mat::report::followBin(value), bin) << t;
    if (t < 32) {
      EXPECT_EQ(value, t);
    }
  }
  EXPECT_EQ(mat::report::followBin(0), 0u);
  EXPECT_EQ(mat::report::followBin(-5), 0u);
  // Bins keep the order of the times.
  for (std::int64_t t = 1; t < 5000; ++t) EXPECT_LE(mat::report::followBin(t - 1), mat::report::followBin(t));
}

TEST_F(FollowWindowTest, ANewRunStartsFromNothingAndUncountedFramesAddNothing) {
  window.setCounting(false);
  feed(codePointLine(0) + rootFrameLines(0, 0, 100));
  window.setCounting(true);
  feed(rootFrameLines(1, 0, 5));
  EXPECT_EQ(row(window.rows(stream.places()), 0).calls, 1u);
  EXPECT_EQ(row(window.rows(stream.places()), 0).totalTime, 5);
  stream.endRun();
  stream.beginRun("again");
  EXPECT_TRUE(window.rows(stream.places()).empty());
  EXPECT_EQ(window.frames(), 0u);
  EXPECT_EQ(window.run(), 1u);
}

TEST(FollowTable, FitsTheWidthByCuttingTheNamesOnly) {
  mat::report::ZELMatPlaceTable places;
  mat::report::ZELMatFollowRow r;
  r.point = places.pointOf(places.intern(std::string(40, 'f'), std::string(40, 'd') + "/x.cpp", 12), 0);
  r.windowCalls = r.calls = 3;
  const std::string whole = mat::report::formatFollowTable({r}, places, {.nameColumns = 0});
  EXPECT_THAT(whole, HasSubstr(std::string(40, 'f') + "  "));
  for (const std::size_t columns : {std::size_t{150}, std::size_t{110}, std::size_t{100}}) {
    const std::string fitted = mat::report::formatFollowTableToWidth({r}, places, columns, 0);
    std::istringstream lines(fitted);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(mat::report::characterCount(line), columns) << line;
      EXPECT_THAT(line, ::testing::EndsWith(line.starts_with("function") ? "total_us" : "0"));
    }
    EXPECT_THAT(fitted, HasSubstr("/x.cpp:12"));  // a cut location keeps its file and line
  }
  // Too narrow for the figures and both names cut short: the location goes,
  // then the function; every figure stays whole.
  r.windowTotalTime = r.totalTime = 163054541;
  r.windowP90 = 1600;
  r.windowMeanTime = 750.2;
  for (const auto& [columns, function, location] :
       {std::tuple(std::size_t{95}, true, true), std::tuple(std::size_t{85}, true, false),
        std::tuple(std::size_t{70}, false, false), std::tuple(std::size_t{40}, false, false)}) {
    const std::string fitted = mat::report::formatFollowTableToWidth({r}, places, columns, 0);
    std::istringstream lines(fitted);
    std::string heading, figures;
    std::getline(lines, heading);
    std::getline(lines, figures);
    EXPECT_EQ(heading.starts_with("function"), function) << columns << "\n" << fitted;
    EXPECT_EQ(heading.find("location") != std::string::npos, location) << columns << "\n" << fitted;
    EXPECT_THAT(heading, ::testing::EndsWith("win_mean_us  win_p90_us  calls   total_us")) << columns;
    EXPECT_THAT(figures, ::testing::EndsWith("3     163054541        750.2        1600      3  163054541")) << columns;
    if (columns >= 85) {
      EXPECT_LE(mat::report::characterCount(heading), columns) << fitted;
    }
  }
}

// ---------------------------------------------------------------------------
// The growing file

class GrowingFileTest : public ::testing::Test {
 protected:
  GrowingFileTest() {
    // mkdtemp writes the unique name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zelmat-follow-XXXXXX";
    dir = mkdtemp(pattern);
    // Only the name is made here. The file doesn't exist until the first append, which lets a test
    // start with a missing file.
    path = dir / "run.jsonl";
  }
  ~GrowingFileTest() override { fs::remove_all(dir); }

  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next read.
  void append(const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::app) << text; }

  // Reads what is there; returns the lines handed over ("<long>" for a long one).
  std::vector<std::string> read(mat::report::ZELMatGrowingFile& file,
                                mat::report::ZELMatGrowingFile::Change expected = {}) {
    std::vector<std::string> got;
    const auto step = file.read(linesInto(got), 1 << 20);
    EXPECT_EQ(step.change, expected);
    EXPECT_EQ(step.error, "");
    return got;
  }
  static mat::report::ZELMatGrowingFile::Lines linesInto(std::vector<std::string>& got) {
    return {.line = [&got](std::string_view l) { got.emplace_back(l); },
            .longLine = [&got] { got.emplace_back("<long>"); },
            .unending = [&got] { got.emplace_back("<unending>"); }};
  }

  fs::path dir;
  fs::path path;
};

TEST_F(GrowingFileTest, ALineStillBeingWrittenWaitsForItsEnd) {
  mat::report::ZELMatGrowingFile file(path.string(), 1000);
  EXPECT_THAT(read(file), ElementsAre());  // not there yet: waited for quietly
  EXPECT_FALSE(file.isOpen());
  append("one\ntw");
  EXPECT_THAT(read(file), ElementsAre("one"));
  EXPECT_THAT(read(file), ElementsAre());
  append("o\r\nthr");
  // Only the newline ends a line and is removed; a carriage return before it is handed over as
  // part of the text. The two halves "tw" and "o" come out as one line.
  EXPECT_THAT(read(file), ElementsAre("two\r"));
  append("ee");
  EXPECT_THAT(read(file), ElementsAre());
  std::vector<std::string> last;
  file.endLine(linesInto(last));  // reading ends: the unfinished line is taken as it is
  EXPECT_THAT(last, ElementsAre("three"));
}

// With a limit of 10, the first 8 characters may still become a valid line and nothing is said.
// The next 8 make 16, so the line is named long at once, without waiting for its end. The 30 after
// that are dropped in silence, and the "x" before the newline ends the skipping, so "next" is read
// normally.
TEST_F(GrowingFileTest, ALongLineIsNamedOnceAndSkippedAcrossReads) {
  mat::report::ZELMatGrowingFile file(path.string(), 10);
  append("short\n" + std::string(8, 'x'));
  EXPECT_THAT(read(file), ElementsAre("short"));
  append(std::string(8, 'x'));
  EXPECT_THAT(read(file), ElementsAre("<long>"));
  append(std::string(30, 'x'));
  EXPECT_THAT(read(file), ElementsAre());
  append("x\nnext\n");
  EXPECT_THAT(read(file), ElementsAre("next"));
}

// A file that a writer fills with no line end at all (a device of zeros
// copied in) is given up, as a whole input is, instead of read for ever;
// the run that follows its truncation is read again.
TEST_F(GrowingFileTest, ALineThatNeverEndsIsGivenUpUntilTheNextRun) {
  using Change = mat::report::ZELMatGrowingFile::Change;
  constexpr std::size_t kLimit = 10;
  mat::report::ZELMatGrowingFile file(path.string(), kLimit);
  append("short\n" + std::string(kLimit + 1, '\0'));
  EXPECT_THAT(read(file), ElementsAre("short", "<long>"));
  append(std::string(mat::report::ZELMatLineFramer::kGiveUpFactor * kLimit, '\0'));
  EXPECT_THAT(read(file), ElementsAre("<unending>"));
  append("\nignored\n");
  EXPECT_THAT(read(file), ElementsAre()) << "the rest of the run is not read";
  fs::resize_file(path, 0);
  EXPECT_THAT(read(file, Change::truncated), ElementsAre());
  append("again\n");
  EXPECT_THAT(read(file), ElementsAre("again"));
}

TEST_F(GrowingFileTest, TruncationAndReplacementEndTheRunAfterWhatWasLeft) {
  using Change = mat::report::ZELMatGrowingFile::Change;
  mat::report::ZELMatGrowingFile file(path.string(), 1000);
  append("a\nb\nc");
  EXPECT_THAT(read(file), ElementsAre("a", "b"));
  fs::resize_file(path, 0);
  // The old run's unfinished line ends it; the next read starts the new file.
  EXPECT_THAT(read(file, Change::truncated), ElementsAre("c"));
  append("new\n");
  EXPECT_THAT(read(file), ElementsAre("new"));

  // Another file moved to the name: the rest of the old one is read first.
  append("old tail\n");
  const fs::path old = dir / "old.jsonl";  // the old file's other name, for its writer
  fs::create_hard_link(path, old);
  const fs::path next = dir / "next.jsonl";
  std::ofstream(next) << "first\n";
  fs::rename(next, path);
  EXPECT_THAT(read(file), ElementsAre("old tail"));
  // The old file is read on for a while: its writer may not have moved to
  // the new name yet.
  std::ofstream(old, std::ios::binary | std::ios::app) << "old writer, still\n";
  EXPECT_THAT(read(file), ElementsAre("old writer, still"));
  std::this_thread::sleep_for(mat::report::ZELMatGrowingFile::kReplacedGrace + 100ms);
  EXPECT_THAT(read(file, Change::replaced), ElementsAre());
  EXPECT_THAT(read(file), ElementsAre("first"));

  // A name removed is not a new run: a writer may still hold the file.
  fs::remove(path);
  EXPECT_THAT(read(file), ElementsAre());
}

// Truncated, then written again past the length read before the next look:
// the file's bytes tell it, not its size.
TEST_F(GrowingFileTest, ATruncationIsSeenWhenTheFileHasGrownAgain) {
  using Change = mat::report::ZELMatGrowingFile::Change;
  for (const auto& [before, after] :
       {std::pair<std::string, std::string>{"first line\n", "another first line, longer\n"},
        // The same first line again (a writer that starts over): the last
        // bytes read are no longer where they were.
        std::pair<std::string, std::string>{"{\"a\":1}\n{\"b\":2}\n", "{\"a\":1}\n{\"c\":3}\n{\"d\":4}\n"}}) {
    fs::remove(path);
    mat::report::ZELMatGrowingFile file(path.string(), 1000);
    append(before);
    EXPECT_EQ(read(file).size(), static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << after;
    EXPECT_THAT(read(file, Change::truncated), ElementsAre()) << after;
    EXPECT_EQ(read(file).size(), static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n'))) << after;
    // Growing is not a truncation.
    append("more\n");
    EXPECT_THAT(read(file), ElementsAre("more"));
  }
}

// ---------------------------------------------------------------------------
// The tool

// A folder of the test process, removed when it ends.
fs::path scratch() {
  // A static local is made on first use and destroyed at normal process exit, so the folder
  // outlasts every test that uses it. No test may remove it or expect it to be empty.
  static const struct Scratch {
    Scratch() {
      char pattern[] = "/tmp/zelmat-follow-tool-XXXXXX";
      dir = mkdtemp(pattern);
    }
    ~Scratch() { fs::remove_all(dir); }
    fs::path dir;
  } folder;
  return folder.dir;
}

// The demo's records, recorded once per test process.
const std::string& demoRecords() {
  static const std::string records = [] {
    const fs::path file = scratch() / "demo.jsonl";
    // This runs inside the static's initialiser, so a failing demo is reported in whichever test
    // asks for the records first.
    EXPECT_EQ(RunProgram(ZELMAT_DEMO_EXECUTABLE, {"--json=" + file.string()}).status, 0);
    return zelmat::test::Slurp(file);
  }();
  return records;
}

// The tool run in the background, its output into files.
class BackgroundTool {
 public:
  // Starts the tool and returns without waiting, so that the test can write to the file meanwhile.
  // Standard output goes to a file and not a terminal, which is what makes the tool print plain
  // tables.
  BackgroundTool(const std::vector<std::string>& args, const fs::path& outputs) : _outputs(outputs) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (outputs.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (outputs.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> words{ZELMAT_REPORT_EXECUTABLE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, so the list has to be complete before this
    // loop: adding a word afterwards could move the strings and leave argv dangling.
    for (auto& w : words) argv.push_back(w.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // To be called before wait(): once the child has been waited for, its process number may belong
  // to another process.
  void signal(int number) const { ::kill(_pid, number); }

  RunResult wait() {
    int raw = 0;
    RunResult r;
    // The status is set only for a normal exit. The output files are read after waitpid, when the
    // tool can write no more to them.
    if (waitpid(_pid, &raw, 0) == _pid && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = zelmat::test::Slurp(_outputs.string() + ".out");
    r.err = zelmat::test::Slurp(_outputs.string() + ".err");
    return r;
  }

 private:
  fs::path _outputs;
  pid_t _pid = -1;
};

void appendTo(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text;
}

// One plain table of --follow: its separator line and, per row (by function
// and location), calls and total_us of the whole run.
struct FollowBlock {
  std::string separator;
  // Keyed by function and location as printed, with calls first and total_us second: "f0 a.cpp:1"
  // maps to {2, 100} for two frames of 40 and 60 µs.
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> rows;
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

// Splits the output at the lines that begin with "-- " and gives each row to the separator above
// it. Text before the first separator is ignored.
std::vector<FollowBlock> followBlocks(const std::string& out) {
  std::vector<FollowBlock> blocks;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("-- ")) {
      blocks.push_back({line, {}});
      continue;
    }
    const auto w = words(line);
    // A row has nine words, which holds as long as neither name contains a space. The last two are
    // the run's calls and total_us; the windowed columns before them change with time and are not
    // kept.
    if (blocks.empty() || w.size() != 9 || w[0] == "function") continue;
    blocks.back().rows[w[0] + " " + w[1]] = {std::stoull(w[7]), std::stoll(w[8])};
  }
  return blocks;
}

// The plain table of a whole file, in the same terms.
std::map<std::string, std::pair<std::uint64_t, std::int64_t>> plainTable(const fs::path& file) {
  const RunResult r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto w = words(line);
    // This table has ten columns in another order: calls is the third and total time the fifth.
    // The key is built as in followBlocks, so the two maps can be compared directly.
    if (w.size() != 10 || w[0] == "function") continue;
    rows[w[0] + " " + w[1]] = {std::stoull(w[2]), std::stoll(w[4])};
  }
  // Two empty maps would compare equal, so an unparsed table must fail here.
  EXPECT_FALSE(rows.empty());
  return rows;
}

// Counts never go down from one table to the next, and rows never leave.
void expectOnlyGrowth(const std::vector<FollowBlock>& blocks) {
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    for (const auto& [name, figures] : blocks[i - 1].rows) {
      const auto later = blocks[i].rows.find(name);
      // An ASSERT returns from this helper only, before `later` is dereferenced; the calling test
      // goes on.
      ASSERT_NE(later, blocks[i].rows.end()) << name << " left the table at " << blocks[i].separator;
      EXPECT_GE(later->second.first, figures.first) << name;
      EXPECT_GE(later->second.second, figures.second) << name;
    }
  }
}

TEST(ReportFollow, AppendedPiecesWithPausesEndInThePlainTableOfTheWholeFile) {
  const std::string& records = demoRecords();
  ASSERT_GT(records.size(), 1000u);
  const fs::path file = scratch() / "pieces.jsonl";
  // Creates the file empty, so that the tool finds it at the start.
  appendTo(file, "");
  BackgroundTool tool({"--follow", file.string(), "--interval", "0.1", "--until-idle", "3"}, scratch() / "pieces");
  // Four pieces, each cut inside a line, with pauses of several intervals.
  const auto inLine = [&](std::size_t at) { return records.find('\n', at) - 5; };
  const std::size_t cuts[] = {0, inLine(records.size() / 4), inLine(records.size() / 2), inLine(3 * records.size() / 4),
                              records.size()};
  for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
    appendTo(file, std::string_view(records).substr(cuts[i], cuts[i + 1] - cuts[i]));
    // Five intervals of 0.1 s give the tool time to print a table of this piece, and are far below
    // the 3 s of quiet that would end it.
    std::this_thread::sleep_for(500ms);
  }
  const RunResult r = tool.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  // no cut line was named as bad
  const auto blocks = followBlocks(r.out);
  ASSERT_GE(blocks.size(), 4u) << r.out;
  expectOnlyGrowth(blocks);
  EXPECT_THAT(blocks.back().separator, ::testing::EndsWith("  final"));
  EXPECT_THAT(blocks.back().separator, ::testing::MatchesRegex("-- [0-9-]+T[0-9:]+Z  .*pieces.jsonl  run 1  .*"));
  EXPECT_EQ(blocks.back().rows, plainTable(file));
  // The tables followed the pieces: some showed a part of the run only.
  std::size_t partial = 0;
  // A table counts as partial when it has rows but not the final ones. Without this check, a tool
  // that read everything at the end would pass too.
  for (const auto& b : blocks) partial += !b.rows.empty() && b.rows != blocks.back().rows ? 1 : 0;
  EXPECT_GE(partial, 2u) << r.out;
}

TEST(ReportFollow, ATruncatedFileIsANewRunAndSaysSo) {
  const fs::path file = scratch() / "truncated.jsonl";
  const std::string first = codePointLine(0) + rootFrameLines(0, 0, 40) + rootFrameLines(1, 0, 60);
  // Frame id 0 is used again with another code point, so anything kept from the first run would
  // show up in the second.
  const std::string second = codePointLine(5) + rootFrameLines(0, 5, 9);
  appendTo(file, first);
  BackgroundTool tool({"--follow", file.string(), "--interval", "0.1", "--until-idle", "2"}, scratch() / "truncated");
  std::this_thread::sleep_for(600ms);
  fs::resize_file(file, 0);
  // Leaves the file empty for about three intervals, so that the tool can meet the truncation
  // before new text arrives.
  std::this_thread::sleep_for(300ms);
  appendTo(file, second);
  const RunResult r = tool.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("truncated.jsonl was truncated; a new run starts at its beginning"));
  const auto blocks = followBlocks(r.out);
  std::optional<FollowBlock> endOfFirst;
  for (const auto& b : blocks) {
    if (b.separator.ends_with("end of run")) endOfFirst = b;
  }
  ASSERT_TRUE(endOfFirst) << r.out;
  EXPECT_THAT(endOfFirst->separator, HasSubstr("  run 1  frames 2  "));
  // The closing table of the first run has both frames, 40 + 60 = 100 µs. The second run below has
  // neither the row f0 nor its counts.
  EXPECT_EQ(endOfFirst->rows,
            (std::map<std::string, std::pair<std::uint64_t, std::int64_t>>{{"f0 a.cpp:1", {2, 100}}}));
  EXPECT_THAT(blocks.back().separator, HasSubstr("  run 2  frames 1  "));
  EXPECT_EQ(blocks.back().rows,
            (std::map<std::string, std::pair<std::uint64_t, std::int64_t>>{{"f5 a.cpp:6", {1, 9}}}));
}

// A writer that goes on after its file was truncated (copied and truncated
// by a rotation) refers to the code points and the open frames it described
// before: the new run counts its frames from the first table on, and skips
// nothing. The writer writes again before the follower looks, so that only
// the file's bytes tell the truncation.
TEST(ReportFollow, AWriterGoingOnThroughACopyAndTruncateIsFollowed) {
  namespace records = zelmat::test::records;
  const fs::path file = scratch() / "rotated.jsonl";
  const auto closing = [](std::uint64_t id, std::int64_t content) {
    return records::statistic(id, 1, records::duration(1, 1), records::duration(content, content),
                              records::duration(1, 1)) +
           "\n";
  };
  const auto opening = [](std::optional<std::uint64_t> mother, std::uint64_t id, std::uint64_t point) {
    return records::hierarchy(mother, id) + "\n" + records::frame(id, point) + "\n";
  };
  // Frame 0 of f0 is open at the rotation, with its child frame 1 of f1 done.
  appendTo(file, codePointLine(0) + codePointLine(1) + opening(std::nullopt, 0, 0) + opening(0, 1, 1) + closing(1, 30));
  BackgroundTool tool({"--follow", file.string(), "--interval", "0.1", "--until-idle", "2"}, scratch() / "rotated");
  std::this_thread::sleep_for(700ms);
  // Truncated and written again at once, longer than before.
  {
    std::string after;
    for (std::uint64_t id = 2; id < 12; ++id) after += opening(0, id, 1) + closing(id, 20);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << after + closing(0, 500);
  }
  const RunResult r = tool.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "zelmat-report: " + file.string() + " was truncated; a new run starts at its beginning\n")
      << "nothing skipped";
  const auto blocks = followBlocks(r.out);
  ASSERT_FALSE(blocks.empty()) << r.out;
  EXPECT_THAT(blocks.back().separator, HasSubstr("  run 2  frames 11  records 31  skipped 0  open 0  final"));
  EXPECT_EQ(blocks.back().rows, (std::map<std::string, std::pair<std::uint64_t, std::int64_t>>{
                                    {"f0 a.cpp:1", {1, 500}}, {"f1 a.cpp:2", {10, 200}}}));
}

// Bad lines: each kind told a few times, the rest as one line with a count.
TEST(ReportFollow, BadLinesAreFoldedByKind) {
  const fs::path file = scratch() / "bad.jsonl";
  std::string text = codePointLine(0);
  for (std::uint64_t id = 0; id < 1000; ++id) {
    text +=
        zelmat::test::records::statistic(id, 1, zelmat::test::records::duration(1, 1),
                                         zelmat::test::records::duration(5, 5), zelmat::test::records::duration(1, 1)) +
        "\nnot a record\n";
  }
  appendTo(file, text);
  const RunResult r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--follow", file.string(), "--until-idle", "0.5"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // Three of each kind, then one line for the rest of each.
  ASSERT_EQ(lines.size(), 8u) << r.err;
  EXPECT_THAT(r.err, HasSubstr("bad.jsonl:2: statistic for frame 0, which no"));
  EXPECT_THAT(r.err, HasSubstr("bad.jsonl:3: not valid JSON"));
  EXPECT_THAT(r.err, HasSubstr("bad.jsonl:8: statistic for frame 3, which no \"ZELMatFrameDescriptor\" record "
                               "describes; line skipped (and 996 more like it, to line 2000)"));
  EXPECT_THAT(r.err, HasSubstr("bad.jsonl:9: not valid JSON"));
  EXPECT_THAT(r.err, HasSubstr("(and 996 more like it, to line 2001)"));
  EXPECT_THAT(r.out, HasSubstr("  skipped 2000  open 0  final"));
}

TEST(ReportFollow, FromTheEndCountsOnlyWhatIsAppended) {
  const fs::path file = scratch() / "from-end.jsonl";
  // Frame 1 is open at the start: its statistic, appended later, counts.
  appendTo(file, codePointLine(0) + rootFrameLines(0, 0, 40) + zelmat::test::records::hierarchy(std::nullopt, 1) +
                     "\n" + zelmat::test::records::frame(1, 0) + "\n");
  BackgroundTool tool({"--follow", file.string(), "--from-end", "--interval", "0.1", "--until-idle", "1.5"},
                      scratch() / "from-end");
  std::this_thread::sleep_for(500ms);
  const std::string closing = rootFrameLines(1, 0, 25);
  // The two finds pass the hierarchy and frame lines of frame 1, which the file already holds, and
  // leave only its statistic. Frame 2 follows whole.
  appendTo(file, closing.substr(closing.find("\n", closing.find("\n") + 1) + 1) + rootFrameLines(2, 0, 5));
  const RunResult r = tool.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto blocks = followBlocks(r.out);
  ASSERT_FALSE(blocks.empty());
  // 25 + 5 = 30 µs in two calls. The 40 µs of frame 0 were there at the start and are left out,
  // yet the name f0, also read from that part, is known.
  EXPECT_EQ(blocks.back().rows,
            (std::map<std::string, std::pair<std::uint64_t, std::int64_t>>{{"f0 a.cpp:1", {2, 30}}}));
}

TEST(ReportFollow, TheRecordsOfSeveralThreadsAreFollowedAlike) {
  const fs::path file = scratch() / "threads.jsonl";
  const fs::path whole = scratch() / "threads-whole.jsonl";
  ASSERT_EQ(RunProgram(ZELMAT_MAKE_RUN_EXECUTABLE, {"--frames", "3000", "--code-points", "20", "--threads", "4",
                                                    "--seed", "3", "--out", whole.string()})
                .status,
            0);
  const std::string records = zelmat::test::Slurp(whole);
  appendTo(file, "");
  BackgroundTool tool({"--follow", file.string(), "--interval", "0.1", "--until-idle", "2"}, scratch() / "threads");
  // The added 1 keeps the division's remainder from making a sixth piece: 1003 bytes go in steps
  // of 201, starting at 0, 201, 402, 603 and 804. The cuts fall wherever they fall, inside lines
  // too, and substr shortens the last piece.
  for (std::size_t at = 0; at < records.size(); at += records.size() / 5 + 1) {
    appendTo(file, std::string_view(records).substr(at, records.size() / 5 + 1));
    std::this_thread::sleep_for(200ms);
  }
  const RunResult r = tool.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto blocks = followBlocks(r.out);
  expectOnlyGrowth(blocks);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().rows, plainTable(whole));
}

// Without --until-idle, SIGINT (Ctrl-C) or SIGTERM ends the plain tables
// with the final one, not with a table cut short.
class ReportFollowSignal : public ::testing::TestWithParam<int> {};

TEST_P(ReportFollowSignal, EndsWithTheFinalTable) {
  const fs::path file = scratch() / ("signal-" + std::to_string(GetParam()) + ".jsonl");
  appendTo(file, codePointLine(0) + rootFrameLines(0, 0, 40) + "{\"type\":\"FrameHier");
  BackgroundTool tool({"--follow", file.string(), "--interval", "0.1"}, scratch() / "signal");
  std::this_thread::sleep_for(500ms);
  tool.signal(GetParam());
  const RunResult r = tool.wait();
  EXPECT_EQ(r.status, 0);
  const auto blocks = followBlocks(r.out);
  ASSERT_FALSE(blocks.empty()) << r.out;
  EXPECT_THAT(blocks.back().separator, ::testing::EndsWith("  final"));
  EXPECT_EQ(blocks.back().rows,
            (std::map<std::string, std::pair<std::uint64_t, std::int64_t>>{{"f0 a.cpp:1", {1, 40}}}));
  // Reading stopped: the unfinished last line is read as it stands, and named.
  EXPECT_THAT(r.err, HasSubstr("signal-" + std::to_string(GetParam()) + ".jsonl:5: "));
}

INSTANTIATE_TEST_SUITE_P(Signals, ReportFollowSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Interrupt" : "Terminate"; });

TEST(ReportFollow, AFileThatNeverAppearsEndsIdleWithExitStatus1) {
  const fs::path file = scratch() / "never.jsonl";
  // RunProgram returns only when the tool ends, so this also shows that waiting for a missing file
  // counts as idle time.
  const RunResult r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--follow", file.string(), "--until-idle", "0.3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelmat-report: cannot open '" + file.string() + "': No such file or directory\n");
}

struct FollowLineCase {
  const char* name;
  std::vector<std::string> args;
  const char* error;
};
// Found by GoogleTest through the type's namespace, so it has to stay beside the struct. Failures
// then show the case's name instead of its raw bytes.
void PrintTo(const FollowLineCase& c, std::ostream* out) { *out << c.name; }

class ReportFollowCommandLine : public ::testing::TestWithParam<FollowLineCase> {};

TEST_P(ReportFollowCommandLine, IsRefusedWithItsReason) {
  const RunResult r = RunProgram(ZELMAT_REPORT_EXECUTABLE, GetParam().args);
  // Status 2 marks a refused command line, as against 1 for a file that can't be opened. The files
  // named in the cases need not exist.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFollowCommandLine,
    ::testing::Values(
        FollowLineCase{"TwoFiles", {"--follow", "a", "b"}, "--follow reads one FILE (not '-')"},
        FollowLineCase{"StandardInput", {"--follow", "-"}, "--follow reads one FILE (not '-')"},
        FollowLineCase{"NoFile", {"--follow"}, "--follow reads one FILE (not '-')"},
        FollowLineCase{"WithAnotherView", {"--follow", "--folded", "a"}, "--follow shows its own table"},
        FollowLineCase{"ZeroInterval", {"--follow", "--interval", "0", "a"}, "bad value '0' of '--interval'"},
        FollowLineCase{"WordAsWindow", {"--follow", "--window=ten", "a"}, "bad value 'ten' of '--window'"},
        FollowLineCase{"IdleWithoutFollow", {"--until-idle", "3", "a"}, "go with --follow"},
        FollowLineCase{"FromEndWithoutFollow", {"--from-end", "a"}, "go with --follow"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// On a terminal, under tmux

class TmuxSession {
 public:
  // A socket name with the test's name and process number gives each session a tmux server of its
  // own, apart from the user's and from those of parallel test processes.
  explicit TmuxSession(const std::string& name) : _socket("zelmat-follow-" + name + "-" + std::to_string(::getpid())) {}
  // Ends the whole private server and with it the pane, also when an ASSERT leaves the test early.
  ~TmuxSession() { tmux({"kill-server"}); }
  RunResult tmux(std::vector<std::string> args) const {
    // These options must come before the tmux command. The empty configuration keeps the user's
    // settings from changing what the tests see.
    args.insert(args.begin(), {"-L", _socket, "-f", "/dev/null"});
    return RunProgram("tmux", args);
  }
  std::string screen() const { return tmux({"capture-pane", "-p", "-t", "follow"}).out; }
  // The answer ends with a newline, so callers compare with "1\n" and not "1".
  std::string format(const std::string& f) const { return tmux({"display-message", "-p", "-t", "follow", f}).out; }

 private:
  std::string _socket;
};

// Waits up to 10 s for `done`.
template <class Done>
bool eventually(Done done) {
  // 200 rounds of 50 ms make the 10 s, not counting the time `done` takes. The last call after the
  // loop catches a change during the final sleep.
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// The keys that end the screen: q, and Ctrl-C (which the terminal turns
// into SIGINT); Ctrl-Z and SIGCONT on the way.
class ReportFollowTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(ReportFollowTerminal, DrawsTheScreenFollowsTheWidthStopsAndRestoresTheTerminalOnItsKey) {
  if (RunProgram("tmux", {"-V"}).status != 0) ZELMAT_SKIP_OR_FAIL_IN_CI("no tmux");
  const std::string key = std::string(GetParam()) == "q" ? "q" : "ctrl-c";
  const fs::path file = scratch() / ("screen-" + key + ".jsonl");
  appendTo(file, demoRecords());
  const fs::path before = scratch() / ("stty.before." + key), after = scratch() / ("stty.after." + key),
                 status = scratch() / ("status." + key);
  const TmuxSession session(key);
  // The shell records the terminal's modes before and after the tool, then stays.
  const std::string command = "stty -g > '" + before.string() + "'; '" ZELMAT_REPORT_EXECUTABLE "' --follow '" +
                              file.string() + "' --interval 0.1; echo $? > '" + status.string() + "'; stty -g > '" +
                              after.string() + "'; exec sleep 60";
  ASSERT_EQ(session.tmux({"new-session", "-d", "-s", "follow", "-x", "160", "-y", "30", command}).status, 0);

  ASSERT_TRUE(eventually([&] { return session.screen().find("applyToPart") != std::string::npos; }))
      << session.screen();
  std::string screen = session.screen();
  EXPECT_THAT(screen, ::testing::StartsWith("zelmat-report --follow  "));
  std::uint64_t frames = 0;
  for (const auto& [name, figures] : plainTable(file)) frames += figures.first;
  EXPECT_THAT(screen, HasSubstr(file.string() + "  run 1  frames " + std::to_string(frames) + "  "));
  EXPECT_THAT(screen, HasSubstr("win_p90_us  calls  total_us"));
  EXPECT_EQ(session.format("#{alternate_on}"), "1\n");
  EXPECT_THAT(screen, ::testing::Not(HasSubstr("\xE2\x80\xA6")));  // wide enough for the names

  // Narrower: the names are cut, the figures stay whole.
  ASSERT_EQ(session.tmux({"resize-window", "-t", "follow", "-x", "104"}).status, 0);
  ASSERT_TRUE(eventually([&] { return session.screen().find("\xE2\x80\xA6") != std::string::npos; }))
      << session.screen();
  screen = session.screen();
  EXPECT_THAT(screen, HasSubstr("win_p90_us  calls  total_us"));
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(mat::report::characterCount(line), 104u) << line;

  // Narrower than the figures and both names: the location goes first, the
  // figures stay whole.
  ASSERT_EQ(session.tmux({"resize-window", "-t", "follow", "-x", "88"}).status, 0);
  ASSERT_TRUE(eventually([&] { return session.screen().find("location") == std::string::npos; })) << session.screen();
  screen = session.screen();
  EXPECT_THAT(screen, ::testing::ContainsRegex("\nfunction +open  win_calls  win_total_us  win_mean_us  win_p90_us  "
                                               "calls  total_us\n"));
  ASSERT_EQ(session.tmux({"resize-window", "-t", "follow", "-x", "104"}).status, 0);

  // Ctrl-Z: the shell's terminal while the tool is stopped, the screen again when it goes on.
  ASSERT_EQ(session.tmux({"send-keys", "-t", "follow", "C-z"}).status, 0);
  ASSERT_TRUE(eventually([&] { return session.format("#{alternate_on}") == "0\n"; }));
  const pid_t group = std::stoi(session.format("#{pane_pid}"));
  ASSERT_EQ(::kill(-group, SIGCONT), 0);
  ASSERT_TRUE(eventually([&] {
    return session.format("#{alternate_on}") == "1\n" && session.screen().find("applyToPart") != std::string::npos;
  })) << session.screen();

  ASSERT_EQ(session.tmux({"send-keys", "-t", "follow", GetParam()}).status, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(after) && fs::file_size(after) > 0; })) << session.screen();
  EXPECT_EQ(zelmat::test::Slurp(status), "0\n");
  EXPECT_EQ(zelmat::test::Slurp(after), zelmat::test::Slurp(before));  // input modes restored
  EXPECT_EQ(session.format("#{alternate_on}"), "0\n");                 // alternate screen left
  EXPECT_THAT(session.screen(), ::testing::Not(HasSubstr("applyToPart")));
  EXPECT_EQ(session.format("#{cursor_flag}"), "1\n");  // the cursor shown again
}

TEST(ReportFollowScreen, SaysWhileTheFileIsNotThere) {
  if (RunProgram("tmux", {"-V"}).status != 0) ZELMAT_SKIP_OR_FAIL_IN_CI("no tmux");
  const fs::path file = scratch() / "not-yet.jsonl";
  const TmuxSession session("waiting");
  const std::string command =
      "'" ZELMAT_REPORT_EXECUTABLE "' --follow '" + file.string() + "' --interval 0.1; exec sleep 60";
  ASSERT_EQ(session.tmux({"new-session", "-d", "-s", "follow", "-x", "160", "-y", "30", command}).status, 0);
  ASSERT_TRUE(eventually([&] { return session.screen().find("waiting for " + file.string()) != std::string::npos; }))
      << session.screen();
  appendTo(file, codePointLine(0) + rootFrameLines(0, 0, 40));
  ASSERT_TRUE(eventually([&] { return session.screen().find("frames 1") != std::string::npos; })) << session.screen();
  EXPECT_THAT(session.screen(), ::testing::Not(HasSubstr("waiting for")));
  ASSERT_EQ(session.tmux({"send-keys", "-t", "follow", "q"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, ReportFollowTerminal, ::testing::Values("q", "C-c"),
                         [](const auto& info) { return std::string(info.param) == "q" ? "Q" : "CtrlC"; });

}  // namespace
