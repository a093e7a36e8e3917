// FLPMLogLevel: the four severity levels of a trace channel; a higher value is
// more severe. A channel writes the levels from its configured lowest level up
// (FLPMLogChannelConfig.h).
//
//   FLPMLog<ZELMatTrace, ZELMatTrace::mat_cache, Warning>   // mat_cache::warning
//
// The enumeration is unscoped on purpose: the level is spelled without a
// qualifier in stream types and in the names of the level table below.
#pragma once

#include <array>
#include <string_view>

#include "FLPMEnumReflect.h"

enum FLPMLogLevel { Verbose = 0, Info = 1, Warning = 2, Error = 3 };

// These texts are the accepted values of the level variable
// (<Channels>_lvl) and, upper-cased, the level tags of the line prefixes.
template <>
struct FLPMEnumNames<FLPMLogLevel> {
  static constexpr std::string_view typeName = "FLPMLogLevel";
  static constexpr std::array<std::string_view, 4> names = {"Verbose", "Info", "Warning", "Error"};
};
