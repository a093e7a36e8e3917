// Small helpers shared by the benchmarks: a stream buffer that drops what it
// is given, a scoped redirection of std::cout into it, and a guard that keeps
// a file written by a long benchmark loop small.
//
//   NullBuffer null;
//   std::ostream sink(&null);                 // a stream that costs one call per write
//   {
//     CoutSilenced quiet(null);               // std::cout writes nothing until the scope ends
//     run();
//   }
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>

namespace zelmat::bench {

// Accepts everything; block writes cost one virtual call, single characters
// one each.
class NullBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Points std::cout at `buffer` for the life of the object.
class CoutSilenced {
 public:
  explicit CoutSilenced(std::streambuf& buffer) : _previous(std::cout.rdbuf(&buffer)) {}
  ~CoutSilenced() { std::cout.rdbuf(_previous); }
  CoutSilenced(const CoutSilenced&) = delete;
  CoutSilenced& operator=(const CoutSilenced&) = delete;

 private:
  std::streambuf* _previous;
};

// Empties the file at `path` every `period` iterations, outside the timed
// part: a loop of millions of lines would otherwise fill the disk. `flush`
// pushes out what the writer holds and `rewind` puts its write position back
// to the start where it has one (a stream opened for appending needs none).
// False, with the benchmark skipped, when the file cannot be emptied: leave
// the loop then. The path is a plain pointer so that the timed loop never
// builds a string for it (a std::string& parameter would, from a char*).
template <class Flush, class Rewind>
bool KeepFileSmall(benchmark::State& state, std::uint64_t iteration, const char* path, Flush flush, Rewind rewind,
                   std::uint64_t period = 1u << 15) {
  if (iteration % period != period - 1) [[likely]]
    return true;
  state.PauseTiming();
  flush();
  if (truncate(path, 0) != 0) {
    state.SkipWithError("cannot empty the benchmark's output file");
    return false;
  }
  rewind();
  state.ResumeTiming();
  return true;
}

}  // namespace zelmat::bench
