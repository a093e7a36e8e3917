// zelmat-report reading task links and trace lines: a "ZELMatFrameLink"
// record puts its frame's stacks under the stack of the frame that handed
// the work over (on any thread, open or already settled), unless the threads
// are read apart; "ZELMatTraceLine" records reach the sinks in order. Both
// records are read alike in the tracker's layout and in any other spelling,
// and a bad one is a diagnostic of its line.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ReportReading.h"
#include "ZELMatRecordText.h"
#include "reader/ZELMatRecordLineParser.h"

namespace {

using mat::report::ParsedRecord;
using mat::report::ReadOptions;
using mat::report::ZELMatRecordLineParser;
using mat::report::testing::Diagnostic;
using mat::report::testing::ReportReading;
namespace records = zelmat::test::records;

// Writes the record in the compact field order of the tracker's own layout. Going through
// std::to_string on unsigned values keeps the whole 64-bit range, so the LinkLargest case really
// carries 18446744073709551615.
std::string linkRecord(std::uint64_t frame, std::uint64_t linked) {
  return R"({"type":"ZELMatFrameLink","content":{"frame_id":)" + std::to_string(frame) + R"(,"linked_frame_id":)" +
         std::to_string(linked) + "}}";
}
// The text is pasted between the quotes as it stands, so callers pass it already escaped for JSON:
// R"(a\"b)" here is read back as a"b. Channel and level are fixed, and expected strings such as
// "[mat_apply] [INFO]" rely on them.
std::string traceLineRecord(std::uint64_t thread, std::int64_t time, const std::string& textJson) {
  return R"({"type":"ZELMatTraceLine","content":{"thread":)" + std::to_string(thread) + R"(,"time_us":)" +
         std::to_string(time) + R"(,"channel":"mat_apply","level":"INFO","text":")" + textJson + "\"}}";
}
// Of the three durations only the content one varies; the tests derive their self times and folded
// figures from it. The others are fixed fillers, equal for every frame.
std::string statisticRecord(std::uint64_t frame, std::int64_t content) {
  return records::statistic(frame, 1, records::duration(3, 1), records::duration(content, 0), records::duration(2, 1));
}
std::string lines(const std::vector<std::string>& records) {
  std::string text;
  for (const auto& r : records) text += r + "\n";
  return text;
}

// --- one line, one record --------------------------------------------------

struct SpellingCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::string line;
};

// Flattens the link fields and the trace line fields whatever the kind, so that a field set by one
// reading and not by the other shows up as a difference. The brackets keep an empty channel, level
// or text visible.
std::string describe(const ParsedRecord& r) {
  std::ostringstream out;
  out << static_cast<int>(r.kind) << ' ' << r.frameId << ' ' << r.linkedFrameId << ' ' << r.traceLine.thread << ' '
      << r.traceLine.timeUs << " [" << r.traceLine.channel << "] [" << r.traceLine.level << "] [" << r.traceLine.text
      << "] " << r.traceLine.recordLine;
  return out.str();
}

class ReportLinkSpelling : public ::testing::TestWithParam<SpellingCase> {};

// The byte-for-byte reading of the tracker's layout and the JSON parser give
// the same record, whichever of them reads the line.
TEST_P(ReportLinkSpelling, IsReadAlikeByTheTrackerLayoutAndTheJsonParser) {
  // The last argument of parse chooses the path: true allows the byte-for-byte reading, false
  // leaves the line to the JSON parser. A spelling outside the tracker's layout, such as
  // LinkSpaced, must give its record with true as well.
  ZELMatRecordLineParser parser;
  // Two fresh records, because parse leaves fields that a record kind does not use as they were;
  // leftovers in a shared one could hide a difference.
  ParsedRecord fast, checked;
  ASSERT_EQ(parser.parse(GetParam().line, 4, fast, true), std::nullopt);
  ASSERT_EQ(parser.parse(GetParam().line, 4, checked, false), std::nullopt);
  EXPECT_EQ(describe(fast), describe(checked));
  // Equal descriptions alone would also pass if both paths took the line for some other kind of
  // record, so the kind is checked by itself.
  EXPECT_TRUE(fast.kind == ParsedRecord::Kind::Link || fast.kind == ParsedRecord::Kind::TraceLine);
}

// The spellings cover what may differ between the two paths: spacing, field order, an additional
// field ("more"), escapes, raw UTF-8, a byte that is not UTF-8, an empty text and the largest id.
// The literal "Fl\xE4" "che" is split because a hex escape takes in every hex digit after it, and
// the c would become part of the number.
INSTANTIATE_TEST_SUITE_P(
    Records, ReportLinkSpelling,
    ::testing::Values(
        SpellingCase{"Link", linkRecord(9, 7)},
        SpellingCase{"LinkSpaced",
                     R"({ "type" : "ZELMatFrameLink", "content" : { "frame_id" : 9, "linked_frame_id" : 7 } })"},
        SpellingCase{"LinkFieldsSwapped", R"({"content":{"linked_frame_id":7,"frame_id":9},"type":"ZELMatFrameLink"})"},
        SpellingCase{"LinkLargest", linkRecord(18446744073709551615ull, 0)},
        SpellingCase{"TraceLine", traceLineRecord(2, 1681722303000120, "painted face 4")},
        SpellingCase{"TraceLineEscaped", traceLineRecord(2, -5, R"(say \"hi\"\\ \u00e9\ttab)")},
        SpellingCase{"TraceLineUtf8", traceLineRecord(0, 0, "Fläche \xE2\x82\xAC [...]")},
        SpellingCase{"TraceLineNotUtf8", traceLineRecord(0, 0,
                                                         "Fl\xE4"
                                                         "che")},
        SpellingCase{"TraceLineEmptyText", traceLineRecord(3, 1, "")},
        SpellingCase{
            "TraceLineReordered",
            R"({"type":"ZELMatTraceLine","content":{"text":"x","level":"WARNING","channel":"c","time_us":5,"thread":1,"more":[1]}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportLinkSpelling, TakesTheFieldsOfEachRecord) {
  ZELMatRecordLineParser parser;
  // One record is reused for all three parses on purpose: the description expected below shows
  // what a later parse leaves in place.
  ParsedRecord r;
  ASSERT_EQ(parser.parse(linkRecord(9, 7), 1, r), std::nullopt);
  EXPECT_EQ(r.kind, ParsedRecord::Kind::Link);
  EXPECT_EQ(r.frameId, 9u);
  EXPECT_EQ(r.linkedFrameId, 7u);
  ASSERT_EQ(parser.parse(traceLineRecord(2, 77, R"(a\"b)"), 6, r), std::nullopt);
  EXPECT_EQ(r.kind, ParsedRecord::Kind::TraceLine);
  EXPECT_EQ(describe(r), "5 9 7 2 77 [mat_apply] [INFO] [a\"b] 6");
  ASSERT_EQ(parser.parse(traceLineRecord(0, 0,
                                         "Fl\xE4"
                                         "che"),
                         1, r),
            std::nullopt);
  // The single byte E4 announces a longer UTF-8 sequence that the following c does not continue.
  // It is replaced by EF BF BD, the encoding of U+FFFD, while the letters around it stay.
  EXPECT_EQ(r.traceLine.text,
            "Fl\xEF\xBF\xBD"
            "che")
      << "repaired as every name is";
}

// A line that must be refused, with the complete message. The message is compared as a whole, so
// any change of wording in the parser has to be made here too.
struct BadRecordCase {
  const char* name;
  std::string line;
  std::string message;
};

class ReportBadLinkRecord : public ::testing::TestWithParam<BadRecordCase> {};

// The quick reading may not accept or word a bad line differently from the JSON parser. Both
// checks are EXPECT, so a failure of the first still shows what the second path says.
TEST_P(ReportBadLinkRecord, IsOneMessageOnEitherPath) {
  ZELMatRecordLineParser parser;
  ParsedRecord r;
  EXPECT_EQ(parser.parse(GetParam().line, 1, r, true), GetParam().message);
  EXPECT_EQ(parser.parse(GetParam().line, 1, r, false), GetParam().message);
}

// 18446744073709551616 is one above the largest 64-bit unsigned value and has its own out-of-range
// message, whereas -9 and null count as not being an unsigned integer. In the last case the text
// holds a raw tab, which JSON forbids inside a string, so the line must fail as invalid JSON even
// when the quick reading is allowed.
INSTANTIATE_TEST_SUITE_P(
    Records, ReportBadLinkRecord,
    ::testing::Values(
        BadRecordCase{
            "LinkWithoutLinkedFrame", R"({"type":"ZELMatFrameLink","content":{"frame_id":9}})",
            R"("ZELMatFrameLink" record: field "linked_frame_id" is missing or not an unsigned integer; line skipped)"},
        BadRecordCase{
            "LinkToNull", R"({"type":"ZELMatFrameLink","content":{"frame_id":9,"linked_frame_id":null}})",
            R"("ZELMatFrameLink" record: field "linked_frame_id" is missing or not an unsigned integer; line skipped)"},
        BadRecordCase{
            "LinkNegative", R"({"type":"ZELMatFrameLink","content":{"frame_id":-9,"linked_frame_id":7}})",
            R"("ZELMatFrameLink" record: field "frame_id" is missing or not an unsigned integer; line skipped)"},
        BadRecordCase{
            "LinkTooLarge",
            R"({"type":"ZELMatFrameLink","content":{"frame_id":9,"linked_frame_id":18446744073709551616}})",
            R"("ZELMatFrameLink" record: field "linked_frame_id" is a number out of the range of a 64-bit unsigned integer; line skipped)"},
        BadRecordCase{"TraceLineWithoutText",
                      R"({"type":"ZELMatTraceLine","content":{"thread":1,"time_us":5,"channel":"c","level":"INFO"}})",
                      R"("ZELMatTraceLine" record: field "text" is missing or not a string; line skipped)"},
        BadRecordCase{
            "TraceLineTimeNotWhole",
            R"({"type":"ZELMatTraceLine","content":{"thread":1,"time_us":5.5,"channel":"c","level":"INFO","text":""}})",
            R"("ZELMatTraceLine" record: field "time_us" is missing or not a signed integer; line skipped)"},
        BadRecordCase{
            "TraceLineTextNumber",
            R"({"type":"ZELMatTraceLine","content":{"thread":1,"time_us":5,"channel":"c","level":"INFO","text":7}})",
            R"("ZELMatTraceLine" record: field "text" is missing or not a string; line skipped)"},
        BadRecordCase{
            "TraceLineTextControl",
            "{\"type\":\"ZELMatTraceLine\",\"content\":{\"thread\":1,\"time_us\":5,\"channel\":\"c\",\"level\":"
            "\"INFO\",\"text\":\"a\tb\"}}",
            "not valid JSON: Within strings, some characters must be escaped, we found unescaped characters; "
            "line skipped"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- links into stacks -----------------------------------------------------

const std::string kCodePoints =
    lines({records::codePoint(0, "applyCommand", "c.cpp", 1), records::codePoint(1, "paintPart", "p.cpp", 2),
           records::codePoint(2, "paintFace", "p.cpp", 3)});

// Frame 0 (applyCommand) hands work to frame 1 (paintPart, another thread,
// while 0 is open), whose paintFace (2) hands work on to frame 4 (paintFace,
// a third thread); frame 3 (paintPart) runs linked to 0 after 0 has closed.
const std::string kLinkedRun =
    kCodePoints +
    lines({records::hierarchy(std::nullopt, 0), records::frame(0, 0), records::hierarchy(std::nullopt, 1),
           records::frame(1, 1), linkRecord(1, 0), records::hierarchy(1, 2), records::frame(2, 2),
           records::hierarchy(std::nullopt, 4), records::frame(4, 2), linkRecord(4, 2), statisticRecord(2, 30),
           statisticRecord(1, 50), statisticRecord(4, 20), statisticRecord(0, 100), records::hierarchy(std::nullopt, 3),
           records::frame(3, 1), linkRecord(3, 0), statisticRecord(3, 10)});

// Stacks hold code point ids, not frame ids. Frame 4 runs code point 2 and is linked to frame 2,
// whose stack is 0, 1, 2 through its mother 1 and that frame's link to 0; adding its own code
// point gives 0, 1, 2, 2.
TEST(ReportLinks, PutALinkedFrameUnderTheWholeStackOfTheFrameThatLinkedIt) {
  const auto reading = ReportReading::ofText(kLinkedRun);
  EXPECT_TRUE(reading.diagnostics().empty());
  using Stack = std::vector<std::uint64_t>;
  EXPECT_EQ(reading.frame(1).stack, (Stack{0, 1}));
  EXPECT_EQ(reading.frame(2).stack, (Stack{0, 1, 2}));
  EXPECT_EQ(reading.frame(4).stack, (Stack{0, 1, 2, 2})) << "across two links";
  EXPECT_EQ(reading.frame(3).stack, (Stack{0, 1})) << "linked to a frame already settled";
  EXPECT_EQ(reading.frame(4).linkedId, 2u);
  EXPECT_EQ(reading.frame(4).motherId, std::nullopt) << "a root of its own thread still";
  EXPECT_EQ(reading.frame(2).linkedId, std::nullopt);
  // Recursion and self time are those of the frame's own thread.
  EXPECT_EQ(reading.frame(4).recursionDepth, 0u);
  // Frame 1's content of 50 is not taken off, since it ran on another thread and is linked, not
  // nested. Frame 1 itself loses the 30 of its nested child, frame 2, leaving 20.
  EXPECT_EQ(reading.frame(0).selfTime, 100);
  EXPECT_EQ(reading.frame(1).selfTime, 20);
  // Frames with equal stacks are summed: frame 1's own 20 and frame 3's own 10 make the 30 of
  // applyCommand;paintPart. Frame 2 keeps its full 30, because frame 4 is linked to it and not its
  // child.
  EXPECT_EQ(reading.folded(),
            "applyCommand 100\n"
            "applyCommand;paintPart 30\n"
            "applyCommand;paintPart;paintFace 30\n"
            "applyCommand;paintPart;paintFace;paintFace 20\n");
  EXPECT_EQ(reading.table(), ReportReading::ofText(kLinkedRun, ReadOptions{.threadsApart = true}).table())
      << "the table's figures are per thread";
}

TEST(ReportLinks, KeepEachThreadsRootsWhenTheThreadsAreReadApart) {
  const auto reading = ReportReading::ofText(kLinkedRun, ReadOptions{.threadsApart = true});
  EXPECT_TRUE(reading.diagnostics().empty());
  EXPECT_EQ(reading.frame(4).stack, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(reading.frame(4).linkedId, 2u) << "the link is still told";
  // The same 180 units in total as with links followed, only under other stacks: the 30 of
  // paintPart are again 20 from frame 1 and 10 from frame 3, now both roots.
  EXPECT_EQ(reading.folded(),
            "applyCommand 100\n"
            "paintFace 20\n"
            "paintPart 30\n"
            "paintPart;paintFace 30\n");
}

TEST(ReportLinks, AreReadInRecordsOutOfTheTrackersOrderToo) {
  // The same run sorted by record type: kept whole until its end.
  std::vector<std::string> sorted;
  std::istringstream in(kLinkedRun);
  for (std::string line; std::getline(in, line);) sorted.push_back(line);
  // Sorting the lines as plain text destroys the nesting order of the run, so the reader can no
  // longer settle frames from the order in which records arrive.
  std::sort(sorted.begin(), sorted.end());
  const auto reading = ReportReading::ofText(lines(sorted));
  EXPECT_TRUE(reading.diagnostics().empty());
  EXPECT_EQ(reading.folded(), ReportReading::ofText(kLinkedRun).folded());
}

TEST(ReportLinks, ThatCannotBeFollowedAreToldAndLeaveTheirFrameARoot) {
  const auto reading = ReportReading::ofText(
      kCodePoints +
      lines({records::hierarchy(std::nullopt, 0), records::frame(0, 0), linkRecord(0, 70), statisticRecord(0, 10),
             records::hierarchy(std::nullopt, 1), records::frame(1, 1), linkRecord(1, 71), linkRecord(1, 0),
             statisticRecord(1, 10), linkRecord(1, 0), records::hierarchy(std::nullopt, 2), records::frame(2, 2),
             linkRecord(2, 2), statisticRecord(2, 10), linkRecord(5, 0)}));
  EXPECT_EQ(
      reading.diagnostics(),
      (std::vector<Diagnostic>{
          {6,
           "warning: frame 0 is linked to frame 70, which no record of the run describes; such a frame "
           "stays a root of its thread (told once per run)"},
          {11, R"(frame 1 has a second "ZELMatFrameLink" record (first at line 10); line skipped)"},
          {13, R"("ZELMatFrameLink" record of frame 1: the frame was already reported; line skipped)"},
          {16, R"("ZELMatFrameLink" record of frame 2: linked to itself; line skipped)"},
          {18,
           R"("ZELMatFrameLink" record for frame 5, which no "ZELMatFrameDescriptor" record describes; line skipped)"}}));
  EXPECT_EQ(reading.folded(), "applyCommand 10\npaintFace 10\npaintPart 10\n");
}

// Until a run's first link, only the frames settled last are kept for the
// links to come: a command that returned just before its task ran is found,
// one reported tens of thousands of frames before is not.
TEST(ReportLinks, ToAFrameSettledBeforeTheRunsFirstLinkAreFollowedWhileItIsRecent) {
  // One distance well below and one well above the 32768 frames that the check below uses as its
  // boundary; the exact limit is not pinned down here.
  for (const std::uint64_t between : {std::uint64_t{1000}, std::uint64_t{40000}}) {
    SCOPED_TRACE(between);
    // Frame 0 is settled before anything else happens, and no link occurs until the very end, so
    // it has to survive among the recently settled frames to be found.
    std::vector<std::string> run{records::hierarchy(std::nullopt, 0), records::frame(0, 0), statisticRecord(0, 10)};
    for (std::uint64_t id = 1; id <= between; ++id) {
      run.insert(run.end(), {records::hierarchy(std::nullopt, id), records::frame(id, 2), statisticRecord(id, 1)});
    }
    // Ids run without gaps: 0 is the command, 1 to between are the unrelated frames, and this is
    // the next free one.
    const std::uint64_t task = between + 1;
    run.insert(run.end(), {records::hierarchy(std::nullopt, task), records::frame(task, 1), linkRecord(task, 0),
                           statisticRecord(task, 5)});
    const auto reading = ReportReading::ofText(kCodePoints + lines(run));
    if (between < 32768) {
      EXPECT_TRUE(reading.diagnostics().empty());
      EXPECT_EQ(reading.frame(task).stack, (std::vector<std::uint64_t>{0, 1}));
    } else {
      // The line is that of the link: 3 code points, 3 records for frame 0, 3 for each frame
      // between, and the link is third among the task's records. For 40000 that is 3 + 120000 + 3
      // + 3 = 120009.
      EXPECT_EQ(reading.diagnostics(),
                (std::vector<Diagnostic>{
                    {3 + 3 * between + 3 + 3,
                     "warning: frame " + std::to_string(task) +
                         " is linked to frame 0, which was reported too long before the run's first link to be "
                         "followed; such a frame stays a root of its thread (told once per run)"}}));
      EXPECT_EQ(reading.frame(task).stack, (std::vector<std::uint64_t>{1}));
    }
  }
}

// Following the links blindly would never reach a root. The test asks for a message and for both
// frames to be reported, and leaves open at which of the two links the loop is cut.
TEST(ReportLinks, ThatLoopAreCutOpen) {
  // Written by hand: 0 linked to 1 and 1 to 0, out of any tracker's order.
  const auto reading = ReportReading::ofText(
      kCodePoints + lines({records::hierarchy(std::nullopt, 0), records::frame(0, 0), linkRecord(0, 1),
                           records::hierarchy(std::nullopt, 1), records::frame(1, 1), linkRecord(1, 0),
                           statisticRecord(1, 10), statisticRecord(0, 10)}));
  // Must stop the test here, since the loop over the messages would pass without checking anything
  // if there were none.
  ASSERT_FALSE(reading.diagnostics().empty());
  for (const auto& d : reading.diagnostics()) EXPECT_NE(d.message.find("loop back"), std::string::npos) << d.message;
  EXPECT_EQ(reading.frames().size(), 2u);
}

TEST(ReportTraceLines, ReachTheSinksInOrderAndLeaveTheFiguresAlone) {
  const std::string frames =
      kCodePoints + lines({records::hierarchy(std::nullopt, 0), records::frame(0, 0), statisticRecord(0, 10)});
  // One trace line comes before even the code points and one after the last statistic, so neither
  // needs an open frame or a known code point around it. The first also moves all frame records
  // down by a line, which must not alter the figures.
  const auto withLines = ReportReading::ofText(lines({traceLineRecord(1, 5, "first")}) + frames +
                                               lines({traceLineRecord(2, 6, R"(second \"quoted\")")}));
  EXPECT_TRUE(withLines.diagnostics().empty());
  // Guards the indexing below, which would read past the end if a line were lost.
  ASSERT_EQ(withLines.traceLines().size(), 2u);
  EXPECT_EQ(withLines.traceLines()[0].text, "first");
  EXPECT_EQ(withLines.traceLines()[0].recordLine, 1u);
  EXPECT_EQ(withLines.traceLines()[1].text, "second \"quoted\"");
  EXPECT_EQ(withLines.traceLines()[1].thread, 2u);
  const auto without = ReportReading::ofText(frames);
  EXPECT_EQ(withLines.table(), without.table());
  EXPECT_EQ(withLines.folded(), without.folded());
}

// --- random runs of linking threads ----------------------------------------

// Threads open and close frames at random, their records interleaved as a
// tracker writes them; a thread's outermost frame is linked, at random, to
// any frame met before (open or closed, of any thread). Every settled frame's
// stack must be the chain through its mothers and links, its shared part
// must really be shared with the frame before, its recursion depth that of
// its own thread, and the folded stacks must sum each chain's own work.
struct RandomRun {
  // The records together with the answers expected from reading them, worked out while the records
  // are written and not by the reader under test.
  std::string text;
  std::map<std::uint64_t, std::vector<std::uint64_t>> stacks;  // frame -> code points, root first
  std::map<std::uint64_t, std::uint64_t> depth;                // frame -> recursion depth in its thread
  // Keyed by the joined names, so iterating gives the stacks in the sorted order in which the
  // folded output is expected.
  std::map<std::string, std::int64_t> folded;
};

// Plays the threads one random step at a time: each turn picks a thread and either opens a frame
// in it or closes its innermost one. The same seed gives the same sequence of engine values, so a
// failing seed can be run again.
RandomRun makeRandomRun(std::uint32_t seed, int threads, int frames) {
  std::mt19937 random(seed);
  const char* names[] = {"applyCommand", "paintPart", "paintFace", "mesh"};
  RandomRun run;
  std::vector<std::string> out;
  for (std::uint64_t c = 0; c < 4; ++c) out.push_back(records::codePoint(c, names[c], "a.cpp", 1 + c));
  struct Open {
    std::uint64_t id, codePoint;
    // Sum of the contents of the direct children closed so far, on the same thread; linked frames
    // add nothing to it.
    std::int64_t childContent;
  };
  // One stack of open frames per thread, innermost last.
  std::vector<std::vector<Open>> open(threads);
  std::map<std::uint64_t, std::int64_t> ownWork;
  std::uint64_t next = 0;
  const auto name = [&](const std::vector<std::uint64_t>& stack) {
    std::string s;
    for (std::uint64_t c : stack) {
      if (!s.empty()) s += ';';
      s += names[c];
    }
    return s;
  };
  // Goes on after the last frame has been opened until every thread has closed its own, so that
  // each frame gets its statistic record. Turns that pick an empty thread by then do nothing.
  while (next < static_cast<std::uint64_t>(frames) ||
         std::any_of(open.begin(), open.end(), [](auto& o) { return !o.empty(); })) {
    auto& chain = open[random() % threads];
    // A thread without open frames has nothing to close, so it opens one as long as frames remain;
    // otherwise a coin decides.
    const bool opens = next < static_cast<std::uint64_t>(frames) && (chain.empty() || random() % 2 == 0);
    if (opens) {
      const std::uint64_t id = next++, codePoint = random() % 4;
      std::vector<std::uint64_t> stack;
      std::uint64_t depth = 0;
      out.push_back(records::hierarchy(chain.empty() ? std::nullopt : std::optional(chain.back().id), id));
      out.push_back(records::frame(id, codePoint));
      if (!chain.empty()) {
        // The mother's stack already contains whatever came through a link of her thread's root,
        // so a nested frame inherits the chain without a link record of its own.
        stack = run.stacks[chain.back().id];
        // Counts the open frames of this thread with the same code point, leaving out those
        // reached through the link. With 2, 1, 2 open, another frame of code point 2 has depth 2.
        for (const Open& o : chain) depth += o.codePoint == codePoint;
      } else if (id > 0 && random() % 4 != 0) {
        // Any smaller id has been opened before, on whichever thread, and its stack is kept after
        // it closes. The test for id > 0 also keeps this from dividing by zero.
        const std::uint64_t linked = random() % id;
        out.push_back(linkRecord(id, linked));
        stack = run.stacks[linked];
      }
      stack.push_back(codePoint);
      run.stacks[id] = stack;
      run.depth[id] = depth;
      chain.push_back({id, codePoint, 0});
    } else if (!chain.empty()) {
      // Copied before pop_back, which would leave a reference to the closed frame dangling.
      const Open closing = chain.back();
      chain.pop_back();
      const std::int64_t own = random() % 50;
      // A frame's content includes its children's: own work of 20 over children of 30 is written
      // as 50, and the reader has to find the 20 again.
      const std::int64_t content = own + closing.childContent;
      if (!chain.empty()) chain.back().childContent += content;
      out.push_back(statisticRecord(closing.id, content));
      // Adds up frames that share a stack. Own work may be 0, and the entry is made even then, so
      // a stack with a figure of 0 is expected as a folded line too.
      run.folded[name(run.stacks[closing.id])] += own;
    }
  }
  run.text = lines(out);
  return run;
}

TEST(ReportLinks, FollowChainsAcrossThreadsInRandomRuns) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    const RandomRun run = makeRandomRun(seed, 8, 400);
    const auto reading = ReportReading::ofText(run.text);
    ASSERT_TRUE(reading.diagnostics().empty()) << reading.diagnostics().front().message;
    ASSERT_EQ(reading.frames().size(), run.stacks.size());
    const std::vector<std::uint64_t>* before = nullptr;
    for (const auto& f : reading.frames()) {
      ASSERT_EQ(f.stack, run.stacks.at(f.id)) << "frame " << f.id;
      EXPECT_EQ(f.recursionDepth, run.depth.at(f.id)) << "frame " << f.id;
      // The first frame has none before it to share with, so its own count is left out and 0
      // stands in, which makes the comparison below an empty one.
      const std::size_t shared = before == nullptr ? 0 : f.sharedStack;
      ASSERT_LE(shared, std::min(f.stack.size(), before == nullptr ? 0 : before->size()));
      // Verifies that the claimed part is truly common to both stacks. A count smaller than the
      // longest common part passes as well.
      EXPECT_TRUE(std::equal(f.stack.begin(), f.stack.begin() + static_cast<std::ptrdiff_t>(shared),
                             before == nullptr ? f.stack.begin() : before->begin()))
          << "frame " << f.id << " shares " << shared;
      before = &f.stack;
    }
    std::string expected;
    // Compares the complete text, so a missing stack, an extra one or a different order fails as
    // surely as a wrong sum.
    for (const auto& [stack, own] : run.folded) expected += stack + " " + std::to_string(own) + "\n";
    EXPECT_EQ(reading.folded(), expected);
  }
}

}  // namespace
