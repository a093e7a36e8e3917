// Frames on several threads: the frames of one thread at a time are
// published, a frame opened on another thread meanwhile is left out (and said
// so once), and thread numbers stay small and stable.
//
// Built and run under ThreadSanitizer too: whatever two threads share here
// must be ordered, not merely harmless.
#include <gtest/gtest.h>

#include "ZELMatTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <semaphore>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatThreadNumber.h"
#include "ZELMatTraceEventWriter.h"

namespace {

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(FrameThreads, OnlyTheFramesOfTheThreadWhoseFramesAreOpenArePublished) {
  // Code points are made before any thread starts: drawing their
  // identifiers is single-threaded like everything else of the frames.
  ZELMatCodePoint outerPoint("materials/Apply.cpp", 10, "applyAll");
  ZELMatCodePoint innerPoint("materials/Apply.cpp", 20, "applyOne");
  ZELMatCodePoint strayPoint("materials/Worker.cpp", 30, "workerTask");
  constexpr int kRounds = 50;

  std::ostringstream records, report, timeline;
  zelmat::test::CoutCapture errors(std::cerr);  // before the threads start, read after they end
  {
    ZELMatPerformanceTracker tracker(&records, &report);
    tracker.subscribeTo(mat::frame::getAccurateTopic());
    ZELMatTraceEventWriter writer(timeline);
    writer.subscribeTo(mat::frame::getImmediateTopic());

    // The worker opens its frames (nested ones too) and asks for the
    // held-back event while the owner's frame is open, in lock step with it.
    std::binary_semaphore go(0), done(0);
    std::thread worker([&] {
      for (int i = 0; i < kRounds; ++i) {
        go.acquire();
        {
          ZELMatFrame stray(strayPoint);
          ZELMatFrame nested(strayPoint);
        }
        mat::frame::releaseHeldBackEvent();  // not this thread's turn: nothing happens
        done.release();
      }
    });
    std::thread owner([&] {
      for (int i = 0; i < kRounds; ++i) {
        ZELMatFrame outer(outerPoint);
        go.release();
        { ZELMatFrame inner(innerPoint); }
        done.acquire();
      }
    });
    owner.join();
    worker.join();
    mat::frame::releaseHeldBackEvent();  // the owner's last frame
    writer.finish();

    // Once no frame is open, any thread may open frames.
    std::thread later([&] { ZELMatFrame frame(strayPoint); });
    later.join();
    mat::frame::releaseHeldBackEvent();
  }

  // The owner's frames, exactly: each round a root frame and one frame
  // inside it, with its statistic.
  const std::string json = records.str();
  std::vector<nlohmann::json> hierarchy;
  std::istringstream lines(json);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json record = nlohmann::json::parse(line);
    if (record["type"] == "FrameHierarchy") hierarchy.push_back(record["content"]);
  }
  ASSERT_EQ(hierarchy.size(), 2u * kRounds + 1);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_TRUE(hierarchy[2 * i]["mother_id"].is_null()) << i;
    EXPECT_EQ(hierarchy[2 * i + 1]["mother_id"], hierarchy[2 * i]["child_id"]) << i;
  }
  for (int n = 1; n <= kRounds; ++n)
    EXPECT_EQ(Count(json, R"("call_number":)" + std::to_string(n) + ","), n == 1 ? 3u : 2u) << n;
  EXPECT_EQ(Count(json, R"("call_number":)" + std::to_string(kRounds + 1) + ","), 0u);
  EXPECT_EQ(Count(json, "\"ZELMatFramePerformanceStatistic\""), 2u * kRounds + 1);
  EXPECT_EQ(Count(json, R"("function_name":"workerTask")"), 1u) << "described once, for the later frame";
  EXPECT_EQ(Count(report.str(), "ERROR"), 0u);
  EXPECT_EQ(Count(report.str(), "Recurrence depth: 0\n"), 2u * kRounds + 1);
  EXPECT_EQ(Count(report.str(), "Function: workerTask"), 1u);

  EXPECT_EQ(Count(timeline.str(), "\"applyAll\""), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(Count(timeline.str(), "\"applyOne\""), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(Count(timeline.str(), "workerTask"), 0u);

  const std::string said = errors.str();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("workerTask (materials/Worker.cpp:30)"), std::string::npos) << said;
  EXPECT_NE(said.find("frames of another thread are open"), std::string::npos) << said;
}

TEST(FrameThreads, ThreadNumbersAreSmallStableAndNeverShared) {
  const std::uint64_t mine = mat::frame::threadNumber();
  EXPECT_GE(mine, 1u);
  EXPECT_EQ(mat::frame::threadNumber(), mine);

  constexpr int kThreads = 4;
  std::vector<std::uint64_t> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&numbers, i] {
      numbers[i] = mat::frame::threadNumber();
      if (mat::frame::threadNumber() != numbers[i]) numbers[i] = 0;
    });
  for (std::thread& t : threads) t.join();
  const std::set<std::uint64_t> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(distinct.count(0), 0u);
  EXPECT_EQ(distinct.count(mine), 0u);
  // Numbered in order of first use: these threads came after this one.
  EXPECT_GT(*distinct.begin(), mine);
  EXPECT_LE(*distinct.rbegin(), mine + 64);
}

}  // namespace
