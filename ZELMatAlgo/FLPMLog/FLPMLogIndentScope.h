// FLPMLogIndentScope<E, C>: what a channel's IndentScopeGuard does when it is
// constructed and destroyed, written once for every channel.
//
// Entering a scope writes ">> name" on the channel's info stream (when a name
// is given), then indents all four streams of the channel one unit deeper;
// leaving it undoes the indentation (never below zero) and writes "<< name"
// and the requested number of empty headed lines. Every write goes through
// the info stream's gated operators, so a disabled info stream writes nothing
// while the indentation still moves:
//
//   FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_apply>::enter("Load", verbose, info, warning, error);
//   ...
//   FLPMLogIndentScope<ZELMatTrace, ZELMatTrace::mat_apply>::leave("Load", 0, verbose, info, warning, error);
//
// Callers use the guards (ZELMatTrace.h), not this helper.
#pragma once

#include <cstddef>
#include <string>

#include "FLPMLog.h"

// What every channel's IndentScopeGuard holds. Not copyable: a copy would
// take the indentation down twice.
class FLPMLogIndentScopeGuard {
 public:
  FLPMLogIndentScopeGuard(const FLPMLogIndentScopeGuard&) = delete;
  FLPMLogIndentScopeGuard& operator=(const FLPMLogIndentScopeGuard&) = delete;

 protected:
  FLPMLogIndentScopeGuard(const char* name, std::size_t trailingNewLines)
      : _name(name), _trailingNewLines(trailingNewLines) {}
  ~FLPMLogIndentScopeGuard() = default;

  const char* _name;  // not owned; null: a silent guard
  std::size_t _trailingNewLines;
};

template <typename E, E Channel>
struct FLPMLogIndentScope {
  using VerboseLog = FLPMLog<E, Channel, Verbose>;
  using InfoLog = FLPMLog<E, Channel, Info>;
  using WarningLog = FLPMLog<E, Channel, Warning>;
  using ErrorLog = FLPMLog<E, Channel, Error>;

  static void enter(const char* name, VerboseLog& verbose, InfoLog& info, WarningLog& warning, ErrorLog& error) {
    // Before the indentation moves: the entry line stands at the outer depth.
    if (name) info << ">> " << name << std::endl;
    ++FLPMLogAccess::line(verbose).indent;
    ++FLPMLogAccess::line(info).indent;
    ++FLPMLogAccess::line(warning).indent;
    ++FLPMLogAccess::line(error).indent;
  }

  static void leave(const char* name, std::size_t trailingNewLines, VerboseLog& verbose, InfoLog& info,
                    WarningLog& warning, ErrorLog& error) {
    unindent(FLPMLogAccess::line(verbose).indent);
    unindent(FLPMLogAccess::line(info).indent);
    unindent(FLPMLogAccess::line(warning).indent);
    unindent(FLPMLogAccess::line(error).indent);
    if (!name) return;
    info << "<< " << name << std::endl;
    // Each newline makes a line of its own holding only the line head; they
    // go out with the channel's next flush. No text is built for a disabled
    // stream, which would drop it anyway.
    if (trailingNewLines > 0 && info.enabled) info << std::string(trailingNewLines, '\n');
  }

 private:
  static void unindent(std::uint32_t& indent) {
    if (indent > 0) --indent;
  }
};
