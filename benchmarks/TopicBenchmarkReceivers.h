// The receivers of the topic benchmarks: a topic subscriber and a plain
// observer that do the same work per broadcast (start, receive, end), and
// the message they get.
//
// Their functions are defined in TopicBenchmarkReceivers.cpp, out of sight of
// the benchmark loops, so that every peer really pays its calls through the
// virtual functions (the compiler would otherwise inline or devirtualise
// them where it can see the whole hierarchy, and the figures would be those
// of an empty loop). That is also the situation of the library's frame
// topics, whose subscribers live in other modules.
#pragma once

#include <cstdint>

#include "ZELMatSubscriber.h"

namespace zelmat::bench {

struct BenchMessage {
  std::int64_t id;
  std::int64_t value;
};

// What every receiver does with a broadcast, whoever calls it.
struct Tally {
  std::int64_t starts = 0;
  std::int64_t sum = 0;
  std::int64_t ends = 0;
};

class BenchSubscriber : public ZELMatSubscriber<BenchMessage> {
 public:
  Tally tally;

 private:
  void StartMessageBroadcast() override;
  void ReceiveMessage(const BenchMessage& message) override;
  void EndMessageBroadcast() override;
};

class Observer {
 public:
  virtual ~Observer();
  virtual void Start() = 0;
  virtual void Receive(const BenchMessage& message) = 0;
  virtual void End() = 0;
};

class CountingObserver : public Observer {
 public:
  Tally tally;
  void Start() override;
  void Receive(const BenchMessage& message) override;
  void End() override;
};

}  // namespace zelmat::bench
