// Reading back a timeline of ZELMatTraceEventWriter, as a viewer would, and
// checking how its slices nest; shared by the writer's and the demo's tests.
//
//   const nlohmann::json events = timeline_check::loadLenient(text);
//   const auto slices = timeline_check::frameSlices(events);
//   const auto mothers = timeline_check::expectProperNesting(slices);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace timeline_check {

// One complete event; times in 100 ns ticks from the time base.
struct Slice {
  std::string name;
  std::uint64_t tid = 0;
  std::int64_t start = 0, end = 0;
  nlohmann::json args;
};

// Microseconds with at most one decimal, as the writer writes them, in ticks.
inline std::int64_t ticks(const nlohmann::json& microseconds) { return std::llround(microseconds.get<double>() * 10); }

// The events of a timeline read as the lenient viewers read one whose
// closing bracket is missing: blanks and a trailing comma at the end are
// dropped and the bracket added. A text that is still not a JSON array gives
// a discarded value (and fails the test).
inline nlohmann::json loadLenient(std::string text) {
  while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == ','))
    text.pop_back();
  if (!text.empty() && text.front() == '[' && text.back() != ']') text += ']';
  nlohmann::json events = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_TRUE(events.is_array()) << "not a loadable timeline:\n" << text.substr(0, 2000);
  return events;
}

// The frames' complete events in file order, each checked for the fields a
// viewer needs; the time base is checked and left out.
inline std::vector<Slice> frameSlices(const nlohmann::json& events) {
  std::vector<Slice> slices;
  if (!events.is_array()) return slices;
  for (const nlohmann::json& event : events) {
    SCOPED_TRACE(event.dump());
    if (event.value("ph", "") == "i") {
      EXPECT_EQ(event.value("name", ""), "time base");
      EXPECT_EQ(event.at("ts"), 0);
      EXPECT_TRUE(event.at("args").at("unix_time_us").is_number());
      continue;
    }
    EXPECT_EQ(event.value("ph", ""), "X");
    EXPECT_EQ(event.value("cat", ""), "ZELMatFrame");
    if (!event.contains("ts") || !event.contains("dur") || !event.contains("tid") || !event.contains("pid") ||
        !event.contains("name") || !event.contains("args")) {
      ADD_FAILURE() << "incomplete event";
      continue;
    }
    Slice slice{event["name"].get<std::string>(), event["tid"].get<std::uint64_t>(), ticks(event["ts"]), 0,
                event["args"]};
    slice.end = slice.start + ticks(event["dur"]);
    EXPECT_GE(slice.start, 0);
    slices.push_back(slice);
  }
  return slices;
}

// Checks that on each thread any two slices are disjoint or one holds the
// other, that no two openings or closings of a thread share a time and that
// every slice lasts; gives each slice's mother (the innermost slice holding
// it), by index into `slices`.
inline std::vector<std::optional<std::size_t>> expectProperNesting(const std::vector<Slice>& slices) {
  std::vector<std::optional<std::size_t>> mothers(slices.size());
  std::map<std::uint64_t, std::vector<std::size_t>> byThread;
  for (std::size_t i = 0; i < slices.size(); ++i) byThread[slices[i].tid].push_back(i);
  for (auto& [tid, indices] : byThread) {
    std::set<std::int64_t> times;
    for (std::size_t i : indices) {
      EXPECT_LT(slices[i].start, slices[i].end) << slices[i].name << " lasts no time";
      EXPECT_TRUE(times.insert(slices[i].start).second) << "two times equal at " << slices[i].start;
      EXPECT_TRUE(times.insert(slices[i].end).second) << "two times equal at " << slices[i].end;
    }
    std::stable_sort(indices.begin(), indices.end(),
                     [&](std::size_t a, std::size_t b) { return slices[a].start < slices[b].start; });
    std::vector<std::size_t> open;
    for (std::size_t i : indices) {
      while (!open.empty() && slices[open.back()].end <= slices[i].start) open.pop_back();
      if (!open.empty()) {
        const Slice& mother = slices[open.back()];
        EXPECT_LE(slices[i].end, mother.end)
            << "thread " << tid << ": " << slices[i].name << " [" << slices[i].start << ", " << slices[i].end
            << "] crosses " << mother.name << " [" << mother.start << ", " << mother.end << "]";
        mothers[i] = open.back();
      }
      open.push_back(i);
    }
  }
  return mothers;
}

}  // namespace timeline_check
