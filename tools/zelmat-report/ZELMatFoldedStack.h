// ZELMatFoldedStack: one line of the folded-stack format that flame-graph
// tools read, "root;child;grandchild <microseconds>", made from the frame
// hierarchy of a ZELMatRecordLog.
//
//   mat::report::writeFoldedStacks(log, std::cout);
//   // main 540
//   // main;parse 170
//   // main;parse;fact 80
//
// A stack is the names of the frames from a root frame down to one frame; a
// frame's name is its code point's function name, or file:line when that is
// empty. The figure of a stack is the sum of the self times of all frames
// with that stack, so the figures of all stacks under a root add up to the
// root's content time. Frames without a statistic add nothing, and a stack
// none of whose frames has one is left out. A negative self time (a child
// measured longer than its mother) counts as 0, since flame graphs take only
// non-negative counts.
//
// Stacks come depth first: each stack is followed by the stacks that extend
// it, and stacks that differ in their last name come in the order of that
// name. The text of a stack grows with its depth, so a very deep recursion
// gives long lines; writeFoldedStacks writes them as they are made and keeps
// only the current one in memory. A stream of runs is folded by the sink
// ZELMatFoldedStackTree into the same stacks.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ZELMatRecordLog.h"

namespace mat::report {

struct ZELMatFoldedStack {
  std::string stack;          // frame names joined by ';' (a ';' in a name is written ',')
  std::int64_t selfTime = 0;  // microseconds

  friend bool operator==(const ZELMatFoldedStack&, const ZELMatFoldedStack&) = default;
};

// Every stack of the log, in the order described above.
std::vector<ZELMatFoldedStack> foldedStacks(const ZELMatRecordLog& log);

// One line "stack selfTime" per stack, written to `out` as it is made.
void writeFoldedStacks(const ZELMatRecordLog& log, std::ostream& out);

// One line "stack selfTime" per stack of `stacks`.
std::string formatFoldedStacks(const std::vector<ZELMatFoldedStack>& stacks);

}  // namespace mat::report
