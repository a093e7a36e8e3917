// The loop of zelmat-report --follow: one thread reads the file, settles
// frames, draws and waits, so that what a screen shows is always a state
// that the records reached.
#include "cli/ZELMatFollowCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/ZELMatFollowWindow.h"
#include "views/ZELMatFollowTable.h"
#include "reader/ZELMatFrameStream.h"
#include "reader/ZELMatGrowingFile.h"
#include "model/ZELMatProgramName.h"
#include "views/ZELMatTextLayout.h"

namespace mat::report {

namespace {

using Clock = std::chrono::steady_clock;

// --- signals -----------------------------------------------------------

volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gSuspend = 0;
int gWakeWrite = -1;

extern "C" void onFollowSignal(int signal) {
  const int saved = errno;
  if (signal == SIGWINCH) {
    gResized = 1;
  } else if (signal == SIGTSTP) {
    gSuspend = 1;
  } else {
    gStop = 1;
  }
  if (gWakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gWakeWrite, &byte, 1);
  }
  errno = saved;
}

// Handlers that only set flags and wake the loop, so that the loop ends and
// every guard restores what it changed; the previous handlers come back at
// the end.
class SignalFlags {
 public:
  SignalFlags() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      _wakeRead = fds[0];
      gWakeWrite = fds[1];
    }
    gStop = 0;
    gResized = 0;
    gSuspend = 0;
    struct sigaction action {};
    action.sa_handler = onFollowSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &_saved[i]);
  }
  ~SignalFlags() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &_saved[i], nullptr);
    if (gWakeWrite >= 0) ::close(gWakeWrite);
    if (_wakeRead >= 0) ::close(_wakeRead);
    gWakeWrite = -1;
  }
  SignalFlags(const SignalFlags&) = delete;
  SignalFlags& operator=(const SignalFlags&) = delete;

  int wakeFd() const { return _wakeRead; }
  void drain() const {
    char bytes[64];
    while (_wakeRead >= 0 && ::read(_wakeRead, bytes, sizeof bytes) > 0) {
    }
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP};
  struct sigaction _saved[std::size(kSignals)]{};
  int _wakeRead = -1;
};

// --- the terminal ------------------------------------------------------

// The alternate screen with the cursor hidden, and the keyboard read key by
// key without echo, for the life of the object.
class TerminalScreen {
 public:
  explicit TerminalScreen(int keyboard) {
    if (keyboard >= 0 && ::isatty(keyboard) && ::tcgetattr(keyboard, &_saved) == 0) {
      termios raw = _saved;
      // Signals stay on: Ctrl-C comes as SIGINT, which ends the loop, and
      // Ctrl-Z as SIGTSTP, which stops it with the terminal given back.
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      _raw = raw;
      _keyboard = keyboard;
    }
    enter();
  }
  ~TerminalScreen() { leave(); }

  // Takes the terminal (again, after a stop); gives it back as it was.
  void enter() {
    if (_keyboard >= 0 && ::tcsetattr(_keyboard, TCSANOW, &_raw) != 0) _keyboard = -1;
    write("\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
  }
  void leave() {
    write("\x1b[?25h\x1b[?1049l");
    if (_keyboard >= 0) ::tcsetattr(_keyboard, TCSANOW, &_saved);
  }
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  int keyboard() const { return _keyboard; }

  // Columns and lines of the terminal now.
  std::pair<std::size_t, std::size_t> size() const {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      return {ws.ws_col, ws.ws_row};
    }
    return {80, 24};
  }

  // `lines` from the top, each cut to the width, the rest of the screen cleared.
  void draw(const std::vector<std::string>& lines) const {
    const auto [columns, rows] = size();
    std::string screen = "\x1b[H";
    for (std::size_t i = 0; i < lines.size() && i < rows; ++i) {
      if (i > 0) screen += "\r\n";
      screen += fitName(lines[i], columns, false);
      screen += "\x1b[K";
    }
    screen += "\x1b[J";
    write(screen);
  }

 private:
  static void write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  termios _saved{};
  termios _raw{};
  int _keyboard = -1;
};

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
    while (gStop == 0) {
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
      if (gSuspend != 0) {
        // Ctrl-Z: the shell gets its terminal back while the tool is stopped.
        gSuspend = 0;
        if (_screen != nullptr) _screen->leave();
        std::raise(SIGSTOP);
        if (_screen != nullptr) {
          _screen->enter();
          draw();
        }
      }
      if (gResized != 0 && _screen != nullptr) {
        gResized = 0;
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
      if (waitForKeys(signals, timeoutMs)) break;
    }
    _file.endLine(_lines);
    _stream.endRun();
    tellFolded();
    if (_screen == nullptr) writeTable("final");
    std::cout.flush();
    return std::cout ? 0 : 1;
  }

 private:
  // True when a key asks to end.
  bool waitForKeys(const SignalFlags& signals, int timeoutMs) {
    pollfd fds[2] = {{signals.wakeFd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (_screen != nullptr) fds[1].fd = _screen->keyboard();
    if (::poll(fds, 2, timeoutMs) <= 0) return false;
    if (fds[0].revents != 0) signals.drain();
    if (fds[1].revents == 0) return false;
    char keys[64];
    const ssize_t n = ::read(fds[1].fd, keys, sizeof keys);
    // Readable and nothing there: the terminal hung up, and no key can come any more.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    for (ssize_t i = 0; i < n; ++i) {
      if (keys[i] == 'q' || keys[i] == 'Q' || keys[i] == '\x03') return true;
    }
    return false;
  }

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
    return _window.rows(openFrames);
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
    std::cout << '\n' << formatFollowTable(table);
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
    const std::string text = formatFollowTableToWidth(table, columns, lines > kHeadLines ? lines - kHeadLines : 1);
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
