// ZELMatTraceEventWriter: a subscriber of a frame topic that writes the run
// as a Trace Event Format file, which Perfetto's UI (https://ui.perfetto.dev)
// and chrome://tracing open as a timeline of the frames, nested per thread.
//
// Subscribe it to one of the two frame topics, best while none of that
// topic's frames is open (frames already open when it joins are left out);
// each frame becomes one complete event when it closes, and finish() (or
// destruction) ends the file:
//
//   std::ofstream file("run.trace.json");               // declared first: outlives the writer
//   ZELMatTraceEventWriter writer(file);                // writes {"traceEvents":[
//   writer.subscribeTo(mat::frame::getImmediateTopic());
//   {
//     ZELMatFrame frame(applyCodePoint);
//     apply();
//   }                                                   // one event written
//   writer.finish();                                    // ]} and a flush
//
// The file is one JSON object, one event per line:
//
//   {"traceEvents":[
//   {"name":"applyMaterials","cat":"ZELMatFrame","ph":"X","ts":1681722303000000.5,"dur":2222,
//    "pid":4711,"tid":1,"args":{"file":"materials/Apply.cpp","line":40,"frame_id":7,"call_number":1,
//    "opening_phase":{"elapsed_us":101,"cpu_us":10},"content_phase":{...},"closing_phase":{...}}}
//   ]}
//
// (shown wrapped; each event is on one line). The fields:
//   name  the code point's function, or "<file>:<line>" when it has none;
//   cat   always "ZELMatFrame";
//   ts    the frame's OpenFrame event time (its creation instant) in
//         microseconds since 1970-01-01 UTC: the clock's 100 ns ticks / 10,
//         written with one decimal when the ticks are not a whole microsecond;
//   dur   CloseFrame event time minus ts, in microseconds, never negative:
//         the event spans the whole frame, opening and closing work included.
//         On the accurate topic that is the sum of the three phases in args.
//         On the immediate topic it is more than their sum, by the work that
//         the dispatcher does after the immediate OpenFrameContent (the
//         closing times of both topics build on the accurate opening), so
//         the event still covers the frames opened inside it;
//   pid   the process id; tid a small number per thread (1 for the first
//         thread that opened a frame seen by any writer, then 2, ...), taken
//         from the thread that delivered the frame's OpenFrame;
//   args  the code point's file and line, the frame id, the call number (per
//         code point from 1, counting every frame of it this writer saw open,
//         recursive ones included), and the elapsed and CPU microseconds of
//         each phase the topic reported. Names are escaped as JSON requires
//         ( " \ and control characters); other bytes go out unchanged.
//
// Frames still open at finish() are written then, in the order they opened,
// ending at the event time of the last message received for them, with only
// the phases reported so far and "unfinished":true in args. On the accurate
// topic the CloseFrame of the last frame is held back until another frame
// opens or closes, so that frame ends up unfinished unless one follows it.
//
// Messages of frames this writer never saw open are ignored: on the accurate
// topic a writer that joins after earlier frames receives their held-back
// OpenFrameContent or CloseFrame, which is harmless. Frames need not nest for
// the writer, but viewers draw improperly nested events on one thread badly.
//
// Failure mode: the stream is not owned and must outlive the writer, whose
// destructor still writes to it. The writer does not look at the stream's
// state: check it after finish() (a full disk shows there, not here). A
// stream set to throw does not throw through a frame: the writer's hooks run
// inside frame destructors, so they keep the stream's exception to
// themselves (the stream stays bad), and so does the writer's destructor;
// only finish() lets it through.
//
// Cost: one small record per open frame, and one event text written straight
// to the stream when the frame closes; nothing is flushed before finish().
//
// Not synchronised: one thread at a time, like the frames themselves.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include "TimerDuration.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatId.h"
#include "ZELMatSharedRef.h"
#include "ZELMatSubscriber.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatTraceEventWriter
    : public ZELMatSubscriber<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>> {
 public:
  // Writes the opening {"traceEvents":[ to `output` at once; `output` must
  // outlive the writer. Not subscribed yet.
  explicit ZELMatTraceEventWriter(std::ostream& output);

  // One writer per document: a copy would close the same array twice.
  ZELMatTraceEventWriter(const ZELMatTraceEventWriter&) = delete;
  ZELMatTraceEventWriter& operator=(const ZELMatTraceEventWriter&) = delete;

  // finish(), if not done yet; an exception from the stream is swallowed
  // here, so call finish() yourself to see it.
  ~ZELMatTraceEventWriter() override;

  // Writes the frames still open (marked unfinished), the closing ]} and
  // flushes the stream once; then leaves the topic and ignores whatever it
  // is given. Calling it again does nothing.
  void finish();
  bool isFinished() const { return _finished; }

 private:
  using CodePointId = ZELMatId<mat::CodePointDescriptor>;

  // What is known of a frame between its OpenFrame and its CloseFrame.
  struct OpenFrameRecord {
    ZELMatSharedRef<ZELMatFrameDescriptor> frame;
    std::int64_t startTicks;  // OpenFrame event time
    std::int64_t lastTicks;   // event time of the last message received
    std::uint64_t callNumber;
    std::uint64_t threadNumber;
    mat::clock::TimerDuration opening, content;
    bool hasOpening = false, hasContent = false;
  };

  void StartMessageBroadcast() override;
  void EndMessageBroadcast() override;
  void ReceiveMessage(const ZELMatFrameTopicMessage& message) override;

  // The record of the open frame `frameId`, or end(); the innermost frames
  // are at the back, where closing frames are found.
  std::vector<OpenFrameRecord>::iterator findOpenFrame(ZELMatId<mat::FrameDescriptor> frameId);
  // Appends the event of `record` to the stream, a separator first if needed.
  void writeEvent(const OpenFrameRecord& record, const mat::clock::TimerDuration* closing, bool unfinished);

  std::ostream& _output;                  // not owned
  std::vector<OpenFrameRecord> _openFrames;  // in order of opening
  std::unordered_map<CodePointId, std::uint64_t> _callCountByCodePoint;  // frames opened so far; only grows
  std::int64_t _processId;
  bool _wroteEvent = false;  // whether the next event needs a separator
  bool _finished = false;
  std::string _eventText;  // scratch for one event, kept for its capacity
};
