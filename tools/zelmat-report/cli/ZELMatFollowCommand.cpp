// The loop of zelmat-report --follow: one thread reads the file, settles
// frames, draws and waits, so that what a screen shows is always a state
// that the records reached. The signals and the screen are
// ZELMatFollowTerminal's.
#include "cli/ZELMatFollowCommand.h"
#include "cli/ZELMatFollowTerminal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/ZELMatFollowWindow.h"
#include "model/ZELMatFrameSink.h"
#include "model/ZELMatRecordTypes.h"
#include "views/ZELMatFollowTable.h"
#include "reader/ZELMatFrameStream.h"
#include "reader/ZELMatGrowingFile.h"
#include "model/ZELMatProgramName.h"

namespace mat::report {

namespace {

using Clock = std::chrono::steady_clock;

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// --- messages ----------------------------------------------------------

// The bad lines of a run, each told as it is found, but at most kShown of
// each kind (the message with its numbers left out: "statistic for frame 7,
// which no ..." is one kind whatever the frame); the rest of a kind is one
// line with its count when the run ends. A file of millions of bad lines
// gives a few lines, and what a kind is keeps its first example only.
class FoldedMessages {
 public:
  static constexpr std::size_t kShown = 3;
  static constexpr std::size_t kKinds = 256;  // kinds told apart; the others are folded as one

  // The text to tell now, or nothing when the message is folded.
  std::optional<std::string> add(const StreamDiagnostic& d) {
    std::string key;
    if (_kinds.size() < kKinds || _index.count(kindOf(d.message)) != 0) {
      key = kindOf(d.message);
    }
    auto [it, inserted] = _index.try_emplace(key, _kinds.size());
    if (inserted) _kinds.push_back({});
    Kind& kind = _kinds[it->second];
    if (++kind.seen <= kShown) return d.file + ':' + std::to_string(d.line) + ": " + d.message;
    if (kind.seen == kShown + 1) kind.first = d.file + ':' + std::to_string(d.line) + ": " + d.message;
    kind.lastLine = d.line;
    return std::nullopt;
  }

  // One line per kind that had more than kShown messages; starts over.
  std::vector<std::string> end() {
    std::vector<std::string> lines;
    for (const Kind& kind : _kinds) {
      if (kind.seen <= kShown) continue;
      const std::size_t more = kind.seen - kShown - 1;
      lines.push_back(kind.first + (more == 0 ? std::string()
                                              : " (and " + std::to_string(more) + " more like it, to line " +
                                                    std::to_string(kind.lastLine) + ")"));
    }
    _kinds.clear();
    _index.clear();
    return lines;
  }

 private:
  struct Kind {
    std::size_t seen = 0;
    std::string first;  // the first message not told
    std::size_t lastLine = 0;
  };
  static std::string kindOf(const std::string& message) {
    std::string kind;
    for (std::size_t i = 0; i < message.size(); ++i) {
      const bool digit = message[i] >= '0' && message[i] <= '9';
      if (!digit) {
        kind += message[i];
      } else if (i == 0 || message[i - 1] < '0' || message[i - 1] > '9') {
        kind += '#';
      }
    }
    return kind;
  }

  std::vector<Kind> _kinds;
  std::unordered_map<std::string, std::size_t> _index;
};

// --- the follower ------------------------------------------------------

class Follower {
 public:
  Follower(const std::string& file, const ReadOptions& read, const ZELMatFollowOptions& options, std::ostream& err,
           TerminalScreen* screen)
      : _fileName(file),
        _read(read),
        _options(options),
        _err(err),
        _screen(screen),
        _window(seconds(options.windowSeconds)),
        _stream(_window),
        _file(file, ZELMatFrameStream::kMaxLineBytes),
        _lines{.line = [this](std::string_view line) { _stream.readLine(line); },
               .longLine = [this] { _stream.skipLongLine(); },
               .unending = [this] { _stream.unendingLine(); }} {
    _stream.setDiagnosticHandler([this](const StreamDiagnostic& d) {
      ++_skipped;
      if (auto text = _messages.add(d)) say(*text);
    });
    // Beside a screen, messages still reach a standard error that is not the terminal.
    _errBesideScreen = _screen != nullptr && !::isatty(STDERR_FILENO);
    _catchingUp = options.fromEnd;
    _window.setCounting(!_catchingUp);
  }

  // The file was there at some time.
  bool opened() const { return _opened; }

  int run(const SignalFlags& signals) {
    constexpr std::size_t kReadBytes = std::size_t{1} << 20;
    const auto interval = seconds(_options.intervalSeconds);
    const auto start = Clock::now();
    auto nextDraw = start + interval;
    auto lastData = start;
    _stream.beginRun(_fileName, _read);
    if (_screen != nullptr) draw();
    while (!signals.stopAsked()) {
      auto now = Clock::now();
      _window.advance(now - start);
      // Catching up stops at the size the file had: what comes later counts.
      const bool wasOpen = _file.isOpen();
      std::size_t readBytes = kReadBytes;
      if (_catchingUp && wasOpen) {
        readBytes = static_cast<std::size_t>(std::min<std::uint64_t>(
            kReadBytes, _file.sizeWhenOpened() - std::min(_file.offset(), _file.sizeWhenOpened())));
      }
      const auto step = _file.read(_lines, std::max<std::size_t>(readBytes, 1));
      _stream.releaseDiagnostics();
      _opened = _opened || _file.isOpen();
      // A file that is not there yet has no records so far.
      if (_catchingUp && (!_file.isOpen() || _file.offset() >= _file.sizeWhenOpened())) {
        _catchingUp = false;
        _window.setCounting(true);
      }
      if (!step.error.empty()) say(std::string(kProgramName) + ": " + step.error);
      if (step.change != ZELMatGrowingFile::Change::none) newRun(step.change);
      if (step.bytes > 0) lastData = now;
      now = Clock::now();
      if (signals.takeSuspend()) {
        // Ctrl-Z: the shell gets its terminal back while the tool is stopped.
        if (_screen != nullptr) _screen->leave();
        std::raise(SIGSTOP);
        if (_screen != nullptr) {
          _screen->enter();
          draw();
        }
      }
      if (signals.takeResize() && _screen != nullptr) {
        draw();
      }
      if (now >= nextDraw) {
        draw();
        nextDraw = std::max(nextDraw + interval, now);
      }
      if (_options.untilIdleSeconds && now - lastData >= seconds(*_options.untilIdleSeconds)) break;
      // More is waiting: read on at once, a look at the keys aside.
      int timeoutMs = 0;
      if (step.bytes < readBytes && step.change == ZELMatGrowingFile::Change::none) {
        auto until = std::min(nextDraw, now + std::chrono::milliseconds(100));
        if (_options.untilIdleSeconds) until = std::min(until, lastData + seconds(*_options.untilIdleSeconds));
        timeoutMs = static_cast<int>(
            std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
      }
      if (waitForKeys(signals, _screen, timeoutMs)) break;
    }
    _file.endLine(_lines);
    _stream.endRun();
    tellFolded();
    if (_screen == nullptr) writeTable("final");
    std::cout.flush();
    return std::cout ? 0 : 1;
  }

 private:
  void say(const std::string& text) {
    if (_screen != nullptr) _notice = text;
    if (_screen == nullptr || _errBesideScreen) _err << text << '\n';
  }

  void tellFolded() {
    for (const std::string& line : _messages.end()) say(line);
  }

  // The file was truncated or replaced: a new run of the table, counted
  // from its first record. The stream reads on in the same run, since the
  // writer that goes on writing refers to the code points and the frames it
  // described before (a writer that starts over describes them anew).
  void newRun(ZELMatGrowingFile::Change change) {
    _stream.releaseDiagnostics();
    tellFolded();
    if (_screen == nullptr) writeTable("end of run");
    _catchingUp = false;
    _window.setCounting(true);
    _window.newRun();
    _skipped = 0;
    _recordsBefore = _stream.runs().back().recordLineCount;
    // What the writer wrote between the last look and the rotation is gone.
    _stream.recordsMayBeLost();
    say(std::string(kProgramName) + ": " + _fileName +
        (change == ZELMatGrowingFile::Change::truncated ? " was truncated" : " was replaced") +
        "; a new run starts at its beginning");
  }

  std::vector<ZELMatFollowRow> rows(std::uint64_t& open) const {
    std::unordered_map<PointId, std::uint64_t> openFrames;
    open = 0;
    _stream.forEachOpenCodePoint([&](const CodePoint& point, std::uint64_t frames) {
      openFrames[point.point] = frames;
      open += frames;
    });
    return _window.rows(_stream.places(), openFrames);
  }

  std::string status(std::uint64_t open) const {
    const RunReading& reading = _stream.runs().back();
    return _fileName + "  run " + std::to_string(_window.run() + 1) + "  frames " + std::to_string(_window.frames()) +
           "  records " + std::to_string(reading.recordLineCount - _recordsBefore) + "  skipped " +
           std::to_string(_skipped) + "  open " + std::to_string(open);
  }

  void writeTable(std::string_view note) {
    std::uint64_t open = 0;
    const auto table = rows(open);
    std::cout << "-- " << utcNow() << "  " << status(open);
    if (!note.empty()) std::cout << "  " << note;
    std::cout << '\n' << formatFollowTable(table, _stream.places());
    std::cout.flush();
  }

  void draw() {
    if (_screen == nullptr) {
      writeTable("");
      return;
    }
    std::uint64_t open = 0;
    const auto table = rows(open);
    const auto [columns, lines] = _screen->size();
    constexpr std::size_t kHeadLines = 4;  // title, status, notice, the table's header
    std::vector<std::string> screen;
    screen.push_back(std::string(kProgramName) + " --follow  " + utcNow() + "  window " +
                     formatSeconds(_options.windowSeconds) + "  q quits");
    screen.push_back(status(open));
    screen.push_back(!_file.isOpen() ? "waiting for " + _fileName
                     : _catchingUp   ? "reading the records so far..."
                                     : _notice);
    const std::string text =
        formatFollowTableToWidth(table, _stream.places(), columns, lines > kHeadLines ? lines - kHeadLines : 1);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      screen.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    _screen->draw(screen);
  }

  static std::string formatSeconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%gs", s);
    return text;
  }

  std::string _fileName;
  ReadOptions _read;
  ZELMatFollowOptions _options;
  std::ostream& _err;
  TerminalScreen* _screen;
  ZELMatFollowWindow _window;
  ZELMatFrameStream _stream;
  ZELMatGrowingFile _file;
  ZELMatGrowingFile::Lines _lines;
  std::size_t _skipped = 0;
  std::size_t _recordsBefore = 0;  // record lines of the stream's run before the table's run
  FoldedMessages _messages;
  std::string _notice;
  bool _catchingUp = false;
  bool _errBesideScreen = false;
  bool _opened = false;
};

}  // namespace

int runFollowCommand(const std::string& file, const ReadOptions& read, const ZELMatFollowOptions& options,
                     std::ostream& err) {
  const SignalFlags signals;
  int status = 0;
  bool opened = false;
  if (::isatty(STDOUT_FILENO)) {
    TerminalScreen screen(STDIN_FILENO);
    Follower follower(file, read, options, err, &screen);
    status = follower.run(signals);
    opened = follower.opened();
  } else {
    Follower follower(file, read, options, err, nullptr);
    status = follower.run(signals);
    opened = follower.opened();
  }
  // A file that never appeared gave no report, though the tables (all
  // empty) were written; said once the terminal is restored.
  if (!opened) {
    err << kProgramName << ": cannot open '" << file << "': " << std::strerror(ENOENT) << '\n';
    return 1;
  }
  return status;
}

}  // namespace mat::report
