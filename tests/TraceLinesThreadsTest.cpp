// Trace lines in place: while a tracker or a timeline writer takes them,
// every trace line that ends on a thread becomes a "ZELMatTraceLine" record
// and an instant event on that thread's track, inside the frame open there;
// the trace file gets the same bytes as without them. Several threads write
// at once, and takers come and go while they do.
//
// The streams belong to a channel enumeration of this test, TapBus, whose
// variables are set before its streams are made. Built and run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FLPMLog.h"
#include "FLPMLogIndentScope.h"
#include "FLPMLogLineTap.h"
#include "ReportMissingTool.h"
#include "ZELMatChannelStreams.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatSpeedscope.h"
#include "ZELMatTestSupport.h"
#include "ZELMatThreadNumber.h"
#include "ZELMatTraceEventWriter.h"

enum class TapBus { paint, cache };
template <>
struct FLPMEnumNames<TapBus> {
  static constexpr std::string_view typeName = "TapBus";
  static constexpr std::array<std::string_view, 2> names = {"paint", "cache"};
};

// A channel without a trace file: its lines go to standard output.
enum class TapScreen { screen };
template <>
struct FLPMEnumNames<TapScreen> {
  static constexpr std::string_view typeName = "TapScreen";
  static constexpr std::array<std::string_view, 1> names = {"screen"};
};

namespace {

using nlohmann::json;

std::filesystem::path tracePath() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zelmat-trace-lines-" + std::to_string(::getpid()) + ".log");
  return path;
}

struct Bus {
  static Bus& get() {
    static Bus* bus = [] {
      ::setenv("TapBus", "ALL", 1);
      ::setenv("TapBus_lvl", "Verbose", 1);
      ::setenv("TapBus_out", tracePath().c_str(), 1);
      std::atexit([] { std::filesystem::remove(tracePath()); });
      return new Bus;
    }();
    return *bus;
  }
  zelmat::test::ChannelStreams<TapBus, TapBus::paint> paint;
  zelmat::test::ChannelStreams<TapBus, TapBus::cache> cache;
};

// What the trace file gained since the last call.
std::string addedToTraceFile() {
  static std::uintmax_t offset = 0;
  Bus::get().paint.info << std::flush;
  std::ifstream in(tracePath(), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream text;
  text << in.rdbuf();
  offset += text.str().size();
  return text.str();
}

std::string withoutTimeStamps(const std::string& text) {
  static const std::regex stamp(R"(\[\d{4}-\d\d-\d\d@\d\d:\d\d:\d\d\])");
  return std::regex_replace(text, stamp, "[time]");
}

const std::string kLongText(10000, 'x');

zelmat::test::ChannelStreams<TapScreen, TapScreen::screen>& screen() {
  static auto* streams = [] {
    ::setenv("TapScreen", "ALL", 1);
    ::setenv("TapScreen_lvl", "Verbose", 1);
    ::unsetenv("TapScreen_out");
    return new zelmat::test::ChannelStreams<TapScreen, TapScreen::screen>;
  }();
  return *streams;
}

// What standard output receives from lines written in pieces, flushed while
// open, empty and very long.
std::string writtenToStandardOutput() {
  testing::internal::CaptureStdout();
  screen().info << "on screen " << 1 << std::flush << " after a flush" << std::endl;
  screen().warning << '\n';
  screen().error << kLongText << std::endl;
  std::cout << std::flush;
  return testing::internal::GetCapturedStdout();
}

// The lines of one thread: in pieces, with numbers, indented, a line flushed
// while open, an empty one and a very long one. Returns their texts as
// takers see them.
std::vector<std::string> writeLines(int thread) {
  Bus& bus = Bus::get();
  bus.paint.info << "thread " << thread << " starts" << std::endl;
  bus.cache.error << "piece" << std::flush << " after a flush " << 2.5 << '\n';
  {
    FLPMLogIndentScope<TapBus, TapBus::paint>::enter(nullptr, bus.paint.verbose, bus.paint.info, bus.paint.warning,
                                                     bus.paint.error);
    bus.paint.warning << "indented" << std::endl;
    FLPMLogIndentScope<TapBus, TapBus::paint>::leave(nullptr, 0, bus.paint.verbose, bus.paint.info, bus.paint.warning,
                                                     bus.paint.error);
  }
  bus.paint.verbose << std::endl;
  bus.cache.info << kLongText << std::endl;
  return {"thread " + std::to_string(thread) + " starts", "piece after a flush 2.5", "indented", "", kLongText};
}

std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
  return out;
}

ZELMatCodePoint paintPart("materials/Paint.cpp", 20, "paintPart");

// Each destination of trace lines gets the same bytes whether a tracker and
// a timeline writer take the lines or not: `write` writes the lines and
// returns what the destination received, which shows `line`; `mark` is a
// text the tracker's records show once it took them.
TEST(TraceLinesThreads, EachDestinationGetsTheSameBytesWhetherLinesAreTakenOrNot) {
  struct Case {
    const char* destination;
    std::string (*write)();
    const char* line;
    const char* mark;
  };
  const Case cases[] = {
      {"the trace file",
       [] {
         (void)writeLines(1);
         return addedToTraceFile();
       },
       "thread 1 starts", "ZELMatTraceLine"},
      {"standard output", writtenToStandardOutput, "on screen 1 after a flush", "on screen 1 after a flush"},
  };
  (void)addedToTraceFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    (void)c.write();  // the channel's first lines, written once before comparing
    const std::string untaken = c.write();
    ASSERT_NE(untaken.find(c.line), std::string::npos) << untaken;
    std::ostringstream records, timeline;
    std::string taken;
    {
      ZELMatTraceEventWriter::Options options;
      options.traceLines = true;
      ZELMatTraceEventWriter writer(timeline, options);
      ZELMatPerformanceTracker tracker(&records, nullptr);
      tracker.setTraceLines(true);
      taken = c.write();
    }
    EXPECT_EQ(withoutTimeStamps(taken), withoutTimeStamps(untaken));
    EXPECT_NE(records.str().find(c.mark), std::string::npos) << "the lines were taken";
  }
}

// Eight threads write lines inside a frame each: each line shows once, on
// its own thread, inside that frame's slice, with its text without head.
TEST(TraceLinesThreads, EachLineIsARecordAndAnInstantInsideTheFrameOfItsThread) {
  zelmat::test::TempFolder folder("zelmat-trace-lines");
  const std::filesystem::path timelinePath = folder.path() / "lines.trace.json";
  std::ostringstream records;
  std::map<std::uint64_t, std::vector<std::string>> written;  // by thread number
  std::mutex writtenMutex;
  {
    std::ofstream file(timelinePath);
    ZELMatTraceEventWriter::Options options;
    options.traceLines = true;
    options.batchEvents = 3;
    ZELMatTraceEventWriter writer(file, options);
    ZELMatPerformanceTracker tracker(&records, nullptr);
    tracker.setTraceLines(true);
    tracker.subscribeTo(mat::frame::getImmediateTopic());
    writer.subscribeTo(mat::frame::getImmediateTopic());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        ZELMatFrame frame(paintPart);
        std::vector<std::string> texts = writeLines(t);
        const std::lock_guard<std::mutex> lock(writtenMutex);
        written[mat::frame::threadNumber()] = std::move(texts);
      });
    for (std::thread& thread : threads) thread.join();
    writer.finish();
  }
  const std::string cutText = kLongText.substr(0, FLPMLogLineTap::maxText) + std::string(FLPMLogLineTap::cutMark);

  std::map<std::uint64_t, std::vector<std::string>> recorded;
  for (const json& record : jsonLines(records.str())) {
    if (record.at("type") != "ZELMatTraceLine") continue;
    const json& content = record.at("content");
    ASSERT_EQ(content.size(), 5u) << record.dump();
    const std::string text = content.at("text");
    recorded[content.at("thread")].push_back(text == cutText ? kLongText : text);
    const std::string channel = content.at("channel"), level = content.at("level");
    const std::string kind = channel + " " + level;
    if (text.starts_with("thread")) {
      EXPECT_EQ(kind, "paint INFO");
    }
    if (text.starts_with("piece")) {
      EXPECT_EQ(kind, "cache ERROR");
    }
    if (text.size() > 1000) {
      EXPECT_EQ(text, cutText) << "a very long line is cut, with a mark";
    }
  }
  EXPECT_EQ(recorded, written);

  std::ifstream file(timelinePath);
  const auto events = json::parse(file).get<std::vector<json>>();
  std::map<std::uint64_t, std::pair<double, double>> frameSlice;  // by tid
  for (const json& event : events)
    if (event.value("cat", "") == "ZELMatFrame")
      frameSlice[event.at("tid")] = {event.at("ts").get<double>(),
                                     event.at("ts").get<double>() + event.at("dur").get<double>()};
  std::map<std::uint64_t, std::vector<std::string>> drawn;
  for (const json& event : events) {
    if (event.value("cat", "") != "ZELMatTraceLine") continue;
    EXPECT_EQ(event.at("ph"), "i");
    EXPECT_EQ(event.at("s"), "t");
    const std::uint64_t tid = event.at("tid");
    const double ts = event.at("ts");
    ASSERT_TRUE(frameSlice.count(tid)) << event.dump();
    EXPECT_GE(ts, frameSlice[tid].first) << event.dump();
    EXPECT_LE(ts, frameSlice[tid].second) << event.dump();
    const std::string text = event.at("args").at("text");
    drawn[tid].push_back(text == cutText ? kLongText : text);
  }
  EXPECT_EQ(drawn, written);

  const zelmat::test::SpeedscopeImport imported = zelmat::test::ImportWithSpeedscope(timelinePath.string());
  if (!imported.skipReason.empty()) ZELMAT_SKIP_OR_FAIL_IN_CI(imported.skipReason);
  ASSERT_EQ(imported.status, 0) << imported.errors;
  EXPECT_EQ(imported.shown.at("warnings"), json::array()) << imported.shown.dump(1);
}

// Takers start and stop, and a tracker ends, while other threads write
// lines: nothing is taken after setTraceLines(false), and nothing races.
TEST(TraceLinesThreads, TakersComeAndGoWhileThreadsWrite) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      while (!stop.load()) Bus::get().cache.verbose << "busy " << 1 << std::endl;
    });
  for (int round = 0; round < 20; ++round) {
    std::ostringstream records;
    ZELMatPerformanceTracker tracker(&records, nullptr);
    tracker.setTraceLines(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (round % 2 == 0) continue;  // destroyed while taking lines
    tracker.setTraceLines(false);
    const std::string before = records.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(records.str(), before);
  }
  stop = true;
  for (std::thread& thread : writers) thread.join();
  (void)addedToTraceFile();
}

}  // namespace
