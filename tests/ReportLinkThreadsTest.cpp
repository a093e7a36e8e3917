// zelmat-report on the records of a program that hands work across threads
// with task links: random trees of tasks over a pool of 8 threads, tasks
// handing work on to a second pool, some running after the command that
// queued them has returned. Every folded line's stack must be the chain
// through the links, and the weights must add up to the frames' own work.
//
// Built and run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReportReading.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatTaskLink.h"
#include "ZELMatTaskPool.h"

namespace {

using mat::report::ReadOptions;
using mat::report::testing::ReportReading;

ZELMatCodePoint applyCommand("materials/Command.cpp", 10, "applyCommand");
ZELMatCodePoint paintPart("materials/Paint.cpp", 20, "paintPart");
ZELMatCodePoint paintFace("materials/Paint.cpp", 30, "paintFace");
ZELMatCodePoint meshBody("materials/Mesh.cpp", 40, "meshBody");

// Threads taking tasks from one queue each; a task may submit to any pool.
// The function given runs after each task.
using Pool = zelmat::test::TaskPool;

// The tasks of one run and the stacks of names they are expected to give.
class TaskTree {
 public:
  explicit TaskTree(std::uint32_t seed) : _seed(seed) {}

  // Two commands: the first waits for its tasks while open, the second
  // returns first, so that its tasks are linked to a frame already closed.
  void run() {
    Pool pool(8, [this] { finished(); });
    Pool other(2, [this] { finished(); });
    _pools = {&pool, &other};
    expect("applyCommand");
    {
      ZELMatFrame command(applyCommand);
      handOver("applyCommand", 1, _seed);
      waitForTasks();
    }
    {
      ZELMatFrame command(applyCommand);
      handOver("applyCommand", 1, _seed + 1000);
    }
    waitForTasks();
  }

  std::set<std::string> stacks() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _stacks;
  }

 private:
  struct Named {
    ZELMatCodePoint* point;
    const char* name;
  };
  static Named codePoint(std::uint32_t pick) {
    static const Named points[] = {
        {&paintPart, "paintPart"}, {&paintFace, "paintFace"}, {&meshBody, "meshBody"}, {&applyCommand, "applyCommand"}};
    return points[pick % 4];
  }

  // Called inside the frame whose stack is `stack`: hands it tasks.
  void handOver(const std::string& stack, int depth, std::uint32_t seed) {
    std::mt19937 random(seed);
    const int tasks = depth > 4 ? 0 : static_cast<int>(random() % 4) + (depth == 1 ? 1 : 0);
    const ZELMatTaskLink link = ZELMatTaskLink::here();
    for (int i = 0; i < tasks; ++i) {
      const std::uint32_t childSeed = random();
      Pool* pool = _pools[random() % 3 == 0 ? 1 : 0];
      {
        const std::lock_guard<std::mutex> lock(_mutex);
        ++_outstanding;
      }
      pool->submit([this, link, stack, depth, childSeed] {
        ZELMatTaskScope scope(link);
        task(stack, depth + 1, childSeed);
      });
    }
  }

  void task(const std::string& linking, int depth, std::uint32_t seed) {
    std::mt19937 random(seed);
    const Named outer = codePoint(random());
    ZELMatFrame frame(*outer.point);
    std::string stack = linking + ";" + outer.name;
    expect(stack);
    if (random() % 2 == 0) {
      // Handed over from a frame inside the task's outermost one.
      ZELMatFrame inner(paintFace);
      stack += ";paintFace";
      expect(stack);
      handOver(stack, depth, random());
    } else {
      handOver(stack, depth, random());
    }
  }

  void expect(const std::string& stack) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _stacks.insert(stack);
  }
  void finished() {
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      --_outstanding;
    }
    _changed.notify_all();
  }
  void waitForTasks() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _outstanding == 0; });
  }

  std::uint32_t _seed;
  std::vector<Pool*> _pools;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  int _outstanding = 0;
  std::set<std::string> _stacks;
};

std::string recordsOf(TaskTree& tree) {
  std::ostringstream records;
  {
    ZELMatPerformanceTracker tracker(&records, nullptr);
    tracker.subscribeTo(mat::frame::getImmediateTopic());
    tree.run();
    mat::frame::releaseHeldBackEvent();
    tracker.flush();
  }
  return records.str();
}

// The stacks of folded lines ("a;b 12") and the sum of their figures.
std::pair<std::set<std::string>, std::int64_t> foldedStacks(const std::string& folded) {
  std::set<std::string> stacks;
  std::int64_t sum = 0;
  std::istringstream in(folded);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.rfind(' ');
    stacks.insert(line.substr(0, space));
    sum += std::stoll(line.substr(space + 1));
  }
  return {stacks, sum};
}

TEST(ReportLinkThreads, FoldedStacksFollowTheLinksOfRandomTaskTrees) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    TaskTree tree(seed);
    const std::string records = recordsOf(tree);
    ASSERT_NE(records.find("ZELMatFrameLink"), std::string::npos);
    const auto linked = ReportReading::ofText(records);
    const auto apart = ReportReading::ofText(records, ReadOptions{.threadsApart = true});
    ASSERT_TRUE(linked.diagnostics().empty()) << linked.diagnostics().front().message;

    const auto [stacks, sum] = foldedStacks(linked.folded());
    EXPECT_EQ(stacks, tree.stacks()) << linked.folded();
    std::int64_t own = 0;
    for (const auto& f : linked.frames()) own += std::max<std::int64_t>(f.selfTime.value_or(0), 0);
    EXPECT_EQ(sum, own) << "each frame's own work once";
    EXPECT_EQ(foldedStacks(apart.folded()).second, sum);
    EXPECT_EQ(linked.table(), apart.table());

    // Each linked frame stands under the whole stack of the frame it names.
    std::map<std::uint64_t, std::vector<std::uint64_t>> stackOf;
    for (const auto& f : linked.frames()) stackOf[f.id] = f.stack;
    std::size_t links = 0;
    for (const auto& f : linked.frames()) {
      if (!f.linkedId) continue;
      ++links;
      std::vector<std::uint64_t> expected = stackOf.at(*f.linkedId);
      expected.push_back(f.codePointId);
      EXPECT_EQ(f.stack, expected) << "frame " << f.id;
      EXPECT_EQ(f.motherId, std::nullopt);
      EXPECT_EQ(f.threadStack, 1u) << "frame " << f.id << " is its thread's root";
    }
    EXPECT_GT(links, 0u);
    for (const auto& f : apart.frames()) {
      if (!f.motherId) {
        EXPECT_EQ(f.stack.size(), 1u) << "apart, every root stands alone";
      }
    }
  }
}

// The README's tour of task links, as written there: a command hands its
// work to two threads.
namespace tour {

void paintFace() {
  ZELMAT_FRAME();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the work
}

void paintPart() {
  ZELMAT_FRAME();
  paintFace();
}

void applyCommand() {
  ZELMAT_FRAME();
  const ZELMatTaskLink link = ZELMatTaskLink::here();  // names applyCommand's frame
  const auto task = [link] {
    ZELMatTaskScope scope(link);  // this thread's outermost frames are linked to it
    paintPart();
  };
  std::thread first(task), second(task);
  first.join();
  second.join();
}

}  // namespace tour

// The folded lines that the README shows after its tour: the same stacks as
// the tour's run gives, the figures those of one run.
TEST(ReportLinkThreads, TheReadmeTourShowsTheStacksItsRunGives) {
  std::ifstream readme(ZELMAT_TEST_SOURCE_DIR "/../README.md");
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  const std::string command = "$ zelmat-report --folded run.jsonl\n";
  const auto at = text.find(command);
  ASSERT_NE(at, std::string::npos) << "README.md shows no folded stacks of the tour";
  const auto begin = at + command.size();
  const auto [shown, shownSum] = foldedStacks(text.substr(begin, text.find("```", begin) - begin));

  std::ostringstream records;
  {
    ZELMatPerformanceTracker tracker(&records, nullptr);
    tracker.subscribeTo(mat::frame::getAccurateTopic());
    tour::applyCommand();
    mat::frame::releaseHeldBackEvent();
  }
  const auto reading = ReportReading::ofText(records.str());
  const auto [stacks, sum] = foldedStacks(reading.folded());
  EXPECT_EQ(shown, stacks) << reading.folded();
  EXPECT_EQ(shown,
            (std::set<std::string>{"applyCommand", "applyCommand;paintPart", "applyCommand;paintPart;paintFace"}));
  EXPECT_GE(sum, 4000) << "both threads' work under the command";
  EXPECT_GE(shownSum, 4000);
}

}  // namespace
