// A crash handler's patience: it may neither block nor wait for ever on a
// thread that it interrupted, so it tries again a bounded number of times,
// about a millisecond apart. Internal to the library.
//
//   const bool taken = mat::detail::retryEveryMillisecond(200, [] { return tryLock(); });
//   mat::detail::retryEveryMillisecond(5000, [] { return false; });  // waits about 5 s
//
// Async-signal-safe as long as `attempt` is (the pause is nanosleep(2)).
#pragma once

#include <time.h>

namespace mat::detail {

// Calls `attempt` until it returns true, at most `times` times, with a
// pause of about a millisecond after each call that returns false; returns
// whether one returned true.
template <class Attempt>
bool retryEveryMillisecond(int times, Attempt attempt) {
  for (int count = 0; count < times; ++count) {
    if (attempt()) return true;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace mat::detail
