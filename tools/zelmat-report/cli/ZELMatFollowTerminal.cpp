// The follow command's signals, screen and wait: POSIX signal handlers,
// termios and poll.
#include "cli/ZELMatFollowTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "views/ZELMatTextLayout.h"

namespace mat::report {

namespace {

// Turns signals into flags and a byte in a pipe, so that one poll() over the pipe and the keyboard
// ends as soon as either has something. The handler sets its flag and writes the byte,
// waitForKeys() wakes and empties the pipe, and the caller then reads the flags through
// SignalFlags. This state is global, so only one SignalFlags may live at a time.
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
  // A signal that lands just before poll() would otherwise wait out the timeout. A write refused
  // by a full pipe loses nothing: the pipe is readable already.
  if (gWakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gWakeWrite, &byte, 1);
  }
  errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP};

}  // namespace

static_assert(std::size(kSignals) == SignalFlags::kSignalCount);

SignalFlags::SignalFlags() {
  int fds[2];
  // Non-blocking at both ends: the handler cannot hang on a full pipe, and drain() stops at an
  // empty one.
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

SignalFlags::~SignalFlags() {
  // The old handlers return before the pipe closes, so that no late signal writes to a closed
  // descriptor.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &_saved[i], nullptr);
  if (gWakeWrite >= 0) ::close(gWakeWrite);
  if (_wakeRead >= 0) ::close(_wakeRead);
  gWakeWrite = -1;
}

bool SignalFlags::stopAsked() const { return gStop != 0; }

bool SignalFlags::takeSuspend() const {
  if (gSuspend == 0) return false;
  // Cleared before the caller acts, so a signal arriving meanwhile sets it again.
  gSuspend = 0;
  return true;
}

bool SignalFlags::takeResize() const {
  if (gResized == 0) return false;
  gResized = 0;
  return true;
}

void SignalFlags::drain() const {
  char bytes[64];
  while (_wakeRead >= 0 && ::read(_wakeRead, bytes, sizeof bytes) > 0) {
  }
}

namespace {

void writeOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

TerminalScreen::TerminalScreen(int keyboard) {
  if (keyboard >= 0 && ::isatty(keyboard) && ::tcgetattr(keyboard, &_saved) == 0) {
    termios raw = _saved;
    // Signals stay on: Ctrl-C comes as SIGINT, which ends the loop, and
    // Ctrl-Z as SIGTSTP, which stops it with the terminal given back.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both at 0, read() returns at once, with 0 when no key is there.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    _raw = raw;
    _keyboard = keyboard;
  }
  enter();
}

void TerminalScreen::enter() {
  // On failure the keyboard is given up: leave() then restores no mode, and poll() skips the
  // negative descriptor.
  if (_keyboard >= 0 && ::tcsetattr(_keyboard, TCSANOW, &_raw) != 0) _keyboard = -1;
  writeOut("\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
}

void TerminalScreen::leave() {
  writeOut("\x1b[?25h\x1b[?1049l");
  if (_keyboard >= 0) ::tcsetattr(_keyboard, TCSANOW, &_saved);
}

std::pair<std::size_t, std::size_t> TerminalScreen::size() const {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {80, 24};
}

void TerminalScreen::draw(const std::vector<std::string>& lines) const {
  const auto [columns, rows] = size();
  // Drawn over the old screen without clearing it first, which avoids flicker; each line erases
  // its own tail, and the end erases the rows below.
  std::string screen = "\x1b[H";
  for (std::size_t i = 0; i < lines.size() && i < rows; ++i) {
    // The break goes between lines: 24 lines on 24 rows take 23 breaks, and the screen does not
    // scroll.
    if (i > 0) screen += "\r\n";
    screen += fitName(lines[i], columns, false);
    screen += "\x1b[K";
  }
  screen += "\x1b[J";
  writeOut(screen);
}

bool waitForKeys(const SignalFlags& signals, const TerminalScreen* screen, int timeoutMs) {
  pollfd fds[2] = {{signals.wakeFd(), POLLIN, 0}, {-1, POLLIN, 0}};
  if (screen != nullptr) fds[1].fd = screen->keyboard();
  // A timeout or an interrupting signal is no request to quit; the caller looks at its flags
  // again.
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

}  // namespace mat::report
