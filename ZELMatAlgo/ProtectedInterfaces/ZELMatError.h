// ZELMatError: the error alternative of every ZELMatErrorMonad.
//
// An error has an optional 32-bit result code and a message. Errors that the
// toolbox creates never carry a code; the message texts are fixed per
// operation and documented where the operation is.
//
//   ZELMatError e("Key not found");
//   e.hasCode();                       // false
//   e.message == "Key not found";      // true
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZELMatSumType.h"
#include "ZELUnicodeString.h"

struct ZELMatError {
  // A result code in the host's 32-bit convention (alternative 0), or none.
  ZELMatSumType<std::int32_t, std::nullptr_t> code;
  // Human-readable text of the failure.
  ZELUnicodeString message;

  // An error without a code and with the given message.
  explicit ZELMatError(std::string_view text) : code(nullptr), message(text) {}

  bool hasCode() const { return code.index() == 0; }
};
