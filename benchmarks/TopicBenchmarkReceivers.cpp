// Out-of-line receivers of the topic benchmarks (see the header).
#include "TopicBenchmarkReceivers.h"

namespace zelmat::bench {

void BenchSubscriber::StartMessageBroadcast() { ++tally.starts; }
void BenchSubscriber::ReceiveMessage(const BenchMessage& message) { tally.sum += message.value; }
void BenchSubscriber::EndMessageBroadcast() { ++tally.ends; }

Observer::~Observer() = default;

void CountingObserver::Start() { ++tally.starts; }
void CountingObserver::Receive(const BenchMessage& message) { tally.sum += message.value; }
void CountingObserver::End() { ++tally.ends; }

}  // namespace zelmat::bench
