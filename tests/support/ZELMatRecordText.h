// The texts of the tracker's JSON records, one function per record type, for
// the tests that write records by hand (to feed zelmat-report) or that check
// what a tracker wrote. Names are given as they stand between the quotes,
// already JSON-escaped; numbers as the tracker writes them.
//
//   using namespace zelmat::test::records;
//   const std::string run = codePoint(0, "main", "main.cpp", 10) + "\n" + hierarchy(std::nullopt, 0) + "\n" +
//                           frame(0, 0) + "\n" + statistic(0, 1, duration(3, 1), duration(1000, 800), duration(2, 1));
//
// Header-only: the fuzz targets may share it as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmat::test::records {

// A "mat::clock::TimerDuration" record; the texts are written as given, so
// that a test can put a value there that no tracker writes.
inline std::string duration(std::string_view elapsed, std::string_view cpu) {
  std::string text = R"({"type":"mat::clock::TimerDuration","content":{"elapsedTime":)";
  text.append(elapsed).append(R"(,"cpuTime":)").append(cpu).append("}}");
  return text;
}
inline std::string duration(std::int64_t elapsed, std::int64_t cpu) {
  return duration(std::to_string(elapsed), std::to_string(cpu));
}

inline std::string codePoint(std::uint64_t id, std::string_view functionJson, std::string_view fileJson,
                             std::int64_t line) {
  std::string text = R"({"type":"ZELMatCodePointDescriptor","content":{"id":)" + std::to_string(id);
  text.append(R"(,"function_name":")").append(functionJson).append(R"(","file_name":")").append(fileJson);
  text.append(R"(","line_number":)").append(std::to_string(line)).append("}}");
  return text;
}

inline std::string hierarchy(std::optional<std::uint64_t> mother, std::uint64_t child) {
  return R"({"type":"FrameHierarchy","content":{"mother_id":)" + (mother ? std::to_string(*mother) : "null") +
         R"(,"child_id":)" + std::to_string(child) + "}}";
}

inline std::string frame(std::uint64_t id, std::uint64_t codePointId) {
  return R"({"type":"ZELMatFrameDescriptor","content":{"id":)" + std::to_string(id) + R"(,"code_point_id":)" +
         std::to_string(codePointId) + "}}";
}

// A "ZELMatFramePerformanceStatistic" record of the three phases' duration
// records (see duration()).
inline std::string statistic(std::uint64_t frameId, std::int64_t callNumber, const std::string& opening,
                             const std::string& content, const std::string& closing) {
  return R"({"type":"ZELMatFramePerformanceStatistic","content":{"frame_id":)" + std::to_string(frameId) +
         R"(,"call_number":)" + std::to_string(callNumber) + R"(,"opening_phase":)" + opening + R"(,"content_phase":)" +
         content + R"(,"closing_phase":)" + closing + "}}";
}

}  // namespace zelmat::test::records
