// FLPMEnumReflect<E>: compile-time names of an enumeration type and of its
// enumerators, and the reverse lookup from a name to a value.
//
// The logging layer forms everything visible from these names: the names of
// the environment variables (from the type name), the channel and level texts
// the variables accept, and the line prefixes. An enumeration takes part by
// specialising FLPMEnumNames with its unqualified type name and one name per
// enumerator, in value order; its values must be 0, 1, 2, ... without gaps.
//
//   enum class Bus { alpha, beta };
//   template <> struct FLPMEnumNames<Bus> {
//     static constexpr std::string_view typeName = "Bus";
//     static constexpr std::array<std::string_view, 2> names = {"alpha", "beta"};
//   };
//   static_assert(FLPMEnumReflect<Bus>::name(Bus::beta) == "beta");
//   FLPMEnumReflect<Bus>::fromName("beta");    // Bus::beta
//   FLPMEnumReflect<Bus>::fromName("Beta");    // std::nullopt: the lookup is exact
//
// Using FLPMEnumReflect on an enumeration without FLPMEnumNames does not
// compile.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

// Specialised once per enumeration (see above); the primary template has no
// definition so that a missing table is a compile error, not empty names.
template <typename E>
struct FLPMEnumNames;

template <typename E>
struct FLPMEnumReflect {
  static_assert(std::is_enum_v<E>, "FLPMEnumReflect is for enumerations");

  static constexpr std::string_view typeName = FLPMEnumNames<E>::typeName;
  static constexpr std::size_t count = FLPMEnumNames<E>::names.size();

  // The enumerator's name; empty for a value outside the table.
  static constexpr std::string_view name(E value) {
    const auto index = static_cast<std::size_t>(value);
    return index < count ? FLPMEnumNames<E>::names[index] : std::string_view{};
  }

  // The value whose name equals the whole text, compared exactly (case and
  // surrounding spaces count); no value when no name matches.
  static constexpr std::optional<E> fromName(std::string_view text) {
    for (std::size_t index = 0; index < count; ++index) {
      if (FLPMEnumNames<E>::names[index] == text) return static_cast<E>(index);
    }
    return std::nullopt;
  }
};
