// The JSON string rules that the library's record writers and the report
// tool share: a string quoted and escaped as JSON requires, and the repair
// that makes valid UTF-8 of a name for readers that are strict.
//
//   std::string out, repaired;
//   mat::json::appendString(out, mat::json::repairUtf8(name, repaired) ? std::string_view(repaired) : name);
//
// Internal to the library: no installed header includes it.
#pragma once

#include <string>
#include <string_view>

namespace mat::json {

// `text` as a JSON string: quoted and escaped.
void appendString(std::string& out, std::string_view text);
// Makes valid UTF-8 of `text` for writers whose readers are strict: sets
// `repaired` to `text` with each maximal ill-formed subpart (a byte that
// starts no sequence, or the longest start of a sequence that cannot be
// completed) replaced by one U+FFFD, as lenient decoders read it. Returns
// false and leaves `repaired` alone when `text` is valid UTF-8, so that the
// usual name costs no copy.
bool repairUtf8(std::string_view text, std::string& repaired);

}  // namespace mat::json
