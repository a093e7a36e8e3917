// FLPMLogPutArea: the put area of any stream buffer, reached as a derived
// class may (through pointers to its protected members, never a cast). The
// trace writer copies short text straight into an output's put area, as
// sputc() does with a character; a crash handler writes out and forgets the
// characters still waiting there (FLPMLogStreamFile.h).
//
//   if (FLPMLogPutArea::room(out) >= count) FLPMLogPutArea::append(out, text, count);
//   const FLPMLogPutArea::Bytes waiting = FLPMLogPutArea::of(out);
//   FLPMLogPutArea::discard(out);
//
// Each function reads or moves two or three pointers: async-signal-safe.
#pragma once

#include <cstddef>
#include <cstring>
#include <ios>
#include <streambuf>

struct FLPMLogPutArea : std::streambuf {
  // The characters written to a buffer and not yet handed on.
  struct Bytes {
    const char* begin;
    const char* end;
    std::size_t size() const { return begin && end > begin ? static_cast<std::size_t>(end - begin) : 0; }
  };

  // Characters that still fit before the buffer must hand its bytes on.
  static std::streamsize room(std::streambuf& buffer) {
    return (buffer.*&FLPMLogPutArea::epptr)() - (buffer.*&FLPMLogPutArea::pptr)();
  }
  // Copies `count` characters in; room() must be at least `count`.
  static void append(std::streambuf& buffer, const char* text, std::streamsize count) {
    std::memcpy((buffer.*&FLPMLogPutArea::pptr)(), text, static_cast<std::size_t>(count));
    (buffer.*&FLPMLogPutArea::pbump)(static_cast<int>(count));
  }
  static Bytes of(const std::streambuf& buffer) {
    return {(buffer.*&FLPMLogPutArea::pbase)(), (buffer.*&FLPMLogPutArea::pptr)()};
  }
  // Forgets the waiting characters (they were written around the stream),
  // so that a later flush does not write them again.
  static void discard(std::streambuf& buffer) {
    (buffer.*&FLPMLogPutArea::setp)((buffer.*&FLPMLogPutArea::pbase)(), (buffer.*&FLPMLogPutArea::epptr)());
  }
};
