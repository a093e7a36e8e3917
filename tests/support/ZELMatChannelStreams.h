// ChannelStreams: the four streams of one trace channel of a test's own
// enumeration, as the library defines them for each of its nine channels,
// for the tests and fuzzers that run channels of their own.
//
//   enum class Bus { red, green };        // with FLPMEnumNames<Bus> defined
//   zelmat::test::ChannelStreams<Bus, Bus::red> red;
//   red.info << "one line" << std::endl;  // goes where Bus's red channel is configured to go
//
// Header-only, so that the fuzz targets, which do not link the test support
// library, share it too.
#pragma once

#include "FLPMLog.h"

namespace zelmat::test {

template <class E, E C>
struct ChannelStreams {
  FLPMLog<E, C, Verbose> verbose;
  FLPMLog<E, C, Info> info;
  FLPMLog<E, C, Warning> warning;
  FLPMLog<E, C, Error> error;
};

}  // namespace zelmat::test
