// Value printers of the client trace: small wrappers, built on the spot at a
// trace site, that give values their trace form when written to a stream.
// Text in the client's encodings (written as UTF-8, cut after a number of
// characters), bytes as hexadecimal and as a hex dump, time stamps, the
// protocol's wire type codes and partition parameters, return codes,
// pointers, and secrets, which are always written masked. The wrappers hold only pointers and
// sizes and never own data.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/StringEncodingType.hpp"
#include "Encoding/char_encoding.hpp"
#include "ubx/iosfwd.hpp"

namespace KELDOR {

using Ostream = ubxc::basic_ostream<char, ubxc::char_traits<char>>;

// Text of the library: size all ones means "ends at its terminator"; at
// most maxlength characters are written, then "..." (UTF-8 is written
// whole).
struct traceencodedstring {
    KELDOR_StringEncodingType::Encoding encoding;
    const char* str;
    uint64_t size;
    uint64_t maxlength;
};

// Text from the public interface: size -3 means "ends at its terminator";
// ASCII and UTF-8 are written unchanged and whole.
struct keldor_traceencodedstring {
    KELDOR_StringEncodingType::Encoding encoding;
    const char* str;
    int64_t size;
    uint64_t maxlength;
};

// Bytes as upper-case hexadecimal digits without separators.
struct tracehex {
    const void* ptr;
    uint64_t size;
};

// Bytes as hex dump lines of 16 bytes, each preceded by padding blanks.
struct tracebuffer {
    const void* ptr;
    uint64_t size;
    uint64_t padding;
};

// A pointer in square brackets.
struct tracepointer {
    const void* ptr;
};

// A password, proof, session cookie or token: written as "***" whatever
// its content, so no secret reaches a trace file.
struct tracesecret {
    const void* ptr;
    uint64_t size;
};

namespace internal {
// A time of day with its local broken-down time.
struct trace_ts {
    bool isset = false;
    timeval tv{};
    tm tmval{};
};
struct currenttime_print {};
// Sets ts to the current time of day.
void settrace_ts(trace_ts& ts);
} // namespace internal

// Written to a stream: the current local time.
extern const internal::currenttime_print currenttime;

// Converts the characters of it (at most maxlength) to UTF-8 into s, with
// "..." when the text was cut. Built for E = 1 (ASCII), 2 and 3 (UCS-2 big
// and little endian) and 5 (CESU-8); never reads beyond the iterator's end.
template <int E>
void copyToStream(Ostream& s, const support::UC::char_iterator<E>& it, std::size_t maxlength);

// The name of a data type code, or "INVALID(<code>)" into buffer.
const char* typecode_tostr(unsigned char code, char (&buffer)[16]);

Ostream& operator<<(Ostream& s, const traceencodedstring& v);
Ostream& operator<<(Ostream& s, const keldor_traceencodedstring& v);
Ostream& operator<<(Ostream& s, const tracehex& v);
Ostream& operator<<(Ostream& s, const tracebuffer& v);
Ostream& operator<<(Ostream& s, const tracepointer& v);
Ostream& operator<<(Ostream& s, const tracesecret& v);
// A wire data type code by name (the nullable form, high bit set, as
// "<name>_NULL").
Ostream& operator<<(Ostream& s, Communication::Protocol::DataTypeCodeType v);
// One partition parameter of a prepared statement.
Ostream& operator<<(Ostream& s, const Communication::Protocol::PartitionParameterInfo& v);
Ostream& operator<<(Ostream& s, const internal::trace_ts& v);
Ostream& operator<<(Ostream& s, const internal::currenttime_print& v);
Ostream& operator<<(Ostream& s, const KELDOR_Retcode& v);

} // namespace KELDOR
