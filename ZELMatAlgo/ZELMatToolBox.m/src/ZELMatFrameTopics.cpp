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
// taken only while somebody is subscribed.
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
#include <memory>
#include <string>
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

// Built before the trace streams and destroyed after them.
ZELMatFrameMessageDispatcher ZELMatFrameMessageDispatcher::singletonInstance ZELMAT_INIT_PRIORITY(
    ZELMAT_INIT_PRIORITY_DISPATCHER);

// --- threads ---------------------------------------------------------------

namespace {
thread_local bool threadStateEnded = false;  // trivially destroyed: readable to the thread's very end
}

ZELMatFrameThreadState& ZELMatFrameThreadState::current() {
  thread_local ZELMatFrameThreadState state;
  return state;
}

bool ZELMatFrameThreadState::ended() { return threadStateEnded; }

ZELMatFrameThreadState::ZELMatFrameThreadState()
    : _releasesAtExit(std::this_thread::get_id() != ZELMatFrameMessageDispatcher::getInstance()._loaderThread),
      _record(&mat::frame::detail::ThreadRecord::acquire(mat::frame::threadNumber())) {
  mat::diagnostics::prepareThreadForCrashReport();
}

ZELMatFrameThreadState::~ZELMatFrameThreadState() {
  if (_releasesAtExit) ZELMatFrameMessageDispatcher::getInstance().releaseHeldBackEventAlone(*this, false);
  _record->release();
  threadStateEnded = true;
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
  ZELMatFrameMessageDispatcher::getInstance().BuildFrame(*this);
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
    thread._record->pop();
  }
  updateTimerDurationBuffer();
}

ZELMatFrameTimerHandler::~ZELMatFrameTimerHandler() { updateTimerDurationBuffer(); }

// --- topics ----------------------------------------------------------------

ZELMatFrameImmediateTopic::~ZELMatFrameImmediateTopic() = default;
ZELMatFrameAccurateTopic::~ZELMatFrameAccurateTopic() = default;

void ZELMatFrameAccurateTopic::addToBuffer(ZELMatFrameThreadState& thread, ZELMatFrameEventType event,
                                           const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor) {
  std::vector<std::pair<ZELMatFrameEventType, ZELMatSharedRef<ZELMatFrameDescriptor>>>& _buffer = thread._buffer;
  ZELMAT_FRAME_CHECK(_buffer.empty());
  _buffer.emplace_back(event, descriptor);
}

void ZELMatFrameAccurateTopic::flushBufferAndUpdateFrame(ZELMatFrameThreadState& thread, bool queue) {
  std::vector<std::pair<ZELMatFrameEventType, ZELMatSharedRef<ZELMatFrameDescriptor>>>& _buffer = thread._buffer;
  if (_buffer.empty()) return;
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
  // The caller broadcasts next: with nobody to serve the message would only
  // be dropped again.
  if (queue && broadcastHasEffect())
    (void)emplaceMessage(_eventInBuffer, descriptorRef, phase, descriptor.getLastOperationTime());
  _buffer.clear();
}

// --- dispatcher ------------------------------------------------------------

ZELMatFrameMessageDispatcher::ZELMatFrameMessageDispatcher() : _loaderThread(std::this_thread::get_id()) {}
ZELMatFrameMessageDispatcher::~ZELMatFrameMessageDispatcher() = default;

// Whether anybody listens is read without the lock: subscriptions change
// while no other thread is in a dispatcher call (see the header), so what a
// thread reads here is what it would read under the lock.
ZELMatFrameMessageDispatcher::Serialised::Serialised(ZELMatFrameMessageDispatcher& dispatcher) {
  if (dispatcher._immediateTopic.numberOfContractees() != 0 || dispatcher._accurateTopic.numberOfContractees() != 0)
    _lock = std::unique_lock<std::mutex>(dispatcher._broadcastMutex.mutex);
}

template <class Topic>
void ZELMatFrameMessageDispatcher::broadcastOn(ZELMatFrameThreadState& thread, Topic& topic) {
  // Restored however the broadcast ends: a hook may throw.
  struct InBroadcast {
    bool& flag;
    bool before;
    ~InBroadcast() { flag = before; }
  } inBroadcast{thread._inBroadcast, thread._inBroadcast};
  thread._inBroadcast = true;
  (void)topic.broadcast();
}

// Emplacing and broadcasting at once, a topic without subscribers and
// without queued messages ends exactly as it started, so the pair is skipped:
// a frame that nobody watches costs little more than its timer readings.
template <class Topic, class... Arguments>
void ZELMatFrameMessageDispatcher::publish(ZELMatFrameThreadState& thread, const Serialised& serialised, Topic& topic,
                                           Arguments&&... arguments) {
  if (!serialised.publishes() || !topic.broadcastHasEffect()) return;
  (void)topic.emplaceMessage(std::forward<Arguments>(arguments)...);
  broadcastOn(thread, topic);
}

void ZELMatFrameMessageDispatcher::releaseHeldBackEvent(ZELMatFrameThreadState& thread, const Serialised& serialised) {
  _accurateTopic.flushBufferAndUpdateFrame(thread, serialised.publishes());
  if (serialised.publishes() && _accurateTopic.broadcastHasEffect()) broadcastOn(thread, _accurateTopic);
}

void ZELMatFrameMessageDispatcher::releaseHeldBackEventAlone(ZELMatFrameThreadState& thread, bool onRequest) {
  if (thread._inBroadcast || thread._buffer.empty()) return;
  const Serialised serialised(*this);
  _accurateTopic.flushBufferAndUpdateFrame(thread, serialised.publishes());
  if (!serialised.publishes() || !_accurateTopic.broadcastHasEffect()) return;
  // Cleared however the broadcast ends.
  struct Release {
    ZELMatFrameAccurateTopic& topic;
    ~Release() { topic._releasingOnRequest = false; }
  } release{_accurateTopic};
  _accurateTopic._releasingOnRequest = onRequest;
  broadcastOn(thread, _accurateTopic);
}

void ZELMatFrameMessageDispatcher::BuildFrame(ZELMatFrame& frame) {
  const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor = *frame._frameDescriptor;
  ZELMatFrameThreadState& thread = *frame._thread;
  const Serialised serialised(*this);

  releaseHeldBackEvent(thread, serialised);

  ZELMAT_FRAME_CHECK_AS(descriptor->_lastOperationState == ZELMatFrameEventType::OpenFrame,
                        "frame._frameDescriptor->_lastOperationState == ZELMatFrameEventType::OpenFrame");
  ZELMAT_FRAME_CHECK_AS(thread._buffer.empty(), "_accurateTopic._buffer.empty()");

  const mat::clock::WallTimePoint& creation = descriptor->getTimeAtCreation();
  publish(thread, serialised, _immediateTopic, ZELMatFrameEventType::OpenFrame, descriptor, TimerDuration(), creation);
  publish(thread, serialised, _accurateTopic, ZELMatFrameEventType::OpenFrame, descriptor, TimerDuration(), creation);

  const TimerDuration opening = frame.readTimer();
  thread._dispatchTimerDuration = opening;
  publish(thread, serialised, _immediateTopic, ZELMatFrameEventType::OpenFrameContent, descriptor, opening,
          creation + opening);

  frame._ptrAccurateTopicTimerDurationBuffer = &thread._timerDurationBuffer;
  ZELMatFrameAccurateTopic::addToBuffer(thread, ZELMatFrameEventType::OpenFrameContent, descriptor);
}

void ZELMatFrameMessageDispatcher::DestroyFrame(ZELMatFrame& frame, const TimerDuration& contentDuration) {
  const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor = *frame._frameDescriptor;
  ZELMatFrameThreadState& thread = *frame._thread;
  const Serialised serialised(*this);

  releaseHeldBackEvent(thread, serialised);

  ZELMAT_FRAME_CHECK_AS(descriptor->_lastOperationState == ZELMatFrameEventType::OpenFrameContent,
                        "frame._frameDescriptor->_lastOperationState == ZELMatFrameEventType::OpenFrameContent");
  ZELMAT_FRAME_CHECK_AS(thread._buffer.empty(), "_accurateTopic._buffer.empty()");

  // The content's end builds on the accurate opening recorded by the flush.
  descriptor->_lastOperationDuration += contentDuration.elapsedTime;
  descriptor->_lastOperationState = ZELMatFrameEventType::CloseFrameContent;
  const mat::clock::WallTimePoint contentEnd = descriptor->getLastOperationTime();

  publish(thread, serialised, _immediateTopic, ZELMatFrameEventType::CloseFrameContent, descriptor, contentDuration,
          contentEnd);
  publish(thread, serialised, _accurateTopic, ZELMatFrameEventType::CloseFrameContent, descriptor, contentDuration,
          contentEnd);

  const TimerDuration closing = frame.readTimer();
  thread._dispatchTimerDuration = closing;
  publish(thread, serialised, _immediateTopic, ZELMatFrameEventType::CloseFrame, descriptor, closing,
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
