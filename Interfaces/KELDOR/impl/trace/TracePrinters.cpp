// The trace forms of texts, bytes, times, type codes, partition
// parameters, return codes, pointers and secrets.
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"

#include <cstdio>
#include <cstring>

#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// Holds no time itself: the clock is read each time this object is written to a stream.
const internal::currenttime_print currenttime{};

namespace {

// Writes the value in the stream's integer format; in hexadecimal or
// octal output a negative one shows its own 32 bits.
void writeInvalid(Ostream& s, int value) {
    s << "INVALID(";
    s << value;
    s << ")";
}

// Byte length of a terminated text in encoding e.
std::size_t terminatedLength(const char* str, KELDOR_StringEncodingType::Encoding e) {
    // Two-byte text is scanned in steps of two, because one zero byte can belong to a character:
    // 41 00 42 00 00 00 has length 4. The terminator is not counted.
    if (e == KELDOR_StringEncodingType::UCS2 || e == KELDOR_StringEncodingType::UCS2Swapped) {
        std::size_t n = 0;
        while (str[n] != 0 || str[n + 1] != 0) n += 2;
        return n;
    }
    // The other encodings that get here use single bytes as units, so the first zero byte ends the
    // text.
    return std::strlen(str);
}

void writeEncoded(Ostream& s, KELDOR_StringEncodingType::Encoding e, const char* str, std::size_t size,
                  uint64_t maxlength) {
    const std::size_t limit = static_cast<std::size_t>(maxlength);
    // The iterator's encoding is a template argument, so the run-time value must be mapped to an
    // instance here. Other encodings write nothing; writeTraceText reports them before calling.
    switch (e) {
    case KELDOR_StringEncodingType::Ascii: copyToStream<1>(s, support::UC::char_iterator<1>(str, size), limit); break;
    case KELDOR_StringEncodingType::UCS2: copyToStream<2>(s, support::UC::char_iterator<2>(str, size), limit); break;
    case KELDOR_StringEncodingType::UCS2Swapped:
        copyToStream<3>(s, support::UC::char_iterator<3>(str, size), limit);
        break;
    case KELDOR_StringEncodingType::CESU8: copyToStream<5>(s, support::UC::char_iterator<5>(str, size), limit); break;
    default: break;
    }
}

void writeUnsupported(Ostream& s, KELDOR_StringEncodingType::Encoding e) {
    s << "*** UNSUPPORTED ENCODING(";
    s << static_cast<int>(e);
    s << ") ***";
}

} // namespace

// Works in two passes: the first counts source characters to find the cut, the second converts
// only the bytes before it. The limit therefore counts characters of the source and not bytes of
// the UTF-8 output.
template <int E>
void copyToStream(Ostream& s, const support::UC::char_iterator<E>& it, std::size_t maxlength) {
    // Find where maxlength characters end.
    support::UC::char_iterator<E> stop(it);
    const support::UC::char_iterator<E> end = it.end();
    // Both conditions are needed: the limit ends a long text, the end iterator a short one. With a
    // limit of 0 nothing is converted, and a text that is not empty gives just "...".
    for (std::size_t counted = 0; counted < maxlength && stop != end; ++counted) ++stop;
    // Cut means that bytes are left over. For 41 00 E9 00 in UCS2Swapped with limit 1, stop is at
    // byte 2 of 4, so the result is "A..."; with limit 2 nothing remains and no dots follow.
    const bool cut = stop.position() < it.end_position();
    // Convert up to there, delivering in blocks of 128 bytes.
    const support::UC::char_iterator<E> from(it.position(), stop.position());
    char block[128];
    std::size_t used = 0;
    for (support::UC::utf8_iterator<E> u(from, from.end()), uend = u.end(); u != uend; ++u) {
        // The block is emptied before the next byte is stored, so used never passes 128. A
        // multi-byte character may be split between two writes, but its bytes still follow each
        // other in the stream.
        if (used == sizeof block) {
            s.write(block, static_cast<long>(used));
            used = 0;
        }
        block[used++] = static_cast<char>(*u);
    }
    // Delivers the last, partly filled block; it must come before the dots.
    if (used != 0) s.write(block, static_cast<long>(used));
    if (cut) s.write("...", 3);
}

// The template body is visible only in this source file, so each encoding used elsewhere needs an
// instance here. A new one also needs a case in writeEncoded and in writeTraceText.
template void copyToStream<1>(Ostream&, const support::UC::char_iterator<1>&, std::size_t);
template void copyToStream<2>(Ostream&, const support::UC::char_iterator<2>&, std::size_t);
template void copyToStream<3>(Ostream&, const support::UC::char_iterator<3>&, std::size_t);
template void copyToStream<5>(Ostream&, const support::UC::char_iterator<5>&, std::size_t);

namespace {
// Text of either wrapper: UTF-8 (and ASCII when asciiWhole) is written
// unchanged and whole, the other supported encodings are converted and cut.
void writeTraceText(Ostream& s, KELDOR_StringEncodingType::Encoding e, const char* str, bool terminated,
                    std::size_t size, uint64_t maxlength, bool asciiWhole) {
    // Tested before the encoding, so a null text gives "(null)" even with an unsupported encoding
    // or an odd size.
    if (str == nullptr) {
        s << "(null)";
        return;
    }
    switch (e) {
    case KELDOR_StringEncodingType::Ascii:
        // Without asciiWhole, ASCII leaves the switch and is converted, so that a byte such as E9
        // comes out as valid UTF-8, and the limit applies.
        if (!asciiWhole) break;
        [[fallthrough]];
    case KELDOR_StringEncodingType::UTF8:
        // maxlength plays no part here: this text is written at full length.
        s.write(str, static_cast<long>(terminated ? std::strlen(str) : size));
        return;
    case KELDOR_StringEncodingType::UCS2:
    case KELDOR_StringEncodingType::UCS2Swapped:
    case KELDOR_StringEncodingType::CESU8: break;
    default: writeUnsupported(s, e); return;
    }
    // Only encodings that writeEncoded can convert arrive here. The size is in bytes, while
    // maxlength is in characters.
    writeEncoded(s, e, str, terminated ? terminatedLength(str, e) : size, maxlength);
}
} // namespace

Ostream& operator<<(Ostream& s, const traceencodedstring& v) {
    // When the size is all ones, the text counts as terminated and the size itself is not used.
    writeTraceText(s, v.encoding, v.str, v.size == ~uint64_t{0}, static_cast<std::size_t>(v.size), v.maxlength, false);
    return s;
}

Ostream& operator<<(Ostream& s, const keldor_traceencodedstring& v) {
    // An application's length is traced before it is checked: a negative
    // one other than -3 has no bytes to read and is shown instead.
    if (v.str != nullptr && v.size < 0 && v.size != -3) {
        s << "*** INVALID LENGTH(" << v.size << ") ***";
        return s;
    }
    // A null text comes here with any length and prints "(null)". For -3 the cast gives a huge
    // size, but the terminated flag keeps it from being used.
    writeTraceText(s, v.encoding, v.str, v.size == -3, static_cast<std::size_t>(v.size), v.maxlength, true);
    return s;
}

Ostream& operator<<(Ostream& s, const tracehex& v) {
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char* p = static_cast<const unsigned char*>(v.ptr);
    char block[128];
    std::size_t used = 0;
    for (uint64_t i = 0; i < v.size; ++i) {
        // Each byte adds two digits and 128 is even, so testing for a full block once per byte is
        // enough for both.
        if (used == sizeof block) {
            s.write(block, static_cast<long>(used));
            used = 0;
        }
        block[used++] = digits[p[i] >> 4];
        block[used++] = digits[p[i] & 0x0F];
    }
    if (used != 0) s.write(block, static_cast<long>(used));
    return s;
}

Ostream& operator<<(Ostream& s, const tracebuffer& v) {
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char* p = static_cast<const unsigned char*>(v.ptr);
    for (uint64_t offset = 0; offset < v.size; offset += 16) {
        // Columns: offset in 0 to 6, hex digits from 8 to 54, characters in 56 to 71, bars at 7,
        // 55 and 72, and blanks up to 79.
        char line[81];
        std::memset(line, ' ', 80);
        // snprintf puts its terminator into column 7 for a seven-digit offset, so the bar must be
        // set afterwards.
        std::snprintf(line, sizeof line, "%7X", static_cast<unsigned>(offset));
        line[7] = '|';
        line[55] = '|';
        line[72] = '|';
        // The second condition ends a short last line; its unused columns keep the blanks from
        // memset.
        for (uint64_t i = 0; i < 16 && offset + i < v.size; ++i) {
            const unsigned char b = p[offset + i];
            // Each byte takes three columns, two digits and a blank: byte 0 starts at 8, byte 15
            // at 53, right before the bar at 55.
            line[8 + 3 * i] = digits[b >> 4];
            line[9 + 3 * i] = digits[b & 0x0F];
            line[56 + i] = b >= 0x20 && b <= 0x7F ? static_cast<char>(b) : '.';
        }
        for (uint64_t i = 0; i < v.padding; ++i) s.put(' ');
        // Written with an explicit length, since line[80] is not set to a terminator.
        s.write(line, 80);
        s << ubxc::endl;
    }
    return s;
}

Ostream& operator<<(Ostream& s, const tracepointer& v) {
    s << "[";
    s << v.ptr;
    return s << "]";
}

// The argument is unnamed because neither the pointer nor the size may be used: even the length of
// a secret stays out of the trace.
Ostream& operator<<(Ostream& s, const tracesecret&) { return s << "***"; }

namespace internal {
void settrace_ts(trace_ts& ts) {
    ::gettimeofday(&ts.tv, nullptr);
    // localtime_r fills the caller's structure, so threads taking time stamps at once do not share
    // a result.
    const time_t seconds = ts.tv.tv_sec;
    ::localtime_r(&seconds, &ts.tmval);
    // Set last, as the printer writes nothing for a time stamp without this mark.
    ts.isset = true;
}
} // namespace internal

Ostream& operator<<(Ostream& s, const internal::trace_ts& v) {
    if (!v.isset) return s;
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", v.tmval.tm_year + 1900,
                  v.tmval.tm_mon + 1, v.tmval.tm_mday, v.tmval.tm_hour, v.tmval.tm_min, v.tmval.tm_sec,
                  static_cast<long>(v.tv.tv_usec));
    // 26 is 10 for the date, 1 blank and 15 for the time with microseconds.
    return s.write(text, 26);
}

Ostream& operator<<(Ostream& s, const internal::currenttime_print&) {
    internal::trace_ts now;
    internal::settrace_ts(now);
    return s << now;
}

// The result points into buffer only for an unknown code; otherwise it is a static name. Callers
// use this to tell the two apart, so keep it when adding codes.
const char* typecode_tostr(unsigned char code, char (&buffer)[16]) {
    // The nullable form of a code: its name and "_NULL".
    static char nullNames[36][28];
    // The initializer of a local static runs once, even if several threads get here together;
    // after that the table is only read.
    static const bool built = [] {
        for (int i = 0; i < 36; ++i) {
            const char* name = internal::sharedTypeName(i);  // every code below 36 has one
            std::snprintf(nullNames[i], sizeof nullNames[i], "%s_NULL", name != nullptr ? name : "");
        }
        return true;
    }();
    (void)built;
    // Subtracting 128 gives the plain code: 143 becomes 15, the entry for "TIME_NULL".
    if (code >= 128 && code <= 163) return nullNames[code - 128];
    // Answered before the shared table is asked, so that these wire names differ from the SQL type
    // names ST_GEOMETRY and ST_POINT.
    if (code == 74) return "GEOMETRY";
    if (code == 75) return "POINT";
    if (const char* name = internal::sharedTypeName(code)) return name;
    // The longest result, "INVALID(255)", takes 13 bytes with its terminator.
    std::snprintf(buffer, sizeof buffer, "INVALID(%u)", code);
    return buffer;
}

Ostream& operator<<(Ostream& s, Communication::Protocol::DataTypeCodeType v) {
    const auto code = static_cast<unsigned char>(v);
    char buffer[16];
    const char* name = typecode_tostr(code, buffer);
    // Compares addresses, not contents. An unknown code is written again by writeInvalid, so that
    // its number follows the stream's integer format instead of always being decimal.
    if (name != buffer) return s << name;
    writeInvalid(s, code);
    return s;
}

namespace {
// Null for an unknown type lets the caller print the number instead.
const char* attributeTypeName(unsigned char type) {
    switch (type) {
    case 64: return "LONGDATE";
    case 65: return "ALPHANUM";
    case 66: return "FIXED";
    case 67: return "FIXEDSTRING";
    case 68: return "DATE";
    case 70: return "FLOAT";
    case 73: return "INT";
    case 76: return "SDFLOAT";
    case 77: return "DECIMAL_FLOAT";
    case 82: return "RAW";
    case 83: return "STRING";
    case 84: return "TEXT_OLD";
    case 86: return "TEXT";
    case 100: return "DOUBLE";
    case 101: return "DAYDATE";
    case 115: return "SECONDDATE";
    case 116: return "TIME";
    case 117: return "SECONDTIME";
    default: return nullptr;
    }
}
} // namespace

Ostream& operator<<(Ostream& s, const Communication::Protocol::PartitionParameterInfo& v) {
    s << v.parameterIndex;
    s << ": ";
    // Other function values print the bare type. Index 2, function 2, type 68 and comparison 1
    // give "2: MONTH(DATE) GE".
    const bool function = v.parameterFunction == 1 || v.parameterFunction == 2;
    if (function) s << (v.parameterFunction == 1 ? "YEAR(" : "MONTH(");
    if (const char* name = attributeTypeName(v.attributeType)) s << name;
    else writeInvalid(s, v.attributeType);
    if (function) s << ")";
    static const char* const comparisons[] = {" GT", " GE", " EQ", " NE", " LE", " LT"};
    // The check guards the array: a value from 6 up adds no comparison.
    if (v.comparisonFunction < 6) s << comparisons[v.comparisonFunction];
    return s;
}

Ostream& operator<<(Ostream& s, const KELDOR_Retcode& v) {
    // There is no default, so a value outside the named codes leaves the switch and is shown by
    // number.
    switch (v) {
    case KELDOR_OK: return s << "KELDOR_OK";
    case KELDOR_NOT_OK: return s << "KELDOR_NOT_OK";
    case KELDOR_DATA_TRUNC: return s << "KELDOR_DATA_TRUNC";
    case KELDOR_OVERFLOW: return s << "KELDOR_OVERFLOW";
    case KELDOR_SUCCESS_WITH_INFO: return s << "KELDOR_SUCCESS_WITH_INFO";
    case KELDOR_BUFFER_FULL: return s << "KELDOR_BUFFER_FULL";
    case KELDOR_NEED_DATA: return s << "KELDOR_NEED_DATA";
    case KELDOR_NO_DATA_FOUND: return s << "KELDOR_NO_DATA_FOUND";
    case KELDOR_INVALID_OBJECT: return s << "KELDOR_INVALID_OBJECT";
    }
    writeInvalid(s, static_cast<int>(v));
    return s;
}

} // namespace KELDOR
