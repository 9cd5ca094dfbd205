// The client error table: for every error identifier the error number the
// application sees, the SQLSTATE and the printf-style message format; and
// the formatting of a row's message into the fixed message buffer. The
// table is constant; every function here may be called from any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"

namespace KELDOR::internal {

// One row. The format's conversions are %d (int), %s (zero-terminated
// text) and %.*s (an int length, then a text of which at most that many
// bytes are written).
struct ErrorData {
    ErrorCode identifier;
    int errorcode;
    const char* sqlstate;       // at most five characters; "" for none
    const char* messageformat;
};

constexpr std::size_t errordataRows = 131;
extern const ErrorData errordata[errordataRows];

// The first row of the identifier; row 0 ("Unknown error") when it has none.
const ErrorData& findErrorData(ErrorCode code);

// A message buffer: at most 511 bytes of UTF-8 text and its terminator.
constexpr std::size_t errorMessageBufferSize = 512;

// Formats the row's message from ap into buffer as UTF-8 and returns its
// length in bytes. A text that does not fit is cut to at most 511 bytes,
// at the end of its last whole character; a failing formatter gives the
// empty text.
std::size_t formatErrorMessage(const ErrorData& row, char (&buffer)[errorMessageBufferSize], va_list ap);

// The length of text[0..length) without a UTF-8 sequence cut by its end.
std::size_t utf8CompleteLength(const char* text, std::size_t length);

} // namespace KELDOR::internal
