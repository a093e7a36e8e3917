// ZELMatPerformanceTracker: a subscriber of a frame topic that turns every
// frame it sees into a performance report.
//
// Subscribe it to one of the two frame topics while none of that topic's
// frames is open; from then on, for every frame, it writes JSON records (the
// code point the first time it appears, the frame's place in the hierarchy,
// the frame, and on closing its statistic) to its stream, and a readable
// report of each closed frame to standard output:
//
//   ZELMatPerformanceTracker tracker;                   // JSON records on std::cout too
//   tracker.subscribeTo(mat::frame::getAccurateTopic());
//   {
//     ZELMatFrame frame(applyCodePoint);               // OpenFrame: records written
//     apply();
//   }                                                   // closed; on the accurate topic
//                                                       // reported at the next frame
//
// Standard output gets, per closed frame, "Recurrence depth: N" (how many
// frames of the same code point stay open around it) and the statistic's
// readable text, or "ERROR" when the frame's messages did not make a whole
// frame. Call numbers count the frames of each code point from 1 and never
// restart; a frame's mother is the innermost frame open when it opened.
//
// Frames opened before the tracker saw its first OpenFrame are not its
// business: their remaining messages are dropped without a word. This is what
// lets a tracker join the accurate topic at any time, although that topic
// always holds back the CloseFrame of the last frame of the process.
//
// Failure mode: from its first frame on, the tracker must see every frame
// from its OpenFrame on, and frames must nest. A CloseFrame with no frame
// open, or not for the innermost open frame, and a content or closing
// message of a frame it never saw opening, are broken preconditions reported
// to the host's assertion service (frames of several threads interleaving on
// one topic get there).
//
// Not synchronised: one thread at a time, like the frames themselves.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stack>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ZELMatFramePerformanceAggregator.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatId.h"
#include "ZELMatSubscriber.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatPerformanceTracker
    : public ZELMatSubscriber<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>> {
 public:
  using CodePointId = ZELMatId<mat::CodePointDescriptor>;
  using FrameId = ZELMatId<mat::FrameDescriptor>;

  // JSON records go to standard output, interleaved with the readable report.
  ZELMatPerformanceTracker();
  // JSON records go to `outputStream`, which the tracker does not own and
  // which must outlive it; a null stream means no JSON records at all. The
  // readable report always goes to standard output.
  explicit ZELMatPerformanceTracker(std::ostream* outputStream);

  // Copies and moves take the bookkeeping (open frames included) and the
  // stream pointer, never the subscription: a new copy is not subscribed,
  // and an assigned tracker keeps the subscription it had.
  ZELMatPerformanceTracker(const ZELMatPerformanceTracker&) = default;
  ZELMatPerformanceTracker(ZELMatPerformanceTracker&&) = default;
  ZELMatPerformanceTracker& operator=(const ZELMatPerformanceTracker&) = default;
  ZELMatPerformanceTracker& operator=(ZELMatPerformanceTracker&&) = default;
  // Open frames are dropped unreported; the topic is left.
  ~ZELMatPerformanceTracker() override;

 private:
  void StartMessageBroadcast() override;
  void EndMessageBroadcast() override;
  void ReceiveMessage(const ZELMatFrameTopicMessage& message) override;

  void openFrame(const ZELMatFrameTopicMessage& message);
  void collectContent(const ZELMatFrameTopicMessage& message);
  void closeFrame(const ZELMatFrameTopicMessage& message);
  // True for a frame without aggregator that was opened before the first
  // frame this tracker saw: its messages are leftovers of an earlier time.
  bool isLeftover(FrameId frameId) const;

  std::unordered_map<CodePointId, std::uint64_t> _callCountByCodePoint;  // frames opened so far; only grows
  std::unordered_map<CodePointId, std::uint64_t> _openCountByCodePoint;  // frames open now; no zero entries
  std::unordered_map<FrameId, ZELMatFramePerformanceAggregator> _aggregatorByFrame;
  std::stack<FrameId, std::vector<FrameId>> _idCallStack;  // open frames, innermost on top
  std::ostream* _outputStream;                             // JSON records; not owned, may be null
  std::unordered_set<CodePointId> _describedCodePoints;    // code points whose record is written
  std::optional<FrameId> _firstFrameSeen;  // the first frame whose OpenFrame reached the tracker
  std::string _lineBuffer;  // scratch for the text of one write, kept for its capacity
};
