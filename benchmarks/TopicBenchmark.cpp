// Topics: one message published and broadcast to 1 and to 10 subscribers,
// beside Boost.Signals2 emitting to as many slots and beside the floor of a
// hand-written observer list.
//
// Every peer does the same work per receiver: the topic calls each
// subscriber's StartMessageBroadcast, ReceiveMessage and EndMessageBroadcast
// through their virtual functions, so the observer list calls three virtual
// functions per observer too, and each Signals2 slot calls the same three on
// its observer. The receivers are compiled apart (TopicBenchmarkReceivers.h).
// The message is small and trivially copied, so the figures are the
// mechanisms' own cost (the frame benchmarks cover the frame message).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "TopicBenchmarkReceivers.h"
#include "ZELMatBenchmarkGroups.h"
#include "ZELMatBenchmarkRatios.h"
#include "ZELMatErrorMonad.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatTopic.h"
#include "ZELMatUnit.h"

#ifdef ZELMAT_BENCH_HAVE_SIGNALS2
#include <boost/signals2/signal.hpp>
#endif

namespace {

using zelmat::bench::BenchMessage;
using zelmat::bench::BenchSubscriber;
using zelmat::bench::CountingObserver;
using zelmat::bench::Observer;

// Publishing is for the topic's owner: the benchmark owns this one.
class BenchTopic : public ZELMatPublishingTopic<BenchMessage> {
 public:
  ZELMatErrorMonad<ZELMatUnit> publish(std::int64_t id, std::int64_t value) {
    (void)emplaceMessage(BenchMessage{id, value});
    return broadcast();
  }
};

void BM_TopicBroadcast(benchmark::State& state) {
  BenchTopic topic;
  std::vector<std::unique_ptr<BenchSubscriber>> subscribers;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    subscribers.push_back(std::make_unique<BenchSubscriber>());
    subscribers.back()->subscribeTo(topic);
  }
  std::int64_t value = 0;
  for (auto _ : state) {
    auto result = topic.publish(1, ++value);
    benchmark::DoNotOptimize(result);
  }
  if (subscribers.front()->tally.ends != static_cast<std::int64_t>(state.iterations()))
    state.SkipWithError("a subscriber missed broadcasts");
}
ZELMAT_BENCHMARK(BM_TopicBroadcast)->ArgName("subscribers")->Arg(1)->Arg(10);

// The floor: a vector of observers, each called three times through its
// virtual functions.
void BM_ObserverVector(benchmark::State& state) {
  std::vector<std::unique_ptr<CountingObserver>> owned;
  std::vector<Observer*> observers;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    owned.push_back(std::make_unique<CountingObserver>());
    observers.push_back(owned.back().get());
  }
  std::int64_t value = 0;
  for (auto _ : state) {
    const BenchMessage message{1, ++value};
    for (Observer* observer : observers) {
      observer->Start();
      observer->Receive(message);
      observer->End();
    }
    benchmark::ClobberMemory();
  }
  if (owned.front()->tally.ends != static_cast<std::int64_t>(state.iterations()))
    state.SkipWithError("an observer missed calls");
}
ZELMAT_BENCHMARK(BM_ObserverVector)->ArgName("subscribers")->Arg(1)->Arg(10);
ZELMAT_BENCH_COMPARE("BM_TopicBroadcast/subscribers:1", "BM_ObserverVector/subscribers:1", 2.0);
ZELMAT_BENCH_COMPARE("BM_TopicBroadcast/subscribers:10", "BM_ObserverVector/subscribers:10", 2.0);

#ifdef ZELMAT_BENCH_HAVE_SIGNALS2
void BM_Signals2Emission(benchmark::State& state) {
  boost::signals2::signal<void(const BenchMessage&)> signal;
  std::vector<std::unique_ptr<CountingObserver>> receivers;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    receivers.push_back(std::make_unique<CountingObserver>());
    Observer* receiver = receivers.back().get();
    signal.connect([receiver](const BenchMessage& message) {
      receiver->Start();
      receiver->Receive(message);
      receiver->End();
    });
  }
  std::int64_t value = 0;
  for (auto _ : state) {
    signal(BenchMessage{1, ++value});
    benchmark::ClobberMemory();
  }
  if (receivers.front()->tally.ends != static_cast<std::int64_t>(state.iterations()))
    state.SkipWithError("a slot missed emissions");
}
ZELMAT_BENCHMARK(BM_Signals2Emission)->ArgName("subscribers")->Arg(1)->Arg(10);
ZELMAT_BENCH_COMPARE("BM_TopicBroadcast/subscribers:1", "BM_Signals2Emission/subscribers:1", 1.0);
ZELMAT_BENCH_COMPARE("BM_TopicBroadcast/subscribers:10", "BM_Signals2Emission/subscribers:10", 1.0);
#endif

}  // namespace
