// Canonical texts of routing values: one rule per kind of host value and
// partitioning column type, each giving the exact bytes the server hashes
// or compares, or rejecting the value.
#include "Interfaces/KELDOR/impl/routing/RoutingValueText.hpp"

#include <cmath>
#include <cstring>

#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"
#include "Interfaces/KELDOR/impl/routing/ValueHash.hpp"
#include "Encoding/char_encoding.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

namespace {

using Communication::Protocol::PartitionParameterFunction_Month;
using Communication::Protocol::PartitionParameterFunction_None;
using Communication::Protocol::PartitionParameterFunction_Year;

constexpr std::uint16_t FloatingFraction = Conversion::ValueMetaData::FloatingFraction;
constexpr std::size_t MaxTextLength = 0x7FFFFFFF;
// Zeros appended after a point: at most 39, the largest column scale.
constexpr std::size_t MaxTextZeros = 39;
constexpr std::uint32_t NoCharacter = 0xFFFF;  // a UCS-2 unit that is no single byte

enum class Encoding { OneByte, Utf8, Ucs2BE, Ucs2LE };

bool isWhitespace(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }
bool isSignOrDigit(std::uint32_t c) { return isDigit(c) || c == '+' || c == '-'; }

// Where the text of one rule goes: hashed, or into ppbuf.
class TextSink {
public:
    TextSink(std::uint32_t& hashvalue, ubxc::string& ppbuf, RoutingTextMode mode)
        : m_hash(hashvalue), m_ppbuf(ppbuf), m_mode(mode) {}

    bool textOnly() const { return m_mode == RoutingTextMode::TextOnly; }
    ubxc::string& buffer() { return m_ppbuf; }

    // A text outside ppbuf: hashed in place, or copied.
    bool emit(const void* text, std::size_t length) {
        if (textOnly())
            m_ppbuf.assign(static_cast<const char*>(text), length);
        else
            m_hash = ValueHash::getHash(text, static_cast<KELDOR_Length>(length));
        return true;
    }
    // The text built in ppbuf.
    bool emitBuffer() {
        if (!textOnly()) m_hash = ValueHash::getHash(m_ppbuf.data(), static_cast<KELDOR_Length>(m_ppbuf.size()));
        return true;
    }
    // Text-only mode: the empty text that every range takes.
    bool emitEmpty() {
        m_ppbuf.resize(0);
        return true;
    }

private:
    std::uint32_t& m_hash;
    ubxc::string& m_ppbuf;
    RoutingTextMode m_mode;
};

// The value's text as code units of its host encoding.
struct HostText {
    const unsigned char* data = nullptr;
    std::size_t bytes = 0;
    Encoding encoding = Encoding::OneByte;

    bool ucs2() const { return encoding == Encoding::Ucs2BE || encoding == Encoding::Ucs2LE; }
    std::size_t units() const { return ucs2() ? bytes / 2 : bytes; }
    bool oddByteLeft() const { return ucs2() && bytes % 2 != 0; }
    std::uint32_t unit(std::size_t i) const {
        if (encoding == Encoding::Ucs2BE) return (std::uint32_t(data[2 * i]) << 8) | data[2 * i + 1];
        if (encoding == Encoding::Ucs2LE) return (std::uint32_t(data[2 * i + 1]) << 8) | data[2 * i];
        return data[i];
    }
    // Number rules: a UCS-2 character counts only as a single byte.
    std::uint32_t numberChar(std::size_t i) const {
        const std::uint32_t u = unit(i);
        return u > 0xFF ? NoCharacter : u;
    }
};

Encoding encodingOf(KELDOR_HostType hosttype) {
    switch (hosttype) {
    case KELDOR_HOSTTYPE_UTF8: return Encoding::Utf8;
    case KELDOR_HOSTTYPE_UCS2: return Encoding::Ucs2BE;
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: return Encoding::Ucs2LE;
    default: return Encoding::OneByte;
    }
}

// The value's text by the binding's length rules; `padded` cuts trailing
// blanks. False when the length rule fails.
bool valueText(const RoutingValue& v, bool padded, HostText& text) {
    const Parameter& p = v.param;
    text.encoding = encodingOf(p.getHostType());
    text.data = static_cast<const unsigned char*>(p.data(v.row, static_cast<KELDOR_Length>(v.bindingtype)));
    const KELDOR_Length* ind = p.getLengthIndicator(v.row, static_cast<KELDOR_Length>(v.bindingtype));
    if (text.data == nullptr) {
        // Only an empty value may come without a buffer.
        text.bytes = 0;
        return ind != nullptr && *ind == 0;
    }
    KELDOR_Length length = 0;
    const bool ok = text.ucs2() ? Conversion::ucs2_datalength(text.data, ind, p.getBufferLength(), length,
                                                              p.isTerminated(), padded,
                                                              text.encoding == Encoding::Ucs2LE)
                                : Conversion::ascii_datalength(text.data, ind, p.getBufferLength(), length,
                                                               p.isTerminated(), padded);
    if (!ok || length < 0) return false;
    text.bytes = static_cast<std::size_t>(length);
    return true;
}

void appendCesu8(ubxc::string& out, std::uint32_t unit) {
    if (unit < 0x80) {
        out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
        out.push_back(static_cast<char>(0xC0 + (unit >> 6)));
        out.push_back(static_cast<char>(0x80 + (unit & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 + (unit >> 12)));
        out.push_back(static_cast<char>(0x80 + ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 + (unit & 0x3F)));
    }
}

// UTF-8 decoded and written as CESU-8, the form the parameter translator
// sends: characters above U+FFFF become a surrogate pair of three bytes
// each. False for malformed UTF-8.
bool utf8ToCesu8(ubxc::string& out, const unsigned char* data, std::size_t length) {
    support::UC::char_iterator<4> it(data, length);
    const support::UC::char_iterator<4> end = it.end();
    while (it != end) {
        const unsigned char* at = it.position();
        const std::uint32_t cp = *it;
        if (cp == 0 && *at != 0) return false;
        ++it;
        if (it.position() == at) return false;
        if (cp >= 0x10000) {
            const std::uint32_t v = cp - 0x10000;
            appendCesu8(out, 0xD800 + (v >> 10));
            appendCesu8(out, 0xDC00 + (v & 0x3FF));
        } else {
            appendCesu8(out, cp);
        }
    }
    return true;
}

// ------------------------------------------------------------ character text

bool characterText(const RoutingValue& v, bool padded, TextSink& sink) {
    HostText t;
    if (!valueText(v, padded, t)) return false;
    if (!t.ucs2()) {
        bool high = false;
        for (std::size_t i = 0; i < t.bytes && !high; ++i) high = t.data[i] >= 0x80;
        if (!high) return sink.emit(t.data, t.bytes);
    }
    ubxc::string& out = sink.buffer();
    out.resize(0);
    if (t.encoding == Encoding::Utf8) {
        if (!utf8ToCesu8(out, t.data, t.bytes)) return false;
    } else {
        // Latin-1 bytes and UCS-2 units, surrogates one by one.
        for (std::size_t i = 0, n = t.units(); i < n; ++i) appendCesu8(out, t.unit(i));
    }
    if (out.size() > MaxTextLength) return false;
    return sink.emitBuffer();
}

// ------------------------------------------------------------ numbers from text

std::size_t skipWhitespace(const HostText& t, std::size_t i) {
    while (i < t.units() && isWhitespace(t.numberChar(i))) ++i;
    return i;
}

// Whether the characters from `from` to `length` are zeros and points
// only: what follows the minus of a negative zero ("-0", "-0.00").
bool isZeroAfter(const char* text, std::size_t from, std::size_t length) {
    for (std::size_t i = from; i < length; ++i)
        if (text[i] != '0' && text[i] != '.') return false;
    return true;
}

// Whether a number text is written as the server writes the number it
// stores: an integer part (the first `integerLength` of its `length`
// characters) of an optional minus and digits without leading zeros, and
// no minus before a zero. The server hashes that text, so a "+7", "007",
// ".5" or "-0" hashed as written would send the row, marked local only, to
// a volume that does not hold it.
bool isServersNumberText(const char* text, std::size_t integerLength, std::size_t length) {
    const bool minus = integerLength > 0 && text[0] == '-';
    std::size_t i = minus ? 1 : 0;
    if (i == integerLength) return false;
    if (text[i] == '0' && integerLength - i > 1) return false;
    for (; i < integerLength; ++i)
        if (!isDigit(static_cast<unsigned char>(text[i]))) return false;
    return !(minus && isZeroAfter(text, 1, length));
}

// Text-only mode: a negative number has the empty text, below every bound.
// A text the rule refuses, or one of a zero ("-0", "-0.00"), is no negative
// number: the first has no text, the second keeps its own, which range
// routing does not place. Either way the row is not sent, marked local
// only, to the range below every bound while the server keeps it at 0.
bool isNegativeNumberText(const char* text, std::size_t length) {
    return length > 0 && text[0] == '-' && !isZeroAfter(text, 1, length);
}

bool integerText(const RoutingValue& v, TextSink& sink) {
    HostText t;
    if (!valueText(v, true, t) || t.oddByteLeft()) return false;
    const std::size_t n = t.units();
    std::size_t i = skipWhitespace(t, 0);
    if (i == n) return false;
    const std::size_t start = i;
    while (i < n && isSignOrDigit(t.numberChar(i))) ++i;
    const std::size_t end = i;
    if (skipWhitespace(t, end) != n) return false;
    const char* text = reinterpret_cast<const char*>(t.data + start);
    if (t.ucs2()) {
        ubxc::string& out = sink.buffer();
        out.resize(0);
        for (std::size_t k = start; k < end; ++k) out.push_back(static_cast<char>(t.numberChar(k)));
        text = out.data();
    }
    // A hash must be the server's: a text it would write otherwise, or a
    // negative zero, leaves the row unrouted. Range routing places texts
    // by its own rule.
    if (!sink.textOnly() && !isServersNumberText(text, end - start, end - start)) return false;
    if (sink.textOnly() && isNegativeNumberText(text, end - start)) return sink.emitEmpty();
    return t.ucs2() ? sink.emitBuffer() : sink.emit(text, end - start);
}

bool fixedText(const RoutingValue& v, unsigned scale, TextSink& sink, ubxc::basic_ostream<char>* sqltrace) {
    if (scale > MaxTextZeros) return false;
    HostText t;
    if (!valueText(v, true, t)) return false;
    // The big-endian form notes two of its rejections in the SQL trace.
    auto note = [&](const char* line) {
        if (t.encoding == Encoding::Ucs2BE && sqltrace != nullptr) *sqltrace << line << "\n";
        return false;
    };
    const std::size_t n = t.units();
    std::size_t i = skipWhitespace(t, 0);
    if (i == n) return false;
    ubxc::string& out = sink.buffer();
    out.resize(0);
    while (i < n && isSignOrDigit(t.numberChar(i))) out.push_back(static_cast<char>(t.numberChar(i++)));
    std::size_t fractionDigits = 0;
    out.push_back('.');
    if (i < n && t.numberChar(i) == '.') {
        ++i;
        while (i < n && isDigit(t.numberChar(i))) {
            out.push_back(static_cast<char>(t.numberChar(i++)));
            ++fractionDigits;
        }
        if (i < n && !isWhitespace(t.numberChar(i))) return false;
        if (fractionDigits > scale) return note("e-s");
        if (skipWhitespace(t, i) != n || t.oddByteLeft()) return note("byteslength");
    } else {
        if (i < n && !isWhitespace(t.numberChar(i))) return false;
        if (skipWhitespace(t, i) != n || t.oddByteLeft()) return false;
    }
    if (!sink.textOnly() && !isServersNumberText(out.data(), out.size() - 1 - fractionDigits, out.size()))
        return false;
    if (sink.textOnly() && isNegativeNumberText(out.data(), out.size())) return sink.emitEmpty();
    out.resize(out.size() + (scale - fractionDigits), '0');
    return sink.emitBuffer();
}

// ------------------------------------------------------------ dates

void appendPadded(char*& at, char* end, long long value, int width) {
    char digits[24];
    const int len = static_cast<int>(Grundix::snprintf(digits, sizeof digits, "%lld", value));
    for (int k = len; k < width && at < end; ++k) *at++ = '0';
    for (int k = 0; k < len && at < end; ++k) *at++ = digits[k];
}

// Year, month and day of a date by the routing function; the zeros of a
// negative year go before its sign.
bool dateText(short year, unsigned short month, unsigned short day, unsigned char function, TextSink& sink) {
    if (function != PartitionParameterFunction_None && function != PartitionParameterFunction_Year &&
        function != PartitionParameterFunction_Month)
        return false;
    char text[12];
    char* at = text;
    char* const end = text + 11;  // at most 11 characters are kept
    const bool dashes = !sink.textOnly();
    appendPadded(at, end, year, 4);
    if (function != PartitionParameterFunction_Year) {
        if (dashes && at < end) *at++ = '-';
        appendPadded(at, end, month, 2);
    }
    if (function == PartitionParameterFunction_None) {
        if (dashes && at < end) *at++ = '-';
        appendPadded(at, end, day, 2);
    }
    return sink.emit(text, static_cast<std::size_t>(at - text));
}

template <int N>
bool parseTimestamp(SQL_TIMESTAMP_STRUCT& ts, const unsigned char* begin, const unsigned char* end) {
    const support::UC::char_iterator<N> first(begin, end);
    return Conversion::parse_timestamp<N>(ts, first, first.end());
}

bool dateFromText(const RoutingValue& v, TextSink& sink) {
    HostText t;
    if (!valueText(v, true, t)) return false;
    const std::size_t n = t.units();
    const std::size_t start = skipWhitespace(t, 0);
    if (start == n) return false;
    std::size_t digits = 0;
    while (start + digits < n && isDigit(t.numberChar(start + digits))) ++digits;
    if (start + digits == n) {
        // The compact form YYYYMM[DD...]; no range test of month and day.
        if (digits < 6 || digits == 7) return false;
        auto number = [&](std::size_t from, std::size_t count) {
            int value = 0;
            for (std::size_t k = 0; k < count; ++k) value = value * 10 + int(t.numberChar(start + from + k) - '0');
            return value;
        };
        return dateText(static_cast<short>(number(0, 4)), static_cast<unsigned short>(number(4, 2)),
                        static_cast<unsigned short>(digits >= 8 ? number(6, 2) : 0), v.function, sink);
    }
    SQL_TIMESTAMP_STRUCT ts{};
    const std::size_t unitBytes = t.ucs2() ? 2 : 1;
    const unsigned char* begin = t.data + start * unitBytes;
    const unsigned char* end = t.data + n * unitBytes;
    bool parsed = false;
    switch (t.encoding) {
    case Encoding::OneByte: parsed = parseTimestamp<1>(ts, begin, end); break;
    case Encoding::Utf8: parsed = parseTimestamp<4>(ts, begin, end); break;
    case Encoding::Ucs2BE: parsed = parseTimestamp<2>(ts, begin, end); break;
    case Encoding::Ucs2LE: parsed = parseTimestamp<3>(ts, begin, end); break;
    }
    if (!parsed) return false;
    return dateText(ts.year, ts.month, ts.day, v.function, sink);
}

bool dateFromStructure(const RoutingValue& v, TextSink& sink) {
    const void* data = v.param.data(v.row, static_cast<KELDOR_Length>(v.bindingtype));
    if (data == nullptr) return false;
    tagDATE_STRUCT date;
    std::memcpy(&date, data, sizeof date);  // a timestamp starts with the same three fields
    return dateText(date.year, date.month, date.day, v.function, sink);
}

// ------------------------------------------------------------ integer host values

template <class T>
T readValue(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// The decimal text of an integer host value; `negative` tells a signed
// value below 0. False for a host type that is no integer.
bool integerHostText(const RoutingValue& v, char* out, std::size_t size, std::size_t& length, bool& negative) {
    const void* data = v.param.data(v.row, static_cast<KELDOR_Length>(v.bindingtype));
    if (data == nullptr) return false;
    negative = false;
    long long s = 0;
    unsigned long long u = 0;
    bool isSigned = true;
    switch (v.param.getHostType()) {
    case KELDOR_HOSTTYPE_UINT1: u = readValue<std::uint8_t>(data); isSigned = false; break;
    case KELDOR_HOSTTYPE_UINT2: u = readValue<std::uint16_t>(data); isSigned = false; break;
    case KELDOR_HOSTTYPE_UINT4: u = readValue<std::uint32_t>(data); isSigned = false; break;
    case KELDOR_HOSTTYPE_UINT8: u = readValue<std::uint64_t>(data); isSigned = false; break;
    case KELDOR_HOSTTYPE_INT1: s = readValue<std::int8_t>(data); break;
    case KELDOR_HOSTTYPE_INT2: s = readValue<std::int16_t>(data); break;
    case KELDOR_HOSTTYPE_INT4: s = readValue<std::int32_t>(data); break;
    case KELDOR_HOSTTYPE_INT8: s = readValue<std::int64_t>(data); break;
    default: return false;
    }
    negative = isSigned && s < 0;
    length = isSigned ? Grundix::snprintf(out, size, "%lld", s) : Grundix::snprintf(out, size, "%llu", u);
    return length != 0 && length < size;
}

bool integerNumber(const RoutingValue& v, TextSink& sink) {
    char text[32];
    std::size_t length = 0;
    bool negative = false;
    if (!integerHostText(v, text, sizeof text, length, negative)) return false;
    if (sink.textOnly() && negative) return sink.emitEmpty();
    return sink.emit(text, length);
}

bool scaledInteger(const RoutingValue& v, TextSink& sink) {
    const unsigned scale = v.translator != nullptr ? v.translator->fraction : 0;
    const long long precision = v.translator != nullptr ? v.translator->length : 0;
    if (scale == 0 || scale == FloatingFraction) return integerNumber(v, sink);
    // Every zero of the scale: the server's text of a DECIMAL(38,36) value
    // has 36 of them, and one cut short hashes to another partition.
    if (static_cast<long long>(scale) >= precision || scale > MaxTextZeros) return false;
    char text[128];
    std::size_t length = 0;
    bool negative = false;
    if (!integerHostText(v, text, 32, length, negative)) return false;
    if (sink.textOnly() && negative) return sink.emitEmpty();
    text[length++] = '.';
    std::memset(text + length, '0', scale);
    return sink.emit(text, length + scale);
}

// ------------------------------------------------------------ doubles

// The value truncated toward zero to 32 bits; NaN and values outside the
// 32-bit range give INT32_MIN, tested before any conversion.
std::int32_t truncatedToInt32(double value) {
    if (std::isnan(value) || !(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

bool wholeDouble(const RoutingValue& v, TextSink& sink) {
    const void* data = v.param.data(v.row, static_cast<KELDOR_Length>(v.bindingtype));
    if (data == nullptr) return false;
    const double value = readValue<double>(data);
    const std::int32_t i = truncatedToInt32(value);
    if (sink.textOnly()) {
        // A positive value beyond 32 bits has no text here: the empty text
        // of a negative value would place it below every bound.
        if (value >= 2147483648.0) return false;
        if (i < 0) return sink.emitEmpty();
    } else if (std::isnan(value) || static_cast<double>(i) != value) {
        return false;
    }
    char text[32];
    const std::size_t length = Grundix::snprintf(text, sizeof text, "%d", i);
    if (length == 0) return false;
    return sink.emit(text, length);
}

bool fixedFromDouble(const RoutingValue& v, TextSink& sink) {
    const unsigned fraction = v.translator != nullptr ? v.translator->fraction : 0;
    if (!sink.textOnly()) return fraction == 0 ? wholeDouble(v, sink) : false;
    const void* data = v.param.data(v.row, static_cast<KELDOR_Length>(v.bindingtype));
    if (data == nullptr) return false;
    double value = readValue<double>(data);
    if (std::isnan(value) || value < 0) return sink.emitEmpty();
    // A zero is written as 0 whatever its sign: "-0" would compare as a
    // number longer than every one-digit bound.
    if (value == 0) value = 0.0;
    char text[400];
    const int digits = static_cast<int>(fraction < 64 ? fraction : 64);
    std::size_t length = Grundix::snprintf(text, sizeof text, "%.*f", digits, value);
    if (length == 0) return false;
    if (length > 31) length = 31;
    return sink.emit(text, length);
}

// ------------------------------------------------------------ packed decimals

// A packed decimal with its precision and scale from the indicator's
// 0x4000 form.
struct Packed {
    const unsigned char* data = nullptr;
    unsigned precision = 0;
    unsigned scale = 0;
    bool negative = false;

    unsigned digit(unsigned k) const { return (k % 2 == 0) ? (data[k / 2] >> 4) : (data[k / 2] & 0x0F); }
    bool zero() const {
        for (unsigned k = 0; k < precision; ++k)
            if (digit(k) != 0) return false;
        return true;
    }
};

bool readPacked(const RoutingValue& v, Packed& packed) {
    const KELDOR_Length* ind = v.param.getLengthIndicator(v.row, static_cast<KELDOR_Length>(v.bindingtype));
    if (ind == nullptr || (*ind & ~KELDOR_Length(0xFFFF)) != 0x40000000) return false;
    packed.precision = static_cast<unsigned>((*ind >> 8) & 0xFF);
    packed.scale = static_cast<unsigned>(*ind & 0xFF);
    packed.data = static_cast<const unsigned char*>(v.param.data(v.row, static_cast<KELDOR_Length>(v.bindingtype)));
    if (packed.data == nullptr || packed.precision < packed.scale) return false;
    // Digits and sign must lie in the bound buffer: an indicator that
    // claims more digits than the buffer holds is refused here, as the
    // value's input conversion refuses it, before any byte past it is read.
    if (KELDOR_Length(packed.precision / 2 + 1) > v.param.getBytesLength()) return false;
    switch (packed.data[packed.precision / 2] & 0x0F) {
    case 0xA: case 0xC: case 0xE: case 0xF: packed.negative = false; return true;
    // A zero has no sign: one value, one text, one partition.
    case 0xB: case 0xD: packed.negative = !packed.zero(); return true;
    default: return false;
    }
}

bool packedFixed(const RoutingValue& v, TextSink& sink) {
    long long columnPrecision = v.translator != nullptr ? v.translator->length : 0;
    unsigned columnScale = v.translator != nullptr ? v.translator->fraction : 0;
    if (columnScale == FloatingFraction) columnScale = 0;
    Packed p;
    if (!readPacked(v, p)) return false;
    if (columnPrecision < columnScale || columnScale < p.scale) return false;
    if (sink.textOnly() && p.negative) return sink.emitEmpty();
    // Room for a sign, every digit of the largest precision the indicator
    // can give (8 bits), a point and a column scale of up to 127 digits.
    char text[1 + 255 + 1 + 127];
    std::size_t length = 0;
    if (p.negative) text[length++] = '-';
    const unsigned integerDigits = p.precision - p.scale;
    bool leading = true;
    for (unsigned k = 0; k < integerDigits; ++k) {
        const unsigned d = p.digit(k);
        if (d > 9) return false;
        if (leading && d == 0) continue;
        leading = false;
        text[length++] = static_cast<char>('0' + d);
    }
    if (leading) text[length++] = '0';
    if (p.scale != 0 || columnScale != 0) {
        if (length + 1 + columnScale >= sizeof text) return false;
        text[length++] = '.';
        for (unsigned k = integerDigits; k < p.precision; ++k) {
            const unsigned d = p.digit(k);
            if (d > 9) return false;
            text[length++] = static_cast<char>('0' + d);
        }
        for (unsigned k = p.scale; k < columnScale; ++k) text[length++] = '0';
    }
    return sink.emit(text, length);
}

// Integer digits only; digits after the point must be zero, so a whole
// number held with a fraction (123.00) gives the text of the integer.
bool packedInteger(const RoutingValue& v, TextSink& sink) {
    Packed p;
    if (!readPacked(v, p)) return false;
    if (sink.textOnly() && p.negative) return sink.emitEmpty();
    char text[300];
    std::size_t length = 0;
    if (p.negative) text[length++] = '-';
    const std::size_t signLength = length;
    const unsigned integerDigits = p.precision - p.scale;
    for (unsigned k = 0; k < p.precision; ++k) {
        const unsigned d = p.digit(k);
        if (d > 9) return false;
        if (k >= integerDigits) {
            if (d != 0) return false;
            continue;
        }
        if (length == signLength && d == 0) continue;
        text[length++] = static_cast<char>('0' + d);
    }
    if (length == signLength) text[length++] = '0';
    return sink.emit(text, length);
}

// ------------------------------------------------------------ raw bytes

bool rawBytes(const RoutingValue& v, TextSink& sink) {
    const KELDOR_Length* ind = v.param.getLengthIndicator(v.row, static_cast<KELDOR_Length>(v.bindingtype));
    if (ind == nullptr || *ind < 0) return false;
    const void* data = v.param.data(v.row, static_cast<KELDOR_Length>(v.bindingtype));
    if (data == nullptr && *ind != 0) return false;
    return sink.emit(data, static_cast<std::size_t>(*ind));
}

// ------------------------------------------------------------ dispatch

bool textRule(const RoutingValue& v, TextSink& sink, ubxc::basic_ostream<char>* sqltrace) {
    const unsigned fraction = v.translator != nullptr ? v.translator->fraction : 0;
    switch (v.attributeType) {
    case '@':
    case 's': return dateFromText(v, sink);
    case 'B':
        if (fraction == 0) return integerText(v, sink);
        if (fraction == FloatingFraction) return false;
        return fixedText(v, fraction, sink, sqltrace);
    case 'C': return characterText(v, true, sink);
    case 'S':
    case 'V': return characterText(v, v.trimming, sink);
    case 'I': return integerText(v, sink);
    default: return false;
    }
}

bool applyRule(const RoutingValue& v, TextSink& sink, ubxc::basic_ostream<char>* sqltrace) {
    const unsigned char letter = v.attributeType;
    switch (v.param.getHostType()) {
    case KELDOR_HOSTTYPE_BINARY: return (letter == 'R' || letter == 'S') && rawBytes(v, sink);
    case KELDOR_HOSTTYPE_ASCII:
    case KELDOR_HOSTTYPE_UTF8:
    case KELDOR_HOSTTYPE_UCS2:
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: return textRule(v, sink, sqltrace);
    case KELDOR_HOSTTYPE_CESU8: return letter == 'I' && integerText(v, sink);
    case KELDOR_HOSTTYPE_UINT1:
    case KELDOR_HOSTTYPE_INT1:
    case KELDOR_HOSTTYPE_UINT2:
    case KELDOR_HOSTTYPE_INT2:
    case KELDOR_HOSTTYPE_UINT4:
    case KELDOR_HOSTTYPE_INT4:
        if (letter == 'F') return integerNumber(v, sink);
        [[fallthrough]];
    case KELDOR_HOSTTYPE_UINT8:
    case KELDOR_HOSTTYPE_INT8:
        if (letter == 'B') return scaledInteger(v, sink);
        if (letter == 'C' || letter == 'S' || letter == 'V' || letter == 'I') return integerNumber(v, sink);
        return false;
    case KELDOR_HOSTTYPE_DOUBLE:
        if (letter == 'B') return fixedFromDouble(v, sink);
        if (letter == 'C' || letter == 'S' || letter == 'V' || letter == 'I') return wholeDouble(v, sink);
        return false;
    case KELDOR_HOSTTYPE_ODBCDATE:
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP: return (letter == '@' || letter == 's') && dateFromStructure(v, sink);
    case KELDOR_HOSTTYPE_DECIMAL:
        if (letter == 'B') return packedFixed(v, sink);
        if (letter == 'I') return packedInteger(v, sink);
        return false;
    default: return false;
    }
}

} // namespace

bool computeHash(std::uint32_t& hashvalue, const RoutingValue& value, ubxc::string& ppbuf, RoutingTextMode mode,
                 ubxc::basic_ostream<char>* sqltrace) {
    const KELDOR_Length* ind =
        value.param.getLengthIndicator(value.row, static_cast<KELDOR_Length>(value.bindingtype));
    if (ind != nullptr) {
        if (isDataAtExecIndicator(*ind)) return false;
        if (*ind == KELDOR_IND_NULL) {
            hashvalue = ValueHash::nullHash;
            return true;
        }
    }
    std::uint32_t hash = hashvalue;
    TextSink sink(hash, ppbuf, mode);
    try {
        if (!applyRule(value, sink, sqltrace)) return false;
    } catch (const ubxc::bad_alloc&) {
        ppbuf.resize(0);
        return false;
    }
    hashvalue = hash;
    return true;
}

} // namespace KELDOR
