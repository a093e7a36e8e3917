// ZELMatTaskScope: the receiving side of a task link (ZELMatTaskLink.h).
//
// While a scope lives on a thread, every outermost frame that thread opens
// (one opened while no other frame is open on it) is linked to the frame
// that the scope's link names; frames inside those are nested as usual.
//
//   void runTask(const Task& task) {
//     ZELMatTaskScope scope(task.link);
//     task.run();   // its outermost frames are linked to task.link's frame
//   }
//
// Scopes nest: an inner scope's link holds until the inner scope ends, then
// the outer one's again. A task that hands work on takes its own link
// (ZELMatTaskLink::here() inside its frame), so links form trees across
// threads. A scope on the empty link links nothing while it lives, whatever
// scope is around it. A scope is destroyed on the thread that made it, in
// the reverse order of construction.
#pragma once

#include "ZELMatTaskLink.h"

class ZELMatTaskScope {
 public:
  [[nodiscard]] explicit ZELMatTaskScope(const ZELMatTaskLink& link);
  ~ZELMatTaskScope();
  ZELMatTaskScope(const ZELMatTaskScope&) = delete;
  ZELMatTaskScope& operator=(const ZELMatTaskScope&) = delete;

 private:
  ZELMatTaskLink _previous;  // the link of the scope around this one
};
