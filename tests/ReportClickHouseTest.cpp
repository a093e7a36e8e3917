// zelmat-report's frame rows loaded into a real ClickHouse: the demo's runs
// give the same per-code-point figures from SQL as the report's own table,
// on one server and through a Distributed table over two shards, and names
// and nulls arrive as they were recorded in both row formats.
//
// The servers come from tests/clickhouse/servers.sh: CTest starts them once
// for all these tests (ZELMAT_CLICKHOUSE_DIR names their folder); run by
// hand, the program starts and stops its own. Without a server that can
// start, the tests are skipped and say why (with CI=true they fail instead).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ReportMissingTool.h"
#include "ZELMatRecordText.h"

namespace {

namespace fs = std::filesystem;
// Records in the tracker's format; names are given already JSON-escaped.
namespace recordText = zelmat::test::records;

std::string quoted(const std::string& word) {
  std::string result = "'";
  for (const char c : word) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path makeTempDir(const char* what) {
  std::string pattern = (fs::temp_directory_path() / (std::string("zelmat-") + what + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` through the shell, standard input from `input` when given.
CommandResult run(const std::string& command, const fs::path& input = "/dev/null") {
  static int counter = 0;
  const fs::path base =
      fs::temp_directory_path() / ("zelmat-ch-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  const std::string full = command + " < " + quoted(input.string()) + " > " + quoted(base.string() + ".out") + " 2> " +
                           quoted(base.string() + ".err");
  const int raw = std::system(full.c_str());
  CommandResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = slurp(base.string() + ".out");
  result.err = slurp(base.string() + ".err");
  fs::remove(base.string() + ".out");
  fs::remove(base.string() + ".err");
  return result;
}

// The two servers (native ports), or why there are none. Started on first
// use when CTest did not start them.
class ClickHouseServers : public ::testing::Environment {
 public:
  // Registered with gtest, which calls TearDown at the end of the program.
  static ClickHouseServers& get() {
    static ClickHouseServers* const servers = [] {
      auto* s = new ClickHouseServers;
      ::testing::AddGlobalTestEnvironment(s);
      return s;
    }();
    return *servers;
  }

  // Empty when the servers run; else why they do not.
  const std::optional<std::string>& skipReason() {
    start();
    return _skipReason;
  }
  int port(int shard) const { return _ports[shard]; }

  void TearDown() override {
    if (!_ownDir.empty()) {
      run("bash " + quoted(ZELMAT_CLICKHOUSE_SCRIPT) + " stop " + quoted(_ownDir.string()));
      fs::remove_all(_ownDir);
    }
  }

 private:
  void start() {
    if (_started) return;
    _started = true;
    fs::path dir;
    if (const char* shared = std::getenv("ZELMAT_CLICKHOUSE_DIR"); shared != nullptr && *shared != '\0') {
      dir = shared;
    } else {
      _ownDir = dir = makeTempDir("clickhouse");
      const auto started = run("bash " + quoted(ZELMAT_CLICKHOUSE_SCRIPT) + " start " + quoted(dir.string()));
      if (started.status != 0) {
        _skipReason = "the server script failed: " + started.err;
        return;
      }
    }
    if (fs::exists(dir / "skipped")) {
      _skipReason = slurp(dir / "skipped");
      return;
    }
    std::ifstream ports(dir / "ports");
    if (!(ports >> _ports[0] >> _ports[1])) _skipReason = "no servers were started in " + dir.string();
  }

  bool _started = false;
  fs::path _ownDir;
  std::optional<std::string> _skipReason;
  int _ports[2] = {0, 0};
};
// Registered before the tests run, so that its TearDown stops what it started.
[[maybe_unused]] const ClickHouseServers& kServers = ClickHouseServers::get();

#define SKIP_WITHOUT_CLICKHOUSE()                                           \
  do {                                                                      \
    if (const auto& reason = ClickHouseServers::get().skipReason(); reason) \
      ZELMAT_SKIP_OR_FAIL_IN_CI("ClickHouse tests skipped: " + *reason);    \
  } while (false)

std::string client(int port) { return "clickhouse-client --host 127.0.0.1 --port " + std::to_string(port); }

// Runs the statements of `sql` (separated by ';') on the server; their
// output as TSV.
std::string query(int port, const std::string& sql) {
  const auto result = run(client(port) + " --multiquery --query " + quoted(sql));
  EXPECT_EQ(result.status, 0) << sql << "\n" << result.err;
  return result.out;
}

void insert(int port, const std::string& table, const std::string& format, const fs::path& rows,
            const std::string& settings = "") {
  const auto result =
      run(client(port) + " " + settings + " --query " + quoted("INSERT INTO " + table + " FORMAT " + format), rows);
  EXPECT_EQ(result.status, 0) << "INSERT INTO " << table << " FORMAT " << format << "\n" << result.err;
}

// The statements of the documentation that create the frame table, as
// written there, with `database` for the documentation's "zelmat".
std::string documentedSchema(const std::string& database) {
  const std::string docs = slurp(fs::path(ZELMAT_TEST_SOURCE_DIR) / ".." / "docs" / "zelmat-report.md");
  const std::string opening = "```sql\nCREATE DATABASE IF NOT EXISTS zelmat;";
  const std::size_t begin = docs.find(opening);
  EXPECT_NE(begin, std::string::npos) << "the documentation has no CREATE block";
  if (begin == std::string::npos) return "";
  const std::size_t body = begin + std::string_view("```sql\n").size();
  std::string sql = docs.substr(body, docs.find("```", body) - body);
  for (std::size_t at = sql.find("zelmat"); at != std::string::npos; at = sql.find("zelmat", at + database.size())) {
    sql.replace(at, std::string_view("zelmat").size(), database);
  }
  return sql;
}

// Runs `sql` as the documentation says: its statements on the client's
// standard input, with --multiquery.
void createAsDocumented(int port, const std::string& database, const fs::path& dir) {
  const fs::path file = dir / "frames.sql";
  std::ofstream(file, std::ios::binary) << documentedSchema(database);
  const auto result = run(client(port) + " --multiquery", file);
  EXPECT_EQ(result.status, 0) << result.err;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

CommandResult report(const std::vector<std::string>& args, const fs::path& input = "/dev/null") {
  std::string command = quoted(ZELMAT_REPORT_EXECUTABLE);
  for (const auto& arg : args) {
    command += ' ';
    command += quoted(arg);
  }
  return run(command, input);
}

// Per code point place ("function<TAB>file:line"): calls, timed frames,
// total and maximum content time, as "calls<TAB>timed<TAB>total<TAB>max"
// with "-" for a maximum of no timed frame.
using Aggregates = std::map<std::string, std::string>;

// The aggregates of zelmat-report's table, over all `runs`. Code points of
// one place are added up, as a query by function, file and line does.
Aggregates reportAggregates(const std::vector<fs::path>& runs) {
  struct Sum {
    std::int64_t calls = 0, timed = 0, total = 0;
    std::optional<std::int64_t> max;
  };
  std::map<std::string, Sum> sums;
  for (const auto& file : runs) {
    const auto table = report({file.string()});
    EXPECT_EQ(table.status, 0) << table.err;
    const auto rows = lines(table.out);
    for (std::size_t i = 1; i < rows.size(); ++i) {  // after the header
      std::vector<std::string> words;
      std::istringstream in(rows[i]);
      for (std::string word; in >> word;) words.push_back(word);
      if (words.size() < 10) {
        ADD_FAILURE() << "unexpected table line: " << rows[i];
        continue;
      }
      // function location calls timed total_us mean_us max_us cpu self_us recursion
      const std::size_t n = words.size();
      std::string function = words[0];
      for (std::size_t w = 1; w + 9 < n; ++w) function += " " + words[w];
      Sum& sum = sums[function + "\t" + words[n - 9]];
      sum.calls += std::stoll(words[n - 8]);
      sum.timed += std::stoll(words[n - 7]);
      sum.total += std::stoll(words[n - 6]);
      if (words[n - 4] != "-") sum.max = std::max<std::int64_t>(sum.max.value_or(INT64_MIN), std::stoll(words[n - 4]));
    }
  }
  Aggregates result;
  for (const auto& [place, sum] : sums) {
    result[place] = std::to_string(sum.calls) + "\t" + std::to_string(sum.timed) + "\t" + std::to_string(sum.total) +
                    "\t" + (sum.max ? std::to_string(*sum.max) : "-");
  }
  return result;
}

Aggregates sqlAggregates(int port, const std::string& table) {
  const std::string out =
      query(port,
            "SELECT function, concat(file, ':', toString(line)), count(), count(content_elapsed_us),"
            " ifNull(sum(content_elapsed_us), 0), ifNull(toString(max(content_elapsed_us)), '-')"
            " FROM " +
                table + " GROUP BY function, file, line FORMAT TSV");
  Aggregates result;
  for (const auto& line : lines(out)) {
    const auto second = line.find('\t', line.find('\t') + 1);
    result[line.substr(0, second)] = line.substr(second + 1);
  }
  return result;
}

struct RowFormatCase {
  const char* name;
  const char* option;      // zelmat-report's
  const char* clickHouse;  // FORMAT of the INSERT
};
void PrintTo(const RowFormatCase& c, std::ostream* out) { *out << c.name; }

const RowFormatCase kRowFormats[] = {
    {"JsonLines", "--rows", "JSONEachRow"},
    {"Csv", "--rows=csv", "CSVWithNames"},
};

// Two runs of the demo, made once for the program.
class DemoRuns {
 public:
  static const DemoRuns& get() {
    static const DemoRuns runs;
    return runs;
  }
  std::vector<fs::path> files;
  Aggregates expected;
  std::string error;  // why the runs could not be made

  DemoRuns(const DemoRuns&) = delete;
  DemoRuns& operator=(const DemoRuns&) = delete;
  ~DemoRuns() {
    if (!_dir.empty()) fs::remove_all(_dir);
  }

 private:
  DemoRuns() {
    const std::string demo = ZELMAT_DEMO_EXECUTABLE;
    if (demo.empty()) {
      error = "the demo program is not built";
      return;
    }
    _dir = makeTempDir("demo-runs");
    for (const char* name : {"night-1.jsonl", "night-2.jsonl"}) {
      const fs::path file = _dir / name;
      const auto result = run(quoted(demo) + " --json=" + quoted(file.string()));
      if (result.status != 0) {
        error = "the demo failed: " + result.err;
        return;
      }
      files.push_back(file);
    }
    expected = reportAggregates(files);
  }
  fs::path _dir;
};

fs::path writeRows(const fs::path& dir, const RowFormatCase& format, std::vector<std::string> args) {
  args.insert(args.begin(), format.option);
  const auto rows = report(args);
  EXPECT_EQ(rows.status, 0) << rows.err;
  const fs::path file = dir / (std::string("rows.") + format.name);
  std::ofstream(file, std::ios::binary) << rows.out;
  return file;
}

class ClickHouseRows : public ::testing::TestWithParam<RowFormatCase> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_CLICKHOUSE();
    _dir = makeTempDir("rows");
    // Unique among the tests that share the server at the same time.
    static int counter = 0;
    _database = "rows_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    query(port(), "CREATE DATABASE " + _database);
  }
  void TearDown() override {
    if (!_database.empty()) query(port(), "DROP DATABASE IF EXISTS " + _database);
    if (!_dir.empty()) fs::remove_all(_dir);
  }
  static int port() { return ClickHouseServers::get().port(0); }

  fs::path _dir;
  std::string _database;
};

TEST_P(ClickHouseRows, DemoRunsGiveTheReportsFigures) {
  const auto& demo = DemoRuns::get();
  ASSERT_TRUE(demo.error.empty()) << demo.error;
  ASSERT_FALSE(demo.expected.empty());
  const std::string table = _database + ".frames";
  createAsDocumented(port(), _database, _dir);
  const auto rows = writeRows(_dir, GetParam(), {demo.files[0].string(), demo.files[1].string()});
  insert(port(), table, GetParam().clickHouse, rows);

  EXPECT_EQ(sqlAggregates(port(), table), demo.expected);
  // The same rows loaded again: with FINAL, and after the table's parts are
  // merged, every frame counts once.
  insert(port(), table, GetParam().clickHouse, rows);
  EXPECT_EQ(sqlAggregates(port(), table + " FINAL"), demo.expected);
  query(port(), "OPTIMIZE TABLE " + table + " FINAL");
  EXPECT_EQ(sqlAggregates(port(), table), demo.expected);
  // Each run under its file's name, with the frames of that file.
  const auto perRun = query(port(), "SELECT run, count() FROM " + table + " GROUP BY run ORDER BY run FORMAT TSV");
  const auto framesOf = [](const fs::path& file) {
    std::size_t n = 0;
    for (const auto& line : lines(slurp(file))) n += line.find("\"ZELMatFrameDescriptor\"") != std::string::npos;
    return std::to_string(n);
  };
  EXPECT_EQ(perRun, demo.files[0].string() + "\t" + framesOf(demo.files[0]) + "\n" + demo.files[1].string() + "\t" +
                        framesOf(demo.files[1]) + "\n");
}

// The query of the documentation, as written there ("zelmat." made
// `database` + "." and its output TSV), on runs loaded twice: each frame
// counts once, and its window of the last 24 hours holds a run made an hour
// ago, whatever the hour, and not one of yesterday.
TEST_P(ClickHouseRows, TheDocumentedQueryCountsEachFrameOnceAfterTwoLoads) {
  const auto& demo = DemoRuns::get();
  ASSERT_TRUE(demo.error.empty()) << demo.error;
  const std::string docs = slurp(fs::path(ZELMAT_TEST_SOURCE_DIR) / ".." / "docs" / "zelmat-report.md");
  const std::string opening = "clickhouse-client --query \"\n  SELECT function, file, line, count() AS calls";
  const std::size_t begin = docs.find(opening);
  ASSERT_NE(begin, std::string::npos) << "the documentation has no query of the code points";
  const std::size_t body = begin + std::string_view("clickhouse-client --query \"").size();
  std::string sql = docs.substr(body, docs.find('"', body + 20) - body);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"zelmat.", _database + "."},
                                 std::pair<std::string, std::string>{"FORMAT PrettyCompact", "FORMAT TSV"}}) {
    const std::size_t at = sql.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in\n" << sql;
    sql.replace(at, from.size(), to);
  }

  // The demo's runs with the start times of a run made an hour ago, and of
  // one made 30 hours ago.
  const auto stamped = [&](const fs::path& from, const std::string& name, std::int64_t hoursAgo) {
    const std::int64_t start =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        hoursAgo * 3600 * 1000000;
    std::string text;
    for (std::string line : lines(slurp(from))) {
      if (line.find("\"ZELMatFramePerformanceStatistic\"") != std::string::npos) {
        line.insert(line.size() - 2, ",\"start_time\":" + std::to_string(start));
      }
      text += line + "\n";
    }
    const fs::path file = _dir / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  };
  const fs::path recent = stamped(demo.files[0], "recent.jsonl", 1);
  const fs::path old = stamped(demo.files[1], "old.jsonl", 30);
  createAsDocumented(port(), _database, _dir);
  const auto rows = writeRows(_dir, GetParam(), {recent.string(), old.string()});
  insert(port(), _database + ".frames", GetParam().clickHouse, rows);
  insert(port(), _database + ".frames", GetParam().clickHouse, rows);

  // function, file, line, calls, timed, total, max, runs: as the plain table of the recent run alone.
  Aggregates got;
  for (const auto& line : lines(query(port(), sql))) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 8u) << line;
    EXPECT_EQ(fields[7], "1") << line;
    got[fields[0] + "\t" + fields[1] + ":" + fields[2]] =
        fields[3] + "\t" + fields[4] + "\t" + fields[5] + "\t" + (fields[6] == "\\N" ? "-" : fields[6]);
  }
  const Aggregates expected = reportAggregates({recent});
  // LIMIT 20 keeps the code points with the most time.
  ASSERT_LE(expected.size(), 20u);
  EXPECT_EQ(got, expected);
}

// Names with every character that a format must escape, a run name given on
// the command line, and the nulls: a root's mother, a frame that never
// closed, a start time that the records do not carry.
TEST_P(ClickHouseRows, NamesAndNullsArriveUnchanged) {
  using namespace std::string_literals;  // the name holds a NUL
  const std::string function = "say \"hi\"\\n, \\N\t\n\r\x01\x1f \xc3\xa9;\0!"s;
  const std::string file = "C:\\work\\a,b \"c\".cpp";
  const fs::path records = _dir / "names.jsonl";
  using recordText::duration;
  std::string started = recordText::statistic(5, 1, duration(1, 2), duration(30, 20), duration(5, 6));
  started.insert(started.size() - 2, R"(,"start_time":1766444400123456)");
  std::ofstream(records, std::ios::binary)
      << recordText::codePoint(0, R"(say \"hi\"\\n, \\N\t\n\r\u0001\u001f é;\u0000!)", R"(C:\\work\\a,b \"c\".cpp)", -3)
      << "\n"
      << recordText::codePoint(1, "", "", 0) << "\n"
      << recordText::hierarchy(std::nullopt, 5) << "\n"
      << recordText::frame(5, 0) << "\n"
      << recordText::hierarchy(5, 18446744073709551615u) << "\n"
      << recordText::frame(18446744073709551615u, 1) << "\n"
      << recordText::hierarchy(5, 7) << "\n"
      << recordText::frame(7, 0) << "\n"
      << recordText::statistic(7, 2, duration(0, 0), duration(9223372036854775807, 9223372036854775807), duration(0, 4))
      << "\n"
      << started << "\n";
  const std::string run = "night \"7\", ws\\12";
  const std::string table = _database + ".frames";
  createAsDocumented(port(), _database, _dir);
  insert(port(), table, GetParam().clickHouse, writeRows(_dir, GetParam(), {"--run", run, records.string()}));

  const auto hex = [](const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string result;
    for (const unsigned char c : text) result += {kDigits[c >> 4], kDigits[c & 15]};
    return result;
  };
  const auto loaded = query(port(),
                            "SELECT hex(run), frame_id, hex(function), hex(file), line, mother_id, depth, call_number,"
                            " start_time_us, opening_elapsed_us, opening_cpu_us, content_elapsed_us, content_cpu_us,"
                            " closing_elapsed_us, closing_cpu_us FROM " +
                                table + " ORDER BY frame_id FORMAT TSV");
  const std::string r = hex(run) + "\t";
  EXPECT_EQ(loaded, r + "5\t" + hex(function) + "\t" + hex(file) +
                        "\t-3\t\\N\t0\t1\t1766444400123456\t1\t2\t30\t20\t5\t6\n" + r + "7\t" + hex(function) + "\t" +
                        hex(file) + "\t-3\t5\t1\t2\t\\N\t0\t0\t9223372036854775807\t9223372036854775807\t0\t4\n" + r +
                        "18446744073709551615\t\t\t0\t5\t0\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n");
}

// A task link arrives as linked_id, null for the frames without one; a
// table made before that column takes it by the documented ALTER, at its end.
TEST_P(ClickHouseRows, LinksArriveAsLinkedIdAlsoInATableMadeBeforeThem) {
  using recordText::duration;
  const fs::path records = _dir / "linked.jsonl";
  const auto statistic = [&](std::uint64_t frame) {
    return recordText::statistic(frame, 1, duration(1, 1), duration(10, 5), duration(1, 1));
  };
  std::ofstream(records, std::ios::binary)
      << recordText::codePoint(0, "applyCommand", "c.cpp", 1) << "\n"
      << recordText::codePoint(1, "paintPart", "p.cpp", 2) << "\n"
      << recordText::hierarchy(std::nullopt, 0) << "\n"
      << recordText::frame(0, 0) << "\n"
      << recordText::hierarchy(std::nullopt, 1) << "\n"
      << recordText::frame(1, 1) << "\n"
      << R"({"type":"ZELMatFrameLink","content":{"frame_id":1,"linked_frame_id":0}})"
      << "\n"
      << statistic(1) << "\n"
      << statistic(0) << "\n";
  const fs::path rows = writeRows(_dir, GetParam(), {records.string()});
  const std::string select = " ORDER BY frame_id FORMAT TSV";
  const std::string table = _database + ".frames";
  createAsDocumented(port(), _database, _dir);
  insert(port(), table, GetParam().clickHouse, rows);
  EXPECT_EQ(query(port(), "SELECT frame_id, linked_id, function FROM " + table + select),
            "0\t\\N\tapplyCommand\n1\t0\tpaintPart\n");

  std::string before = documentedSchema(_database);
  const std::string column = ",\n    linked_id Nullable(UInt64)";
  ASSERT_NE(before.find(column), std::string::npos) << "the documented schema ends in linked_id";
  before.erase(before.find(column), column.size());
  const std::string old = _database + ".frames_before";
  before.replace(before.find(_database + ".frames"), table.size(), old);
  query(port(), before.substr(before.find(';') + 1));
  query(port(), "ALTER TABLE " + old + " ADD COLUMN linked_id Nullable(UInt64)");
  const auto columns = lines(query(port(), "DESCRIBE TABLE " + old + " FORMAT TSV"));
  ASSERT_FALSE(columns.empty());
  EXPECT_EQ(columns.back().substr(0, columns.back().find('\t', std::string("linked_id\t").size())),
            "linked_id\tNullable(UInt64)");
  insert(port(), old, GetParam().clickHouse, rows);
  EXPECT_EQ(query(port(), "SELECT frame_id, linked_id, function FROM " + old + select),
            "0\t\\N\tapplyCommand\n1\t0\tpaintPart\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, ClickHouseRows, ::testing::ValuesIn(kRowFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// The two servers as the two shards of one Distributed table: the rows go in
// through it, spread over both, and the same figures come back.
TEST(ClickHouseTwoShards, DistributedTableGivesTheReportsFigures) {
  SKIP_WITHOUT_CLICKHOUSE();
  const auto& demo = DemoRuns::get();
  ASSERT_TRUE(demo.error.empty()) << demo.error;
  const auto& servers = ClickHouseServers::get();
  const std::string database = "shards_" + std::to_string(getpid());
  const fs::path dir = makeTempDir("shards");
  for (int shard : {0, 1}) createAsDocumented(servers.port(shard), database, dir);
  const std::string distributed = database + ".frames_all";
  query(servers.port(0), "CREATE TABLE " + distributed + " AS " + database +
                             ".frames ENGINE = Distributed(zelmat_two_shards, " + database +
                             ", frames, cityHash64(run, frame_id))");
  // Synchronous, so that every row is on its shard when the INSERT returns.
  insert(servers.port(0), distributed, "JSONEachRow",
         writeRows(dir, kRowFormats[0], {demo.files[0].string(), demo.files[1].string()}),
         "--insert_distributed_sync=1");

  EXPECT_EQ(sqlAggregates(servers.port(0), distributed), demo.expected);
  const auto count = [&](int shard) {
    return std::stoll("0" + query(servers.port(shard), "SELECT count() FROM " + database + ".frames"));
  };
  const auto total = std::stoll("0" + query(servers.port(0), "SELECT count() FROM " + distributed));
  EXPECT_GT(count(0), 0) << "shard 1 got no row";
  EXPECT_GT(count(1), 0) << "shard 2 got no row";
  EXPECT_EQ(count(0) + count(1), total);
  for (int shard : {0, 1}) query(servers.port(shard), "DROP DATABASE " + database);
  fs::remove_all(dir);
}

// The row options on the command line: what the tool refuses, and a FILE
// that cannot be read among others that can.
TEST(ReportRowsCommand, ExitsAsDocumented) {
  const fs::path dir = makeTempDir("rows-command");
  const std::string good = (dir / "good.jsonl").string();
  std::ofstream(good) << recordText::codePoint(0, "f", "f.cpp", 1) << "\n"
                      << recordText::hierarchy(std::nullopt, 0) << "\n"
                      << recordText::frame(0, 0) << "\n";
  const std::string missing = (dir / "missing.jsonl").string();
  const struct {
    std::vector<std::string> args;
    bool goodOnStdin;
    int status;
    std::string outHas;  // empty: no output at all
    std::string errHas;  // empty: no message at all
  } cases[] = {
      {{"--rows=xml", good}, false, 2, "", "--rows takes 'json' or 'csv'"},
      {{"--rows", "--run", "n", good, good}, false, 2, "", "--run names one run"},
      {{"--rows", "--run"}, false, 2, "", "option '--run' needs a value"},
      {{"--rows", "--run=", good}, false, 2, "", "--run needs a name"},
      {{"--run", "n", good}, false, 2, "", "--run names the run of --rows"},
      {{"--rows", "--folded", good}, false, 2, "", "--rows writes rows instead of the table"},
      // The other file's rows are still written, and the failure is reported.
      {{"--rows", missing, good}, false, 1, R"({"run":")" + good + R"(","frame_id":0,)", "cannot open '" + missing},
      {{"--rows=csv"}, true, 0, "\n\"<stdin>\",0,\"f\",\"f.cpp\",1,\\N,0,\\N,", ""},
      {{"--rows", "--run=ws 1", "-"}, true, 0, R"({"run":"ws 1","frame_id":0,)", ""},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const auto& arg : c.args) words += " " + arg;
    SCOPED_TRACE("zelmat-report" + words);
    const auto result = report(c.args, c.goodOnStdin ? fs::path(good) : fs::path("/dev/null"));
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.outHas.empty()) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_NE(result.out.find(c.outHas), std::string::npos) << result.out;
    }
    if (c.errHas.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.errHas), std::string::npos) << result.err;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
