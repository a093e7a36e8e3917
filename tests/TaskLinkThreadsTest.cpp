// Task links: work handed from a frame to other threads is reported as
// caused by that frame, in the tracker's records ("ZELMatFrameLink") and as
// flows of the timeline, which the browsers' own trace engine binds to the
// two slices and speedscope's importer still reads. Links form random trees
// over a pool of 8 threads; a linked frame stays a root of its thread.
//
// Built and run under ThreadSanitizer too: a link crosses threads by value.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ReportMissingTool.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatSpeedscope.h"
#include "ZELMatTaskLink.h"
#include "ZELMatTaskPool.h"
#include "ZELMatTestSupport.h"
#include "ZELMatThreadNumber.h"
#include "ZELMatTraceEngine.h"
#include "ZELMatTraceEventWriter.h"

namespace {

using nlohmann::json;
using Link = std::pair<std::uint64_t, std::uint64_t>;  // (linked frame, frame it is linked to)

ZELMatCodePoint applyCommand("materials/Command.cpp", 10, "applyCommand");
ZELMatCodePoint paintPart("materials/Paint.cpp", 20, "paintPart");
ZELMatCodePoint paintFace("materials/Paint.cpp", 30, "paintFace");
ZELMatCodePoint poolIdle("materials/Pool.cpp", 40, "poolIdle");

// A pool of threads taking tasks from one queue; tasks may submit more.
// Between two tasks each thread opens a frame outside any task scope, which
// must never be linked.
class Pool : public zelmat::test::TaskPool {
 public:
  explicit Pool(int threads) : TaskPool(threads, [] { ZELMatFrame idle(poolIdle); }) {}
};

// What a measured run left: the tracker's records and the timeline's file.
struct Measured {
  std::vector<json> records;
  std::filesystem::path timeline;
};

ZELMatTopic<ZELMatFrameTopicMessage>& topicNamed(const std::string& name) {
  if (name == "accurate") return mat::frame::getAccurateTopic();
  return mat::frame::getImmediateTopic();
}

// Runs `work(finishTimeline)` under a tracker and a timeline writer (with
// call details, so that slices carry their frame ids) on `topic`.
template <class Work>
Measured measure(const std::string& topic, const std::filesystem::path& timeline, Work&& work) {
  std::ostringstream records;
  {
    std::ofstream file(timeline);
    ZELMatTraceEventWriter::Options options;
    options.callDetails = true;
    options.batchEvents = 7;  // several batches per thread
    ZELMatTraceEventWriter writer(file, options);
    ZELMatPerformanceTracker tracker(&records, nullptr);
    tracker.subscribeTo(topicNamed(topic));
    writer.subscribeTo(topicNamed(topic));
    work([&writer] {
      mat::frame::releaseHeldBackEvent();
      writer.finish();
    });
    mat::frame::releaseHeldBackEvent();
    writer.finish();
    tracker.flush();
  }
  Measured measured{{}, timeline};
  std::istringstream lines(records.str());
  for (std::string line; std::getline(lines, line);) measured.records.push_back(json::parse(line));
  return measured;
}

// The links the records name, each checked to come once and after its
// frame's hierarchy record, whose frame must be a root of its thread.
std::set<Link> recordedLinks(const std::vector<json>& records) {
  std::map<std::uint64_t, std::size_t> hierarchyAt;
  std::map<std::uint64_t, bool> isRoot;
  std::set<Link> links;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json& record = records[i];
    const json& content = record.at("content");
    if (record.at("type") == "FrameHierarchy") {
      hierarchyAt[content.at("child_id")] = i;
      isRoot[content.at("child_id")] = content.at("mother_id").is_null();
    }
    if (record.at("type") != "ZELMatFrameLink") continue;
    const std::uint64_t frame = content.at("frame_id");
    EXPECT_EQ(content.size(), 2u) << record.dump();
    EXPECT_TRUE(hierarchyAt.count(frame) && hierarchyAt[frame] < i) << "link before its frame: " << record.dump();
    EXPECT_TRUE(isRoot[frame]) << "a linked frame stays a root of its thread: " << record.dump();
    EXPECT_TRUE(links.emplace(frame, content.at("linked_frame_id")).second) << "twice: " << record.dump();
  }
  return links;
}

std::vector<json> timelineEvents(const std::filesystem::path& path) {
  std::ifstream file(path);
  return json::parse(file).get<std::vector<json>>();
}

// The flows of the timeline as the trace engine binds them: (linked frame,
// frame it is linked to), each flow from the linking slice to the linked one.
std::set<Link> engineFlows(const json& shown) {
  std::set<Link> flows;
  for (const json& flow : shown.at("flows")) {
    EXPECT_EQ(flow.size(), 2u) << flow.dump();
    if (flow.size() != 2) continue;
    for (const json& slice : flow) EXPECT_EQ(slice.at("ph"), "X") << flow.dump();
    EXPECT_LT(flow[0].at("ts").get<double>(), flow[1].at("ts").get<double>()) << flow.dump();
    flows.emplace(flow[1].at("args").at("frame_id"), flow[0].at("args").at("frame_id"));
  }
  return flows;
}

// Every link is drawn: a real viewer binds each flow, and speedscope still
// imports the file without a word.
void expectDrawnInViewers(const Measured& run, const std::set<Link>& links) {
  const zelmat::test::TraceEngineFlows read = zelmat::test::FlowsWithTraceEngine(run.timeline.string());
  if (!read.skipReason.empty()) ZELMAT_SKIP_OR_FAIL_IN_CI(read.skipReason);
  ASSERT_EQ(read.status, 0) << read.errors;
  ASSERT_TRUE(read.shown.is_object()) << read.errors;
  EXPECT_EQ(engineFlows(read.shown), links);

  const zelmat::test::SpeedscopeImport imported = zelmat::test::ImportWithSpeedscope(run.timeline.string());
  if (!imported.skipReason.empty()) ZELMAT_SKIP_OR_FAIL_IN_CI(imported.skipReason);
  ASSERT_EQ(imported.status, 0) << imported.errors;
  EXPECT_EQ(imported.shown.at("warnings"), json::array()) << imported.shown.dump(1);
}

class TaskLinkThreads : public ::testing::TestWithParam<const char*> {
 protected:
  zelmat::test::TempFolder folder{"zelmat-task-links"};
};

TEST(TaskLinkThreadsValue, NamesTheInnermostOpenFrameAndStaysAValueAfterIt) {
  EXPECT_TRUE(ZELMatTaskLink::here().empty()) << "no frame open";
  EXPECT_EQ(ZELMatTaskLink::here().frameId(), std::nullopt);
  ZELMatTaskLink outer, inner, again;
  {
    ZELMatFrame command(applyCommand);
    outer = ZELMatTaskLink::here();
    {
      ZELMatFrame part(paintPart);
      inner = ZELMatTaskLink::here();
    }
    again = ZELMatTaskLink::here();
  }
  ASSERT_FALSE(outer.empty());
  EXPECT_EQ(outer.thread(), mat::frame::threadNumber());
  EXPECT_NE(outer, inner);
  EXPECT_EQ(outer, again) << "the same frame, named twice";
  EXPECT_GT(*inner.frameId(), *outer.frameId());
  EXPECT_TRUE(ZELMatTaskLink::here().empty());
  // Handed to another thread, the copy still names the closed frame.
  std::optional<std::uint64_t> seen;
  std::thread([&seen, outer] { seen = outer.frameId(); }).join();
  EXPECT_EQ(seen, outer.frameId());
}

// One thread links: only the outermost frames inside a scope are linked,
// to the innermost scope's link; an empty link links nothing, even inside
// another scope; frames after the scope are not linked.
TEST_P(TaskLinkThreads, OnlyOutermostFramesInsideAScopeAreLinkedToItsLink) {
  std::set<Link> expected;
  const Measured run = measure(GetParam(), folder.path() / "scopes.trace.json", [&](auto) {
    ZELMatTaskLink first, second;
    {
      ZELMatFrame command(applyCommand);
      first = ZELMatTaskLink::here();
      ZELMatFrame part(paintPart);
      second = ZELMatTaskLink::here();
    }
    std::thread([&] {
      ZELMatTaskScope outer(first);
      {
        ZELMatFrame part(paintPart);
        expected.emplace(*ZELMatTaskLink::here().frameId(), *first.frameId());
        ZELMatFrame face(paintFace);  // not outermost: not linked
      }
      {
        ZELMatTaskScope inner(second);
        ZELMatFrame part(paintPart);
        expected.emplace(*ZELMatTaskLink::here().frameId(), *second.frameId());
      }
      {
        ZELMatTaskScope none{ZELMatTaskLink()};
        ZELMatFrame part(paintPart);  // an empty link links nothing
      }
      ZELMatFrame part(paintPart);  // the outer scope's link again
      expected.emplace(*ZELMatTaskLink::here().frameId(), *first.frameId());
    }).join();
    std::thread([] { ZELMatFrame part(paintPart); }).join();  // no scope at all
  });
  EXPECT_EQ(recordedLinks(run.records), expected);
  expectDrawnInViewers(run, expected);
}

// A command hands work to two threads; its frame is still open while the
// work runs, closed before it runs, or still open when the timeline ends.
enum class CommandFrame { OpenDuringTheWork, ClosedBeforeTheWork, OpenAtTheTimelinesEnd };

TEST_P(TaskLinkThreads, AFlowJoinsTheCommandToEachTaskHoweverTheirTimesFall) {
  for (const CommandFrame when :
       {CommandFrame::OpenDuringTheWork, CommandFrame::ClosedBeforeTheWork, CommandFrame::OpenAtTheTimelinesEnd}) {
    SCOPED_TRACE(static_cast<int>(when));
    std::set<Link> expected;
    std::mutex expectedMutex;
    const std::filesystem::path path = folder.path() / ("command" + std::to_string(static_cast<int>(when)) + ".json");
    const Measured run = measure(GetParam(), path, [&](const auto& finishTimeline) {
      std::optional<Pool> pool(std::in_place, 2);
      auto task = [&](ZELMatTaskLink link) {
        ZELMatTaskScope scope(link);
        ZELMatFrame part(paintPart);
        const std::lock_guard<std::mutex> lock(expectedMutex);
        expected.emplace(*ZELMatTaskLink::here().frameId(), *link.frameId());
      };
      std::optional<ZELMatFrame> command(std::in_place, applyCommand);
      const ZELMatTaskLink link = ZELMatTaskLink::here();
      if (when == CommandFrame::ClosedBeforeTheWork) command.reset();
      for (int i = 0; i < 2; ++i) pool->submit([&task, link] { task(link); });
      pool->waitIdle();
      pool.reset();  // the threads end: their last frames are published
      if (when == CommandFrame::OpenAtTheTimelinesEnd) finishTimeline();
    });
    EXPECT_EQ(expected.size(), 2u);
    EXPECT_EQ(recordedLinks(run.records), expected);
    expectDrawnInViewers(run, expected);
  }
}

// Tasks hand work on to the pool from their own frames, in random trees
// over 8 threads: every link shows once, in the records and the timeline,
// and nothing else is linked.
TEST_P(TaskLinkThreads, RandomTreesOfLinksAcrossEightThreadsShowEveryLinkOnce) {
  std::set<Link> expected;
  std::mutex expectedMutex;
  std::size_t tasks = 0;
  const Measured run = measure(GetParam(), folder.path() / "trees.trace.json", [&](auto) {
    Pool pool(8);
    std::function<void(ZELMatTaskLink, int, unsigned)> task = [&](ZELMatTaskLink link, int depth, unsigned seed) {
      ZELMatTaskScope scope(link);
      std::mt19937 random(seed);
      ZELMatFrame part(paintPart);
      const ZELMatTaskLink own = ZELMatTaskLink::here();
      {
        const std::lock_guard<std::mutex> lock(expectedMutex);
        expected.emplace(*own.frameId(), *link.frameId());
        ++tasks;
      }
      ZELMatFrame face(paintFace);
      // From the task's outermost frame or the one inside it.
      const ZELMatTaskLink from = random() % 2 ? own : ZELMatTaskLink::here();
      const unsigned children = depth < 3 ? random() % 4 : 0;
      for (unsigned i = 0; i < children; ++i)
        pool.submit([&task, from, depth, next = static_cast<unsigned>(random())] { task(from, depth + 1, next); });
    };
    {
      ZELMatFrame command(applyCommand);
      const ZELMatTaskLink link = ZELMatTaskLink::here();
      for (unsigned i = 0; i < 4; ++i) pool.submit([&task, link, i] { task(link, 0, 1000 + i); });
      pool.waitIdle();
    }
  });
  EXPECT_EQ(expected.size(), tasks);
  EXPECT_GE(tasks, 8u) << "the seeds give bushy trees";
  EXPECT_EQ(recordedLinks(run.records), expected);
  expectDrawnInViewers(run, expected);
}

// Links taken but never used in a scope link nothing and draw nothing.
TEST_P(TaskLinkThreads, LinksNeverUsedInAScopeLeaveNoTrace) {
  const Measured run = measure(GetParam(), folder.path() / "unused.trace.json", [](auto) {
    ZELMatFrame command(applyCommand);
    const ZELMatTaskLink link = ZELMatTaskLink::here();
    EXPECT_FALSE(link.empty());
    std::thread([] { ZELMatFrame part(paintPart); }).join();
  });
  EXPECT_EQ(recordedLinks(run.records), std::set<Link>());
  for (const json& event : timelineEvents(run.timeline)) EXPECT_NE(event.value("name", ""), "link") << event.dump();
}

// A frame linked to one opened before the timeline began keeps its slice,
// without a flow; the records still name the link.
TEST_P(TaskLinkThreads, AFrameLinkedToOneFromBeforeTheTimelineKeepsItsSlice) {
  ZELMatTaskLink early;
  {
    ZELMatFrame command(applyCommand);
    early = ZELMatTaskLink::here();
  }
  std::uint64_t linked = 0;
  const Measured run = measure(GetParam(), folder.path() / "early.trace.json", [&](auto) {
    std::thread([&] {
      ZELMatTaskScope scope(early);
      ZELMatFrame part(paintPart);
      linked = *ZELMatTaskLink::here().frameId();
    }).join();
  });
  EXPECT_EQ(recordedLinks(run.records), (std::set<Link>{{linked, *early.frameId()}}));
  std::size_t slices = 0;
  for (const json& event : timelineEvents(run.timeline)) {
    EXPECT_NE(event.value("name", ""), "link") << event.dump();
    if (event.value("ph", "") == "X" && event.at("args").at("frame_id") == linked) ++slices;
  }
  EXPECT_EQ(slices, 1u);
}

INSTANTIATE_TEST_SUITE_P(Topics, TaskLinkThreads, ::testing::Values("accurate", "immediate"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
