// ZELMatFollowTerminal: what zelmat-report --follow does to its process and
// its terminal, each undone however the follow ends: signal handlers that
// only set flags and wake the loop, the alternate screen with the keyboard
// read key by key, and the wait for more input, a key or a signal.
//
//   const mat::report::SignalFlags signals;               // SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP
//   mat::report::TerminalScreen screen(STDIN_FILENO);     // on a terminal only
//   while (!signals.stopAsked()) {
//     screen.draw(lines);
//     if (mat::report::waitForKeys(signals, &screen, 100)) break;   // q or Ctrl-C
//   }
#pragma once

#include <signal.h>
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mat::report {

// Handlers that only set flags and wake the loop, so that the loop ends and
// every guard restores what it changed; the previous handlers come back at
// the end. One at a time in a process.
class SignalFlags {
 public:
  SignalFlags();
  ~SignalFlags();
  SignalFlags(const SignalFlags&) = delete;
  SignalFlags& operator=(const SignalFlags&) = delete;

  // SIGINT, SIGTERM or SIGHUP came.
  bool stopAsked() const;
  // SIGTSTP or SIGWINCH came since the last look; the look clears it.
  bool takeSuspend() const;
  bool takeResize() const;

  static constexpr std::size_t kSignalCount = 5;  // the signals it handles

  // Readable when a signal came; drain() empties it.
  int wakeFd() const { return _wakeRead; }
  void drain() const;

 private:
  struct sigaction _saved[kSignalCount] {};
  int _wakeRead = -1;
};

// The alternate screen with the cursor hidden, and the keyboard read key by
// key without echo, for the life of the object.
class TerminalScreen {
 public:
  explicit TerminalScreen(int keyboard);
  ~TerminalScreen() { leave(); }
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Takes the terminal (again, after a stop); gives it back as it was.
  void enter();
  void leave();

  int keyboard() const { return _keyboard; }

  // Columns and lines of the terminal now.
  std::pair<std::size_t, std::size_t> size() const;

  // `lines` from the top, each cut to the width, the rest of the screen cleared.
  void draw(const std::vector<std::string>& lines) const;

 private:
  termios _saved{};
  termios _raw{};
  int _keyboard = -1;
};

// Waits up to `timeoutMs` for a signal or a key of `screen` (null: none);
// true when a key asks to end (q, Ctrl-C) or the terminal hung up.
bool waitForKeys(const SignalFlags& signals, const TerminalScreen* screen, int timeoutMs);

}  // namespace mat::report
