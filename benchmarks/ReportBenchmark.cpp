// zelmat-report's reader on a run held in memory, in MB/s of record text:
// the one-pass stream feeding the per-code-point table (what the tool does
// by default), the stream alone with a sink that does nothing, the stream on
// the same records with a blank after every ':' (no longer the tracker's
// exact layout, so every line goes through simdjson on demand), and beside
// them the same lines parsed one by one into a DOM by nlohmann-json (what the
// reader did before) and by simdjson's DOM; and the windowed sums of
// --follow, fed the same way (the follower's work per frame, its reads of
// the growing file aside); and the stream feeding the folded stacks and the
// page, which sum by stack.
//
// The run is generated once per process by the library itself (a tracker on
// the immediate topic, ZELMatRunGenerator.h): 50,000 frames of 200 code
// points, up to 16 deep, about 26 MB. It runs in its group "report", so
// that its frames pass through no other benchmark's topics.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "ZELMatBenchmarkGroups.h"
#include "ZELMatBenchmarkRatios.h"
#include "model/ZELMatSummarySink.h"
#include "views/ZELMatFoldedStackTree.h"
#include "model/ZELMatFollowWindow.h"
#include "views/ZELMatFollowTable.h"
#include "reader/ZELMatFrameStream.h"
#include "views/ZELMatHtmlReport.h"
#include "ZELMatRunGenerator.h"

namespace {

const std::string& Run() {
  static const std::string run = [] {
    std::ostringstream records;
    mat::makerun::writeGeneratedRun(records, {.frames = 50000, .codePoints = 200, .maxDepth = 16, .seed = 7});
    return records.str();
  }();
  return run;
}

// The run with a blank after each ':' of its records.
const std::string& SpacedRun() {
  static const std::string run = [] {
    std::string spaced;
    for (const char c : Run()) {
      spaced += c;
      if (c == ':') spaced += ' ';
    }
    return spaced;
  }();
  return run;
}

// A read-only stream over the run, without copying it.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(const std::string& text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

struct NoSink : mat::report::ZELMatFrameSink {
  std::uint64_t frames = 0;
  void frame(const mat::report::SettledFrame& frame) override { frames += frame.stack.size(); }
};

// The follow view with its default window, its clock moved on once per
// 4,096 frames as the follower does once per read.
struct FollowSink : mat::report::ZELMatFollowWindow {
  FollowSink() : ZELMatFollowWindow(std::chrono::seconds(10)) {}
  void frame(const mat::report::SettledFrame& f) override {
    if ((++_seen & 4095) == 0) advance(std::chrono::milliseconds(_seen / 4096 * 100));
    ZELMatFollowWindow::frame(f);
  }
  std::uint64_t _seen = 0;
};

template <class Sink, const std::string& (*Text)() = Run>
void ReadRun(benchmark::State& state) {
  const std::string& run = Text();
  for (auto _ : state) {
    Sink sink;
    mat::report::ZELMatFrameStream stream(sink);
    ViewBuffer buffer(run);
    std::istream in(&buffer);
    stream.readRun(in, "run");
    benchmark::DoNotOptimize(&sink);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * run.size()));
}

void BM_ReportStreamTable(benchmark::State& state) { ReadRun<mat::report::ZELMatSummarySink>(state); }
void BM_ReportStreamNoSink(benchmark::State& state) { ReadRun<NoSink>(state); }
void BM_ReportStreamFollow(benchmark::State& state) { ReadRun<FollowSink>(state); }
void BM_ReportStreamFolded(benchmark::State& state) { ReadRun<mat::report::ZELMatFoldedStackTree>(state); }
void BM_ReportStreamPage(benchmark::State& state) { ReadRun<mat::report::ZELMatHtmlReport>(state); }
void BM_ReportStreamTableAnyLayout(benchmark::State& state) {
  ReadRun<mat::report::ZELMatSummarySink, SpacedRun>(state);
}

// Every line split off and parsed whole, as a DOM reader does.
template <class ParseLine>
void EachLine(benchmark::State& state, ParseLine parse) {
  const std::string& run = Run();
  for (auto _ : state) {
    std::size_t begin = 0;
    std::uint64_t records = 0;
    while (begin < run.size()) {
      std::size_t end = run.find('\n', begin);
      if (end == std::string::npos) end = run.size();
      records += parse(std::string_view(run).substr(begin, end - begin));
      begin = end + 1;
    }
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * run.size()));
}

void BM_ReportNlohmannDomLines(benchmark::State& state) {
  EachLine(state, [](std::string_view line) -> std::uint64_t {
    const auto record = nlohmann::json::parse(line);
    return record["type"].get_ref<const std::string&>().size();
  });
}

void BM_ReportSimdjsonDomLines(benchmark::State& state) {
  simdjson::dom::parser parser;
  EachLine(state, [&](std::string_view line) -> std::uint64_t {
    simdjson::dom::element record;
    if (parser.parse(line.data(), line.size(), true).get(record) != simdjson::SUCCESS) return 0;
    std::string_view type;
    return record["type"].get(type) == simdjson::SUCCESS ? type.size() : 0;
  });
}

}  // namespace

ZELMAT_BENCH_IN_GROUP(
    "report", zelmat::bench::Register("BM_ReportStreamTable", BM_ReportStreamTable)->Unit(benchmark::kMillisecond));
ZELMAT_BENCH_IN_GROUP(
    "report", zelmat::bench::Register("BM_ReportStreamNoSink", BM_ReportStreamNoSink)->Unit(benchmark::kMillisecond));
ZELMAT_BENCH_IN_GROUP(
    "report", zelmat::bench::Register("BM_ReportStreamFollow", BM_ReportStreamFollow)->Unit(benchmark::kMillisecond));
ZELMAT_BENCH_IN_GROUP(
    "report", zelmat::bench::Register("BM_ReportStreamFolded", BM_ReportStreamFolded)->Unit(benchmark::kMillisecond));
ZELMAT_BENCH_IN_GROUP(
    "report", zelmat::bench::Register("BM_ReportStreamPage", BM_ReportStreamPage)->Unit(benchmark::kMillisecond));
ZELMAT_BENCH_IN_GROUP("report", zelmat::bench::Register("BM_ReportStreamTableAnyLayout", BM_ReportStreamTableAnyLayout)
                                    ->Unit(benchmark::kMillisecond));
ZELMAT_BENCH_IN_GROUP("report", zelmat::bench::Register("BM_ReportNlohmannDomLines", BM_ReportNlohmannDomLines)
                                    ->Unit(benchmark::kMillisecond));
ZELMAT_BENCH_IN_GROUP("report", zelmat::bench::Register("BM_ReportSimdjsonDomLines", BM_ReportSimdjsonDomLines)
                                    ->Unit(benchmark::kMillisecond));
ZELMAT_BENCH_COMPARE("BM_ReportStreamTable", "BM_ReportNlohmannDomLines", 0);
ZELMAT_BENCH_COMPARE("BM_ReportStreamTable", "BM_ReportStreamNoSink", 0);
ZELMAT_BENCH_COMPARE("BM_ReportStreamFollow", "BM_ReportStreamTable", 0);
ZELMAT_BENCH_COMPARE("BM_ReportStreamNoSink", "BM_ReportSimdjsonDomLines", 0);
ZELMAT_BENCH_COMPARE("BM_ReportStreamTableAnyLayout", "BM_ReportNlohmannDomLines", 0);
