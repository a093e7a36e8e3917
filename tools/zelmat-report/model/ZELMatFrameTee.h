// ZELMatFrameTee: a frame sink that hands every call to several sinks, in
// the order they were added, so that one pass over the records feeds several
// views:
//
//   mat::report::ZELMatFrameTee tee;
//   tee.add(comparisonSide);
//   tee.add(page);
//   mat::report::ZELMatFrameStream stream(tee);
//
// The tee owns none of them; each must outlive it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatRecordTypes.h"

namespace mat::report {

class ZELMatFrameTee : public ZELMatFrameSink {
 public:
  ZELMatFrameTee() = default;
  // Feeds `sinks`, in their order.
  explicit ZELMatFrameTee(std::initializer_list<ZELMatFrameSink*> sinks) : _sinks(sinks) {}

  void add(ZELMatFrameSink& sink) { _sinks.push_back(&sink); }

  void runStart(std::size_t run, std::string_view name) override {
    for (ZELMatFrameSink* s : _sinks) s->runStart(run, name);
  }
  void codePoint(std::size_t run, const CodePoint& point) override {
    for (ZELMatFrameSink* s : _sinks) s->codePoint(run, point);
  }
  void frame(const SettledFrame& frame) override {
    for (ZELMatFrameSink* s : _sinks) s->frame(frame);
  }
  void traceLine(std::size_t run, const TraceLine& line) override {
    for (ZELMatFrameSink* s : _sinks) s->traceLine(run, line);
  }
  void runEnd(std::size_t run, const RunReading& reading) override {
    for (ZELMatFrameSink* s : _sinks) s->runEnd(run, reading);
  }

 private:
  std::vector<ZELMatFrameSink*> _sinks;
};

}  // namespace mat::report
