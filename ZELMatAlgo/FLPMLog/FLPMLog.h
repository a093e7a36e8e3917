// FLPMLog<E, C, L>: a trace stream, the standard output stream of channel C
// (of the channel enumeration E) at level L. The library's 36 streams
// (mat_undo::verbose ... mat_command::error, ZELMatTrace.h) are its only
// instances.
//
// Its insertion operators are gated: on a disabled stream they return at once
// and the inserted value is never formatted, so a trace left in the code
// costs one flag test.
//
//   mat_cache::info << "rebuilt " << count << " entries" << std::endl;
//   if (mat_cache::verbose.enabled) mat_cache::verbose << expensiveSummary() << std::endl;
//
// The gate belongs to FLPMLog's own operators only. Writing through a
// reference to the std::ostream base reaches the buffer whatever the flag
// says, which prints fully headed lines from a disabled stream:
//
//   std::ostream& raw = mat_cache::info;
//   raw << "always written\n";                 // bypasses the gate
//
// `enabled` is fixed when the stream is constructed, from its channel's
// configuration (FLPMLogChannelConfig.h), and never changes. Destroying the
// stream does not flush it. Any thread may write to it (FLPMLogBuffer.h).
#pragma once

#include <ios>
#include <ostream>
#include <utility>

#include "FLPMLogBuffer.h"
#include "FLPMLogChannelConfig.h"
#include "FLPMLogLevel.h"

template <typename E, E Channel, FLPMLogLevel Level>
class FLPMLog : private FLPMLogBuffer<E, FLPMLogLevel, Channel, Level>, public std::ostream {
  using Buffer = FLPMLogBuffer<E, FLPMLogLevel, Channel, Level>;
  using Config = FLPMLogChannelConfig<E, Channel>;

 public:
  // The buffer base would make these names ambiguous; they mean the stream's.
  using std::ostream::char_type;
  using std::ostream::int_type;
  using std::ostream::off_type;
  using std::ostream::pos_type;
  using std::ostream::traits_type;
  using std::ostream::getloc;
  using std::ostream::imbue;

  FLPMLog() : Buffer(), std::ostream(static_cast<Buffer*>(this)), enabled(channelWritesLevel()) {}
  FLPMLog(const FLPMLog&) = delete;
  FLPMLog& operator=(const FLPMLog&) = delete;
  ~FLPMLog() override = default;

  template <typename T>
    requires requires(std::ostream& out, T&& value) { out << std::forward<T>(value); }
  FLPMLog& operator<<(T&& value) {
    if (enabled) static_cast<std::ostream&>(*this) << std::forward<T>(value);
    return *this;
  }
  FLPMLog& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    if (enabled) manipulator(*this);
    return *this;
  }
  FLPMLog& operator<<(std::ios& (*manipulator)(std::ios&)) {
    if (enabled) manipulator(*this);
    return *this;
  }
  FLPMLog& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    if (enabled) manipulator(*this);
    return *this;
  }

  const bool enabled;

 private:
  friend struct FLPMLogAccess;

  static bool channelWritesLevel() {
    if (!Config::record.loaded) Config::load();
    return Config::record.enabled && Config::record.level <= Level;
  }
};

// The buffer behind a stream, for the channel's indentation guard (which
// alone changes `indent`) and for diagnostics that inspect the line state.
struct FLPMLogAccess {
  // The buffer itself; its line state members are those of its home thread.
  template <typename E, E Channel, FLPMLogLevel Level>
  static FLPMLogBuffer<E, FLPMLogLevel, Channel, Level>& buffer(FLPMLog<E, Channel, Level>& log) {
    return log;
  }
  // The calling thread's line state on the stream.
  template <typename E, E Channel, FLPMLogLevel Level>
  static FLPMLogLineState& line(FLPMLog<E, Channel, Level>& log) {
    return buffer(log).lineOfThisThread();
  }
};
