// ZELMatFrameRows: one flat row per settled frame, in a form that a column
// store loads as it stands: JSON lines (ClickHouse's JSONEachRow) or CSV with
// a header line (CSVWithNames).
//
// ZELMatFrameRows is a ZELMatFrameSink: hand it to the frame stream and every
// frame becomes one line of `out` as soon as it is settled, so memory does
// not grow with the number of frames.
//
//   mat::report::ZELMatFrameRows rows(std::cout, mat::report::RowFormat::Csv);
//   mat::report::ZELMatFrameStream stream(rows);
//   stream.readRun(in, "nightly-ws12");
//   if (!std::cout) ...                       // writing failed
//
// Columns, in this order (ClickHouse types):
//   run                 String            the run's name
//   frame_id            UInt64            frame identifier within the run
//   function            String            the code point's function name
//   file                String            the code point's file name
//   line                Int64             the code point's line number
//   mother_id           Nullable(UInt64)  null for a root frame
//   depth               UInt64            ancestors of the same code point
//   call_number         Nullable(Int64)   null without a statistic
//   start_time_us       Nullable(Int64)   opening, microseconds since 1970 UTC;
//                                         null when the records carry no time
//   opening_elapsed_us, opening_cpu_us,
//   content_elapsed_us, content_cpu_us,
//   closing_elapsed_us, closing_cpu_us
//                       Nullable(Int64)   the phases; null without a statistic
//   linked_id           Nullable(UInt64)  the frame that handed this frame's
//                                         work over (a task link); null for none
//
// Text and nulls, exactly:
//   JSON lines: one object per line, keys in column order, no blanks. Strings
//     are JSON strings: '"' and '\' are written \" and \\, the control
//     characters U+0000..U+001F as \b \f \n \r \t or \u00XX; every other byte
//     is copied (names are UTF-8, as the records were). Null is `null`,
//     except that linked_id is written only for a linked frame: a column
//     store takes the missing key as null, and the rows of a run without
//     links are those of the schema before that column.
//   CSV: a header line with the column names, then one line per frame, fields
//     separated by ',' and lines ended by "\n". Strings are always between
//     double quotes, a '"' in them doubled; every other byte, line ends
//     included, is copied. Numbers are never quoted. Null is \N (unquoted).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "model/ZELMatFrameSink.h"

namespace mat::report {

enum class RowFormat {
  JsonLines,  // ClickHouse: FORMAT JSONEachRow
  Csv,        // ClickHouse: FORMAT CSVWithNames
};

// The column names, in row order.
inline constexpr std::array<std::string_view, 16> kRowColumns{
    "run",
    "frame_id",
    "function",
    "file",
    "line",
    "mother_id",
    "depth",
    "call_number",
    "start_time_us",
    "opening_elapsed_us",
    "opening_cpu_us",
    "content_elapsed_us",
    "content_cpu_us",
    "closing_elapsed_us",
    "closing_cpu_us",
    "linked_id",
};

class ZELMatFrameRows : public ZELMatFrameSink {
 public:
  // Writes to `out`, which must outlive the sink. The CSV header line is
  // written here, so that a run without frames still gives a loadable file.
  // `runName`, when given, replaces the name of every run the stream reads.
  ZELMatFrameRows(std::ostream& out, RowFormat format, std::optional<std::string> runName = std::nullopt);

  // Writes the frame's row. Errors of `out` stay in its state.
  void frame(const SettledFrame& frame) override;

 private:
  std::ostream& _out;
  RowFormat _format;
  std::optional<std::string> _runName;
  std::string _line;  // reused between rows
};

}  // namespace mat::report
