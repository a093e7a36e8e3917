// Frames, the frame topics and the dispatcher that connects them.
//
// Timing of one frame, in the order of the timer readings (each covers the
// time since the previous one):
//   opening: d      (BuildFrame, after OpenFrame is broadcast on both topics)
//            r_open (end of the constructor; left in the accurate buffer)
//   closing: d0     (start of the destructor: the frame's content)
//            d1     (DestroyFrame, after CloseFrameContent is broadcast)
//            r_close, taken twice: after DestroyFrame, and again when the
//            timer part is destroyed, which replaces the first one.
// The immediate topic reports d and d1; the accurate topic, one dispatcher
// call later, r_open + d and r_close + d1. With the timer's start these are
// the seven clock readings of a frame.
//
// Each thread has its own held-back event and readings buffer
// (ZELMatFrameThreadState), so the single-thread reasoning above holds per
// thread: a thread's dispatcher call releases the event its own previous
// call held back. The broadcasts of all threads are serialised by one lock,
// taken only while an ordinary subscriber listens; subscribers that receive
// concurrently are handed each thread's messages without it.
#include "ZELMatConcurrentFrameSubscriber.h"
#include "ZELMatCrashReport.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameAccurateTopic.h"
#include "ZELMatFrameImmediateTopic.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatFrameThreadRecord.h"
#include "ZELMatFrameThreadState.h"
#include "ZELMatInitPriority.h"
#include "ZELMatThreadNumber.h"
#include "ZELOmxAssert.h"

#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>

#define ZELMAT_FRAME_CHECK_AS(expression, text)                                                                 \
  do {                                                                                                          \
    if (!(expression)) ZELOmxAssertImpl(text, "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameTopics", __LINE__, 0); \
  } while (0)
#define ZELMAT_FRAME_CHECK(expression) ZELMAT_FRAME_CHECK_AS(expression, #expression)

using mat::clock::TimerDuration;

template class ZELMatACOTMDContractor<ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>;
template class ZELMatACOTMDContractee<ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>;
template class ZELMatTopic<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>;
template class ZELMatSubscriber<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>;

// Built before the trace streams; never destroyed.
ZELMatFrameMessageDispatcher::Singleton ZELMatFrameMessageDispatcher::singletonInstance ZELMAT_INIT_PRIORITY(
    ZELMAT_INIT_PRIORITY_DISPATCHER);

// --- threads ---------------------------------------------------------------

namespace {
thread_local bool threadStateEnded = false;  // trivially destroyed: readable to the thread's very end
thread_local ZELMatFrameThreadState* threadStateOfThisThread = nullptr;
// True while this thread holds the broadcast lock (a dispatcher call, or a
// change of subscribers).
thread_local bool holdsBroadcastLock = false;

// Every thread's state, for the grace periods. Never destroyed: threads may
// end after the static objects are gone.
struct ThreadStates {
  std::mutex mutex;
  ZELMatFrameThreadState* first = nullptr;
};
ThreadStates& threadStates() {
  static ThreadStates* const states = new ThreadStates;
  return *states;
}
}  // namespace

ZELMatFrameThreadState& ZELMatFrameThreadState::current() {
  thread_local ZELMatFrameThreadState state;
  return state;
}

bool ZELMatFrameThreadState::ended() { return threadStateEnded; }

ZELMatFrameThreadState* ZELMatFrameThreadState::currentIfAny() { return threadStateOfThisThread; }

ZELMatFrameThreadState::ZELMatFrameThreadState()
    : _releasesAtExit(std::this_thread::get_id() != ZELMatFrameMessageDispatcher::getInstance()._loaderThread),
      _record(&mat::frame::detail::ThreadRecord::acquire(mat::frame::threadNumber())) {
  mat::diagnostics::prepareThreadForCrashReport();
  ThreadStates& states = threadStates();
  const std::lock_guard<std::mutex> lock(states.mutex);
  _next = states.first;
  if (_next) _next->_previous = this;
  states.first = this;
  threadStateOfThisThread = this;
}

ZELMatFrameThreadState::~ZELMatFrameThreadState() {
  if (_releasesAtExit) ZELMatFrameMessageDispatcher::getInstance().releaseHeldBackEventAlone(*this, false);
  ZELMatConcurrentFrameSubscriber::threadEnds(*this);
  _record->release();
  {
    ThreadStates& states = threadStates();
    const std::lock_guard<std::mutex> lock(states.mutex);
    (_previous ? _previous->_next : states.first) = _next;
    if (_next) _next->_previous = _previous;
  }
  threadStateOfThisThread = nullptr;
  threadStateEnded = true;
}

void ZELMatFrameThreadState::waitForDeliveriesInProgress() {
  const ZELMatFrameThreadState* const self = currentIfAny();
  ThreadStates& states = threadStates();
  // Held while waiting: no state leaves the list meanwhile, and no delivery
  // waits for it.
  const std::lock_guard<std::mutex> lock(states.mutex);
  for (const ZELMatFrameThreadState* state = states.first; state; state = state->_next) {
    if (state == self) continue;
    const std::uint64_t seen = state->_deliveries.load(std::memory_order_seq_cst);
    if (seen % 2 == 0) continue;
    while (state->_deliveries.load(std::memory_order_acquire) == seen) std::this_thread::yield();
  }
}

const ZELMatSharedRef<ZELMatCodePointDescriptor>& ZELMatFrameThreadState::shareCodePoint(
    const ZELMatSharedRef<ZELMatCodePointDescriptor>& descriptor) {
  ZELMatCodePointDescriptor* const address = descriptor.get();
  SharedCodePoint& slot = _codePoints[(reinterpret_cast<std::uintptr_t>(address) / 64) % _codePoints.size()];
  // While a slot holds its descriptor, no other descriptor can take its address.
  if (slot.descriptor != address || !slot.share) {
    auto owner = std::make_shared<ZELMatSharedRef<ZELMatCodePointDescriptor>>(descriptor);
    slot.share.emplace(std::shared_ptr<ZELMatCodePointDescriptor>(std::move(owner), address));
    slot.descriptor = address;
  }
  return *slot.share;
}

namespace {

// A frame opened or closed inside a frame-topic subscriber's hook: the
// broadcast running on this thread cannot take the frame's messages.
[[noreturn]] void failInsideHook(const ZELMatCodePointDescriptor& place, const char* what, int line) {
  const std::string text = "a frame of code point " + place.getFunctionName() + " (" + place.getFileName() + ":" +
                           std::to_string(place.getLineNumber()) + ") was " + what +
                           " inside a frame-topic subscriber's hook, which is not supported";
  ZELOmxAssertImpl(text.c_str(), "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameTopics", line, 0);
}

}  // namespace

// --- frame -----------------------------------------------------------------

ZELMatFrame::ZELMatFrame(ZELMatCodePoint& codePoint) : ZELMatFrameTimerHandler() {
  ZELMatFrameThreadState& thread = ZELMatFrameThreadState::current();
  if (thread._inBroadcast) failInsideHook(*codePoint._descriptor, "opened", __LINE__);
  _thread = &thread;
  _timeAtCreation = mat::clock::WallTimePoint::now();
  _frameDescriptor.emplace(
      std::make_shared<ZELMatFrameDescriptor>(_timeAtCreation, thread.shareCodePoint(codePoint._descriptor)));
  // Listed for a crash report as being opened while it is built, and as
  // open once built, so a failed build leaves nothing.
  const auto opening =
      thread._record->opening((*_frameDescriptor)->getCodePointDescriptor().get(), _timeAtCreation.ticks());
  const std::uint64_t id = (*_frameDescriptor)->getId().value();
  // An outermost frame inside a task scope is linked; its subscribers ask
  // for the link while it is built.
  const bool linked = thread._openFrames.empty() && !thread._scopeLink.empty();
  if (linked) [[unlikely]] {
    thread._openingLink = thread._scopeLink;
    thread._openingFrame = id;
  }
  ZELMatFrameMessageDispatcher::getInstance().BuildFrame(*this);
  if (linked) [[unlikely]]
    thread._openingLink = ZELMatTaskLink();
  thread._openFrames.push_back({id, false});
  thread._record->push((*_frameDescriptor)->getCodePointDescriptor().get(), _timeAtCreation.ticks());
  updateTimerDurationBuffer();  // r_open: everything since d
}

// The descriptor is released after this body, then the timer part takes the
// last reading (r_close).
ZELMatFrame::~ZELMatFrame() {
  if (!_frameDescriptor) return;
  if (ZELMatFrameThreadState::ended()) {
    // Destroyed by thread-local storage after its thread's state: nobody is
    // left to publish to, and the buffer it would write is gone.
    _ptrAccurateTopicTimerDurationBuffer = nullptr;
    return;
  }
  const TimerDuration content = readTimer();
  ZELMatFrameThreadState& thread = ZELMatFrameThreadState::current();
  const ZELMatCodePointDescriptor& place = *(*_frameDescriptor)->getCodePointDescriptor();
  ZELMAT_FRAME_CHECK_AS(&thread == _thread, "a frame is closed on the thread that opened it");
  if (thread._inBroadcast) failInsideHook(place, "closed", __LINE__);
  {
    // Listed for a crash report as being closed until its closing is published.
    const auto closing = thread._record->closing();
    ZELMatFrameMessageDispatcher::getInstance().DestroyFrame(*this, content);
    if (!thread._openFrames.empty()) thread._openFrames.pop_back();
    thread._record->pop();
  }
  updateTimerDurationBuffer();
}

ZELMatFrameTimerHandler::~ZELMatFrameTimerHandler() { updateTimerDurationBuffer(); }

// --- topics ----------------------------------------------------------------

ZELMatFrameImmediateTopic::~ZELMatFrameImmediateTopic() = default;
ZELMatFrameAccurateTopic::~ZELMatFrameAccurateTopic() = default;

// The list stays allocated: a thread still publishing at the end of the
// process may read it.
ZELMatFrameTopicBase::~ZELMatFrameTopicBase() = default;

bool ZELMatFrameTopicBase::broadcastServesSomebody() const {
  return hasSerialisedSubscribers() || !_messageQueue.empty();
}

namespace {
// The subscriber's type as its class is spelt, for a message.
std::string typeNameOf(const std::type_info& type) {
  int status = 0;
  char* const name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : type.name();
  std::free(name);
  return text;
}
}  // namespace

void ZELMatFrameTopicBase::poolChangeBegins(
    const ZELMatACOTMDContractee<ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>* departing, bool destroyed) {
  ZELMatFrameMessageDispatcher& dispatcher = ZELMatFrameMessageDispatcher::getInstance();
  _changeLocked = false;
  // Not a change from a hook, nor one nested in another change.
  if (!holdsBroadcastLock) {
    std::mutex& mutex = dispatcher._broadcastMutex.mutex;
    if (destroyed && departing && !mutex.try_lock()) {
      // Another thread broadcasts now, to a subscriber whose derived part is
      // gone: its hooks may have run on what is left of it. Its type is the
      // one it had when it joined (what is left of it is its base).
      const auto type = _subscriberTypes.find(departing);
      const std::string name = type != _subscriberTypes.end()
                                   ? typeNameOf(*type->second)
                                   : typeNameOf(typeid(static_cast<const Subscriber&>(*departing)));
      const std::string text = "a frame-topic subscriber (" + name +
                               ") was destroyed while another thread published frames to it; leave the topic "
                               "(resignateContract()) before destroying a subscriber that other threads' frames reach";
      ZELOmxAssertImpl(text.c_str(), "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameTopics", __LINE__, 0);
      return;
    }
    if (!(destroyed && departing)) mutex.lock();
    holdsBroadcastLock = true;
    _changeLocked = true;
  }
  if (departing) _subscriberTypes.erase(departing);
}

void ZELMatFrameTopicBase::poolChangeEnds() {
  std::uint64_t serialised = 0;
  for (const Subscriber* subscriber : contract_pool)
    if (!subscriber->receivesConcurrently()) ++serialised;
  _serialised.store(serialised, std::memory_order_relaxed);
  if (!_changeLocked) return;
  _changeLocked = false;
  holdsBroadcastLock = false;
  ZELMatFrameMessageDispatcher::getInstance()._broadcastMutex.mutex.unlock();
}

void ZELMatFrameTopicBase::replaceConcurrent(std::unique_ptr<Concurrent> next) {
  if (next && next->subscribers.empty()) next.reset();
  const Concurrent* const previous = _concurrent.exchange(next.release(), std::memory_order_seq_cst);
  if (previous) _replaced.emplace_back(previous);
}

void ZELMatFrameTopicBase::notifyContracteeOnSignature(Subscriber& subscriber) {
  if (!subscriber.receivesConcurrently()) {
    _subscriberTypes[&subscriber] = &typeid(subscriber);
    return;
  }
  auto& concurrent = static_cast<ZELMatConcurrentFrameSubscriber&>(subscriber);
  concurrent._frameTopic = this;
  auto next = std::make_unique<Concurrent>();
  if (const Concurrent* current = _concurrent.load(std::memory_order_relaxed)) *next = *current;
  next->subscribers.push_back(&concurrent);
  replaceConcurrent(std::move(next));
}

void ZELMatFrameTopicBase::notifyContracteeOnResignation(Subscriber& subscriber) {
  if (!subscriber.receivesConcurrently()) return;
  auto& concurrent = static_cast<ZELMatConcurrentFrameSubscriber&>(subscriber);
  concurrent._frameTopic = nullptr;
  auto next = std::make_unique<Concurrent>();
  if (const Concurrent* current = _concurrent.load(std::memory_order_relaxed)) *next = *current;
  std::erase(next->subscribers, &concurrent);
  replaceConcurrent(std::move(next));
}

std::unique_lock<std::mutex> ZELMatFrameTopicBase::broadcastLockUnlessHeld() {
  if (holdsBroadcastLock) return {};
  return std::unique_lock<std::mutex>(ZELMatFrameMessageDispatcher::getInstance()._broadcastMutex.mutex);
}

std::uint64_t ZELMatFrameTopicBase::replacedCount() {
  const std::unique_lock<std::mutex> lock = broadcastLockUnlessHeld();
  return _freed + _replaced.size();
}

void ZELMatFrameTopicBase::freeReplaced(std::uint64_t count) {
  // A delivery of the calling thread may still walk one of them: they go
  // with a later call.
  const ZELMatFrameThreadState* const thread = ZELMatFrameThreadState::currentIfAny();
  if (thread && thread->_deliveries.load(std::memory_order_relaxed) % 2 != 0) return;
  const std::unique_lock<std::mutex> lock = broadcastLockUnlessHeld();
  while (_freed < count && !_replaced.empty()) {
    _replaced.pop_front();
    ++_freed;
  }
}

bool ZELMatFrameAccurateTopic::isReleasingOnRequest() const {
  const ZELMatFrameThreadState* const thread = ZELMatFrameThreadState::currentIfAny();
  return thread && thread->_releasingOnRequest;
}

void ZELMatFrameAccurateTopic::addToBuffer(ZELMatFrameThreadState& thread, ZELMatFrameEventType event,
                                           const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor) {
  std::vector<std::pair<ZELMatFrameEventType, ZELMatSharedRef<ZELMatFrameDescriptor>>>& _buffer = thread._buffer;
  ZELMAT_FRAME_CHECK(_buffer.empty());
  _buffer.emplace_back(event, descriptor);
}

std::optional<ZELMatFrameTopicMessage> ZELMatFrameAccurateTopic::flushBufferAndUpdateFrame(
    ZELMatFrameThreadState& thread, bool wanted) {
  std::vector<std::pair<ZELMatFrameEventType, ZELMatSharedRef<ZELMatFrameDescriptor>>>& _buffer = thread._buffer;
  if (_buffer.empty()) return std::nullopt;
  ZELMAT_FRAME_CHECK(_buffer.size() == 1);
  const ZELMatFrameEventType _eventInBuffer = _buffer.front().first;
  const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptorRef = _buffer.front().second;
  ZELMatFrameDescriptor& descriptor = *descriptorRef;
  switch (descriptor._lastOperationState) {
    case ZELMatFrameEventType::OpenFrame:
      ZELMAT_FRAME_CHECK(_eventInBuffer == ZELMatFrameEventType::OpenFrameContent);
      break;
    case ZELMatFrameEventType::CloseFrameContent:
      ZELMAT_FRAME_CHECK(_eventInBuffer == ZELMatFrameEventType::CloseFrame);
      break;
    default:
      ZELMAT_FRAME_CHECK(false);
  }
  const TimerDuration phase = thread._timerDurationBuffer + thread._dispatchTimerDuration;
  descriptor._lastOperationDuration += phase.elapsedTime;
  descriptor._lastOperationState = _eventInBuffer;
  std::optional<ZELMatFrameTopicMessage> message;
  if (wanted) message.emplace(_eventInBuffer, descriptorRef, phase, descriptor.getLastOperationTime());
  _buffer.clear();
  return message;
}

// --- dispatcher ------------------------------------------------------------

ZELMatFrameMessageDispatcher::ZELMatFrameMessageDispatcher() : _loaderThread(std::this_thread::get_id()) {}
ZELMatFrameMessageDispatcher::~ZELMatFrameMessageDispatcher() = default;

// Whether anybody listens is read without the lock: a thread that reads
// "nobody" has nobody to broadcast to, and a subscriber that joins meanwhile
// gets the thread's frames from its next call on.
ZELMatFrameMessageDispatcher::Serialised::Serialised(ZELMatFrameMessageDispatcher& dispatcher) {
  if (dispatcher._immediateTopic.hasSerialisedSubscribers() || dispatcher._accurateTopic.hasSerialisedSubscribers()) {
    _lock = std::unique_lock<std::mutex>(dispatcher._broadcastMutex.mutex);
    holdsBroadcastLock = true;
  }
}

ZELMatFrameMessageDispatcher::Serialised::~Serialised() {
  if (_lock.owns_lock()) holdsBroadcastLock = false;
}

ZELMatFrameMessageDispatcher::Delivery::Delivery(ZELMatFrameMessageDispatcher& dispatcher,
                                                 ZELMatFrameThreadState& thread) {
  // Nothing marked, nothing shared written, while nobody receives concurrently.
  if (!dispatcher._immediateTopic.hasConcurrentSubscribers() && !dispatcher._accurateTopic.hasConcurrentSubscribers())
    return;
  thread.beginDelivery();
  _thread = &thread;
}

ZELMatFrameMessageDispatcher::Delivery::~Delivery() {
  if (_thread) _thread->endDelivery();
}

namespace {
// Marks `thread` as inside a broadcast until the end of the scope, however
// it ends: a hook may throw.
class InBroadcast {
 public:
  explicit InBroadcast(bool& flag) : _flag(flag), _before(flag) { _flag = true; }
  ~InBroadcast() { _flag = _before; }
  InBroadcast(const InBroadcast&) = delete;
  InBroadcast& operator=(const InBroadcast&) = delete;

 private:
  bool& _flag;
  bool _before;
};
}  // namespace

// Asked for every message of a frame, so kept inline: with nobody
// subscribed it costs two tests.
inline bool ZELMatFrameMessageDispatcher::wantsMessage(const Serialised& serialised, const Delivery& delivery,
                                                       const ZELMatFrameTopicBase& topic) {
  return (serialised.publishes() && topic.broadcastServesSomebody()) || delivery.of(topic) != nullptr;
}

void ZELMatFrameMessageDispatcher::publishMessage(ZELMatFrameThreadState& thread, const Serialised& serialised,
                                                  const Delivery& delivery, ZELMatFrameTopicBase& topic,
                                                  const ZELMatFrameTopicMessage& message, bool endOfRun) {
  const InBroadcast inBroadcast(thread._inBroadcast);
  if (serialised.publishes() && topic.broadcastServesSomebody()) {
    (void)topic.emplaceMessage(message);
    (void)topic.broadcast();
  }
  if (const ZELMatFrameTopicBase::Concurrent* concurrent = delivery.of(topic)) {
    for (ZELMatConcurrentFrameSubscriber* subscriber : concurrent->subscribers) subscriber->deliver(message, thread);
    if (endOfRun)
      for (ZELMatConcurrentFrameSubscriber* subscriber : concurrent->subscribers) subscriber->deliverEndOfRun();
  }
}

// A topic that nobody is served by is skipped whole: a frame that nobody
// watches costs little more than its timer readings. Inline, so that the
// test is all such a frame pays; the message is built out of line.
template <class... Arguments>
[[gnu::always_inline]] inline void ZELMatFrameMessageDispatcher::publish(ZELMatFrameThreadState& thread,
                                                                         const Serialised& serialised,
                                                                         const Delivery& delivery,
                                                                         ZELMatFrameTopicBase& topic,
                                                                         Arguments&&... arguments) {
  if (!wantsMessage(serialised, delivery, topic)) [[likely]]
    return;
  publishNew(thread, serialised, delivery, topic, std::forward<Arguments>(arguments)...);
}

template <class... Arguments>
[[gnu::noinline]] void ZELMatFrameMessageDispatcher::publishNew(ZELMatFrameThreadState& thread,
                                                                const Serialised& serialised, const Delivery& delivery,
                                                                ZELMatFrameTopicBase& topic, Arguments&&... arguments) {
  const ZELMatFrameTopicMessage message(std::forward<Arguments>(arguments)...);
  publishMessage(thread, serialised, delivery, topic, message, false);
}

// Inline, so that a frame nobody watches only records its held-back event.
[[gnu::always_inline]] inline void ZELMatFrameMessageDispatcher::releaseHeldBackEvent(ZELMatFrameThreadState& thread,
                                                                                      const Serialised& serialised,
                                                                                      const Delivery& delivery) {
  if (!serialised.publishes() && !delivery.active()) [[likely]] {
    (void)ZELMatFrameAccurateTopic::flushBufferAndUpdateFrame(thread, false);
    return;
  }
  publishHeldBackEvent(thread, serialised, delivery);
}

void ZELMatFrameMessageDispatcher::publishHeldBackEvent(ZELMatFrameThreadState& thread, const Serialised& serialised,
                                                        const Delivery& delivery) {
  const std::optional<ZELMatFrameTopicMessage> message =
      ZELMatFrameAccurateTopic::flushBufferAndUpdateFrame(thread, wantsMessage(serialised, delivery, _accurateTopic));
  if (message) {
    publishMessage(thread, serialised, delivery, _accurateTopic, *message, false);
  } else if (serialised.publishes() && _accurateTopic.broadcastServesSomebody()) {
    // Every frame call broadcasts on the accurate topic, a batch of nothing
    // when nothing was held back.
    const InBroadcast inBroadcast(thread._inBroadcast);
    (void)_accurateTopic.broadcast();
  }
}

void ZELMatFrameMessageDispatcher::releaseHeldBackEventAlone(ZELMatFrameThreadState& thread, bool onRequest) {
  if (thread._inBroadcast || thread._buffer.empty()) return;
  const Serialised serialised(*this);
  const Delivery delivery(*this, thread);
  const std::optional<ZELMatFrameTopicMessage> message =
      ZELMatFrameAccurateTopic::flushBufferAndUpdateFrame(thread, wantsMessage(serialised, delivery, _accurateTopic));
  if (!message) return;
  // Cleared however the delivery ends.
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{thread._releasingOnRequest};
  thread._releasingOnRequest = onRequest;
  publishMessage(thread, serialised, delivery, _accurateTopic, *message, onRequest);
}

namespace {
// A timer reading kept field by field: its two halves were stored one by
// one an instant before, and a copy of the whole would wait for both.
[[gnu::always_inline]] inline void keepReading(TimerDuration& kept, const TimerDuration& reading) {
  kept.elapsedTime = reading.elapsedTime;
  kept.cpuTime = reading.cpuTime;
}
}  // namespace

void ZELMatFrameMessageDispatcher::BuildFrame(ZELMatFrame& frame) {
  const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor = *frame._frameDescriptor;
  ZELMatFrameThreadState& thread = *frame._thread;
  const Serialised serialised(*this);
  const Delivery delivery(*this, thread);

  releaseHeldBackEvent(thread, serialised, delivery);

  ZELMAT_FRAME_CHECK_AS(descriptor->_lastOperationState == ZELMatFrameEventType::OpenFrame,
                        "frame._frameDescriptor->_lastOperationState == ZELMatFrameEventType::OpenFrame");
  ZELMAT_FRAME_CHECK_AS(thread._buffer.empty(), "_accurateTopic._buffer.empty()");

  const mat::clock::WallTimePoint& creation = descriptor->getTimeAtCreation();
  publish(thread, serialised, delivery, _immediateTopic, ZELMatFrameEventType::OpenFrame, descriptor, TimerDuration(),
          creation);
  publish(thread, serialised, delivery, _accurateTopic, ZELMatFrameEventType::OpenFrame, descriptor, TimerDuration(),
          creation);

  const TimerDuration opening = frame.readTimer();
  keepReading(thread._dispatchTimerDuration, opening);
  publish(thread, serialised, delivery, _immediateTopic, ZELMatFrameEventType::OpenFrameContent, descriptor, opening,
          creation + opening);

  frame._ptrAccurateTopicTimerDurationBuffer = &thread._timerDurationBuffer;
  ZELMatFrameAccurateTopic::addToBuffer(thread, ZELMatFrameEventType::OpenFrameContent, descriptor);
}

void ZELMatFrameMessageDispatcher::DestroyFrame(ZELMatFrame& frame, const TimerDuration& contentDuration) {
  const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor = *frame._frameDescriptor;
  ZELMatFrameThreadState& thread = *frame._thread;
  const Serialised serialised(*this);
  const Delivery delivery(*this, thread);

  releaseHeldBackEvent(thread, serialised, delivery);

  ZELMAT_FRAME_CHECK_AS(descriptor->_lastOperationState == ZELMatFrameEventType::OpenFrameContent,
                        "frame._frameDescriptor->_lastOperationState == ZELMatFrameEventType::OpenFrameContent");
  ZELMAT_FRAME_CHECK_AS(thread._buffer.empty(), "_accurateTopic._buffer.empty()");

  // The content's end builds on the accurate opening recorded by the flush.
  descriptor->_lastOperationDuration += contentDuration.elapsedTime;
  descriptor->_lastOperationState = ZELMatFrameEventType::CloseFrameContent;
  const mat::clock::WallTimePoint contentEnd = descriptor->getLastOperationTime();

  publish(thread, serialised, delivery, _immediateTopic, ZELMatFrameEventType::CloseFrameContent, descriptor,
          contentDuration, contentEnd);
  publish(thread, serialised, delivery, _accurateTopic, ZELMatFrameEventType::CloseFrameContent, descriptor,
          contentDuration, contentEnd);

  const TimerDuration closing = frame.readTimer();
  keepReading(thread._dispatchTimerDuration, closing);
  publish(thread, serialised, delivery, _immediateTopic, ZELMatFrameEventType::CloseFrame, descriptor, closing,
          contentEnd + closing);

  ZELMAT_FRAME_CHECK(frame._ptrAccurateTopicTimerDurationBuffer);
  ZELMatFrameAccurateTopic::addToBuffer(thread, ZELMatFrameEventType::CloseFrame, descriptor);
}

namespace mat::frame {
ZELMatFrameAccurateTopic& getAccurateTopic() { return ZELMatFrameMessageDispatcher::getInstance().getAccurateTopic(); }
ZELMatFrameImmediateTopic& getImmediateTopic() {
  return ZELMatFrameMessageDispatcher::getInstance().getImmediateTopic();
}
void releaseHeldBackEvent() {
  ZELMatFrameMessageDispatcher::getInstance().releaseHeldBackEventAlone(ZELMatFrameThreadState::current(), true);
}
}  // namespace mat::frame
