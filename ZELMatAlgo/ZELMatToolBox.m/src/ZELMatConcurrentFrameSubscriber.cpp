// The parts of concurrent frame subscribers: made on a thread's first
// message, found through the thread's own list, handed back when the thread
// ends or the subscriber stops receiving.
#include "ZELMatConcurrentFrameSubscriber.h"

#include <thread>
#include <utility>

#include "ZELMatFrameThreadState.h"
#include "ZELMatFrameTopicBase.h"
#include "ZELMatThreadNumber.h"

namespace {
std::atomic<std::uint64_t> nextIdentity{1};
}

void ZELMatConcurrentFrameSubscriber::ThreadPart::lock() {
  while (!tryLock()) {
    while (_locked.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

std::mutex& ZELMatConcurrentFrameSubscriber::partsMutex() {
  // Never destroyed: threads may end after the static objects are gone.
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

ZELMatConcurrentFrameSubscriber::ZELMatConcurrentFrameSubscriber()
    : _identity(nextIdentity.fetch_add(1, std::memory_order_relaxed)) {}

ZELMatConcurrentFrameSubscriber::~ZELMatConcurrentFrameSubscriber() { (void)stopReceiving(); }

std::vector<std::shared_ptr<ZELMatConcurrentFrameSubscriber::ThreadPart>>
ZELMatConcurrentFrameSubscriber::stopReceiving() {
  std::vector<std::shared_ptr<ThreadPart>> parts;
  if (_stopped.exchange(true)) return parts;
  ZELMatFrameTopicBase* const topic = _frameTopic;
  (void)resignateContract();
  const std::uint64_t replaced = topic ? topic->replacedCount() : 0;
  // Whoever read the list this subscriber was in has finished with it.
  ZELMatFrameThreadState::waitForDeliveriesInProgress();
  if (topic) topic->freeReplaced(replaced);
  const std::lock_guard<std::mutex> lock(partsMutex());
  parts.reserve(_parts.size());
  for (auto& [thread, part] : _parts) {
    part->_owner.store(nullptr, std::memory_order_relaxed);
    parts.push_back(std::move(part));
  }
  _parts.clear();
  return parts;
}

std::size_t ZELMatConcurrentFrameSubscriber::threadsHeld() const {
  const std::lock_guard<std::mutex> lock(partsMutex());
  return _parts.size();
}

void ZELMatConcurrentFrameSubscriber::adoptThreadPart(std::shared_ptr<ThreadPart> part) {
  const std::lock_guard<std::mutex> lock(partsMutex());
  part->_owner.store(this, std::memory_order_relaxed);
  _parts.try_emplace(part->thread(), std::move(part));
}

ZELMatConcurrentFrameSubscriber::ThreadPart* ZELMatConcurrentFrameSubscriber::threadPart() {
  if (stoppedReceiving()) return nullptr;
  // The state is there for as long as the thread can publish; only a thread
  // that has not built it yet, or whose state has ended, asks further.
  ZELMatFrameThreadState* known = ZELMatFrameThreadState::currentIfAny();
  if (!known) [[unlikely]] {
    if (ZELMatFrameThreadState::ended()) return nullptr;
    known = &ZELMatFrameThreadState::current();
  }
  return partOn(*known);
}

void ZELMatConcurrentFrameSubscriber::receiveOn(ThreadPart& /*part*/, const ZELMatFrameTopicMessage& message) {
  ReceiveMessage(message);
}

ZELMatConcurrentFrameSubscriber::ThreadPart* ZELMatConcurrentFrameSubscriber::attach(ZELMatFrameThreadState& thread) {
  const std::lock_guard<std::mutex> lock(partsMutex());
  if (stoppedReceiving()) return nullptr;
  // Parts of subscribers that have stopped go now.
  std::erase_if(thread._attachments, [](const ZELMatFrameThreadState::Attachment& attachment) {
    return attachment.part->_owner.load(std::memory_order_relaxed) == nullptr;
  });
  const std::uint64_t number = mat::frame::threadNumber();
  std::shared_ptr<ThreadPart>& part = _parts[number];
  if (!part) part = makeThreadPart(number);
  part->_owner.store(this, std::memory_order_relaxed);
  thread._attachments.push_back({_identity, part});
  return part.get();
}

void ZELMatConcurrentFrameSubscriber::threadEnds(ZELMatFrameThreadState& thread) {
  if (thread._attachments.empty()) return;
  const std::lock_guard<std::mutex> lock(partsMutex());
  for (ZELMatFrameThreadState::Attachment& attachment : thread._attachments) {
    ThreadPart& part = *attachment.part;
    ZELMatConcurrentFrameSubscriber* const owner = part._owner.load(std::memory_order_relaxed);
    if (!owner) continue;
    {
      const std::lock_guard<ThreadPart> locked(part);
      owner->threadEnded(part);
    }
    part._owner.store(nullptr, std::memory_order_relaxed);
    owner->_parts.erase(part.thread());
  }
  thread._attachments.clear();
}
