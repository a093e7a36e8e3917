// ZELMatTextBuffer: a growing text whose free room is written in place, for
// output that is built piece by piece and handed on in one write (a
// tracker's batch).
//
// A std::string can only be written up to its size, so a piece built in
// place must first be filled with zeros, or built elsewhere and copied in.
// The buffer keeps its storage at full size instead and counts what is text:
// a piece is written straight into the room after the text, through a
// Cursor that makes the room it asks for and takes in what was written when
// it goes. The storage is filled with zeros once, as it grows, never per
// piece; clear() keeps it.
//
//   ZELMatTextBuffer batch;
//   {
//     ZELMatTextBuffer::Cursor cursor(batch, 64);   // at most 64 characters follow
//     cursor << "frame " << std::uint64_t{7} << '\n';
//   }
//   out.write(batch.view().data(), ...);           // "frame 7\n"
//   batch.clear();
//
// A small value; not synchronised: one owner at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "ZELMatDecimalText.h"

class ZELMatTextBuffer {
 public:
  // A TextWriter in the room after the buffer's text; what it wrote becomes
  // text when it goes.
  class ZELMAT_DECIMAL_TEXT_LOCAL Cursor : public mat::text::TextWriter {
   public:
    // At most `most` characters may be written.
    Cursor(ZELMatTextBuffer& buffer, std::size_t most) : TextWriter(buffer.room(most)), _buffer(buffer) {}
    ~Cursor() { _buffer._size = static_cast<std::size_t>(_at - _buffer._storage.data()); }

   private:
    ZELMatTextBuffer& _buffer;
  };

  std::string_view view() const { return std::string_view(_storage.data(), _size); }
  std::size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  // The text goes; the storage stays for the next.
  void clear() { _size = 0; }

  void append(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    _size += text.size();
  }

 private:
  // Room for `most` characters after the text, made by doubling the storage
  // when it lacks, so that growing costs a constant per character.
  char* room(std::size_t most) {
    if (_storage.size() - _size < most) [[unlikely]] {
      const std::size_t needed = _size + most, doubled = 2 * _storage.size();
      _storage.resize(doubled > needed ? doubled : needed);
    }
    return _storage.data() + _size;
  }

  std::string _storage;  // at full size; its first _size characters are the text
  std::size_t _size = 0;
};
