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
// A frame that is not admitted (another thread's frames are open) takes none
// of these readings, draws no identifier and touches no shared state but the
// dispatcher's atomic turn.
#include "ZELMatFrame.h"
#include "ZELMatFrameAccurateTopic.h"
#include "ZELMatFrameImmediateTopic.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatInitPriority.h"
#include "ZELMatThreadNumber.h"
#include "ZELOmxAssert.h"

#include <iostream>
#include <memory>
#include <string>
#include <utility>

#define ZELMAT_FRAME_CHECK_AS(expression, text)                                                              \
  do {                                                                                                        \
    if (!(expression)) ZELOmxAssertImpl(text, "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameTopics", __LINE__, 0); \
  } while (0)
#define ZELMAT_FRAME_CHECK(expression) ZELMAT_FRAME_CHECK_AS(expression, #expression)

using mat::clock::TimerDuration;

template class ZELMatACOTMDContractor<ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>;
template class ZELMatACOTMDContractee<ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>;
template class ZELMatTopic<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>;
template class ZELMatSubscriber<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>;

// Built before the trace streams and destroyed after them.
ZELMatFrameMessageDispatcher ZELMatFrameMessageDispatcher::singletonInstance
    ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_DISPATCHER);

// --- frame -----------------------------------------------------------------

ZELMatFrame::ZELMatFrame(ZELMatCodePoint& codePoint) : ZELMatFrameTimerHandler() {
  ZELMatFrameMessageDispatcher& dispatcher = ZELMatFrameMessageDispatcher::getInstance();
  if (!dispatcher.admitFrame(*this, codePoint)) return;
  _timeAtCreation = mat::clock::WallTimePoint::now();
  _frameDescriptor.emplace(std::make_shared<ZELMatFrameDescriptor>(_timeAtCreation, codePoint.getDescriptor()));
  dispatcher.BuildFrame(*this);
  updateTimerDurationBuffer();  // r_open: everything since d
}

// The descriptor is released after this body, then the timer part takes the
// last reading (r_close) and gives the dispatcher's turn back.
ZELMatFrame::~ZELMatFrame() {
  if (!_frameDescriptor) return;
  const TimerDuration content = readTimer();
  ZELMatFrameMessageDispatcher::getInstance().DestroyFrame(*this, content);
  updateTimerDurationBuffer();
}

ZELMatFrameTimerHandler::~ZELMatFrameTimerHandler() {
  updateTimerDurationBuffer();
  if (_holdsDispatcherTurn) ZELMatFrameMessageDispatcher::getInstance().leaveFrame();
}

// --- topics ----------------------------------------------------------------

ZELMatFrameImmediateTopic::~ZELMatFrameImmediateTopic() = default;
ZELMatFrameAccurateTopic::~ZELMatFrameAccurateTopic() = default;

void ZELMatFrameAccurateTopic::addToBuffer(ZELMatFrameEventType event,
                                           const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor) {
  ZELMAT_FRAME_CHECK(_buffer.empty());
  _buffer.emplace_back(event, descriptor);
}

void ZELMatFrameAccurateTopic::flushBufferAndUpdateFrame() {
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
  const TimerDuration phase = _timerDurationBuffer + _dispatchTimerDuration;
  descriptor._lastOperationDuration += phase.elapsedTime;
  descriptor._lastOperationState = _eventInBuffer;
  // The caller broadcasts next: with nobody to serve the message would only
  // be dropped again.
  if (broadcastHasEffect())
    (void)emplaceMessage(_eventInBuffer, descriptorRef, phase, descriptor.getLastOperationTime());
  _buffer.clear();
}

// --- dispatcher ------------------------------------------------------------

ZELMatFrameMessageDispatcher::ZELMatFrameMessageDispatcher() = default;
ZELMatFrameMessageDispatcher::~ZELMatFrameMessageDispatcher() = default;

// Emplacing and broadcasting at once, a topic without subscribers and
// without queued messages ends exactly as it started, so the pair is skipped:
// a frame that nobody watches costs little more than its timer readings.
template <class Topic, class... Arguments>
void ZELMatFrameMessageDispatcher::publish(Topic& topic, Arguments&&... arguments) {
  if (!topic.broadcastHasEffect()) return;
  (void)topic.emplaceMessage(std::forward<Arguments>(arguments)...);
  (void)topic.broadcast();
}

bool ZELMatFrameMessageDispatcher::admitFrame(ZELMatFrameTimerHandler& frame, const ZELMatCodePoint& codePoint) {
  if (!_turn.take(mat::frame::threadNumber())) {
    if (_turn.firstRefusal()) {
      const ZELMatSharedRef<ZELMatCodePointDescriptor> place = codePoint.getDescriptor();
      std::string line = "ZELMatFrame: the frame of " + place->getFunctionName() + " (" + place->getFileName() +
                         ":" + std::to_string(place->getLineNumber()) +
                         ") is not published: frames of another thread are open. Frames opened while another "
                         "thread's frames are open are not reported; this is said once.\n";
      std::cerr << line << std::flush;
    }
    return false;
  }
  ++_turn.openFrames;
  frame._holdsDispatcherTurn = true;
  return true;
}

void ZELMatFrameMessageDispatcher::leaveFrame() {
  if (--_turn.openFrames == 0) _turn.giveBack();
}

void ZELMatFrameMessageDispatcher::releaseHeldBackEvent() {
  _accurateTopic.flushBufferAndUpdateFrame();
  if (_accurateTopic.broadcastHasEffect()) (void)_accurateTopic.broadcast();
}

void ZELMatFrameMessageDispatcher::releaseHeldBackEventOnRequest() {
  if (!_turn.take(mat::frame::threadNumber())) return;  // another thread's frames are open
  // Outside the caller's own frames the turn is taken for the release only,
  // so that no other thread opens a frame meanwhile; it goes back at the end,
  // whatever a subscriber's hook does.
  struct Release {
    ZELMatFrameMessageDispatcher& dispatcher;
    bool borrowed;
    ~Release() {
      dispatcher._accurateTopic._releasingOnRequest = false;
      if (borrowed) dispatcher._turn.giveBack();
    }
  } release{*this, _turn.openFrames == 0};
  if (_accurateTopic._buffer.empty()) return;
  _accurateTopic.flushBufferAndUpdateFrame();
  if (!_accurateTopic.broadcastHasEffect()) return;
  _accurateTopic._releasingOnRequest = true;
  (void)_accurateTopic.broadcast();
}

void ZELMatFrameMessageDispatcher::BuildFrame(ZELMatFrame& frame) {
  const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor = *frame._frameDescriptor;

  releaseHeldBackEvent();

  ZELMAT_FRAME_CHECK_AS(descriptor->_lastOperationState == ZELMatFrameEventType::OpenFrame,
                        "frame._frameDescriptor->_lastOperationState == ZELMatFrameEventType::OpenFrame");
  ZELMAT_FRAME_CHECK(_accurateTopic._buffer.empty());

  const mat::clock::WallTimePoint& creation = descriptor->getTimeAtCreation();
  publish(_immediateTopic, ZELMatFrameEventType::OpenFrame, descriptor, TimerDuration(), creation);
  publish(_accurateTopic, ZELMatFrameEventType::OpenFrame, descriptor, TimerDuration(), creation);

  const TimerDuration opening = frame.readTimer();
  _accurateTopic._dispatchTimerDuration = opening;
  publish(_immediateTopic, ZELMatFrameEventType::OpenFrameContent, descriptor, opening, creation + opening);

  frame._ptrAccurateTopicTimerDurationBuffer = &_accurateTopic._timerDurationBuffer;
  _accurateTopic.addToBuffer(ZELMatFrameEventType::OpenFrameContent, descriptor);
}

void ZELMatFrameMessageDispatcher::DestroyFrame(ZELMatFrame& frame, const TimerDuration& contentDuration) {
  const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor = *frame._frameDescriptor;

  releaseHeldBackEvent();

  ZELMAT_FRAME_CHECK_AS(descriptor->_lastOperationState == ZELMatFrameEventType::OpenFrameContent,
                        "frame._frameDescriptor->_lastOperationState == ZELMatFrameEventType::OpenFrameContent");
  ZELMAT_FRAME_CHECK(_accurateTopic._buffer.empty());

  // The content's end builds on the accurate opening recorded by the flush.
  descriptor->_lastOperationDuration += contentDuration.elapsedTime;
  descriptor->_lastOperationState = ZELMatFrameEventType::CloseFrameContent;
  const mat::clock::WallTimePoint contentEnd = descriptor->getLastOperationTime();

  publish(_immediateTopic, ZELMatFrameEventType::CloseFrameContent, descriptor, contentDuration, contentEnd);
  publish(_accurateTopic, ZELMatFrameEventType::CloseFrameContent, descriptor, contentDuration, contentEnd);

  const TimerDuration closing = frame.readTimer();
  _accurateTopic._dispatchTimerDuration = closing;
  publish(_immediateTopic, ZELMatFrameEventType::CloseFrame, descriptor, closing, contentEnd + closing);

  ZELMAT_FRAME_CHECK(frame._ptrAccurateTopicTimerDurationBuffer);
  _accurateTopic.addToBuffer(ZELMatFrameEventType::CloseFrame, descriptor);
}

namespace mat::frame {
ZELMatFrameAccurateTopic& getAccurateTopic() { return ZELMatFrameMessageDispatcher::getInstance().getAccurateTopic(); }
ZELMatFrameImmediateTopic& getImmediateTopic() {
  return ZELMatFrameMessageDispatcher::getInstance().getImmediateTopic();
}
void releaseHeldBackEvent() { ZELMatFrameMessageDispatcher::getInstance().releaseHeldBackEventOnRequest(); }
}  // namespace mat::frame
