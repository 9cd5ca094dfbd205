// Canonical texts of routing values as one table over host type, column
// type letter, routing function, trimming flag and mode. The expected texts
// come from Python: % formatting, datetime, decimal and the test server's
// CESU-8 encoder; "None" marks a rejected value.
#include "Interfaces/KELDOR/impl/routing/RoutingValueText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/routing/ValueHash.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace KELDOR;
using Mode = RoutingTextMode;

using keldor::test::alloc;

// One bound host value: its bytes, indicator and binding.
struct Bound {
    // Owned storage of the host value. parameter() hands out a pointer into it, so resizing the
    // vector afterwards would leave that Parameter dangling.
    std::vector<unsigned char> bytes;
    // For texts and numbers this is the size in bytes; packed() stores its precision and scale
    // here instead, and tests overwrite it with the special KELDOR_IND codes.
    KELDOR_Length indicator = 0;
    // When false, the Parameter gets a null indicator pointer rather than a pointer to a zero
    // length.
    bool hasIndicator = true;
    KELDOR_HostType hosttype = KELDOR_HOSTTYPE_ASCII;

    // The Parameter refers to this object's buffer and indicator by pointer, so the Bound has to
    // outlive it. Because of that, a test may change `indicator` after building the Parameter and
    // the next computeHash sees the new value. For an empty text bytes.data() may be null, with a
    // buffer length of 0.
    Parameter parameter() {
        return Parameter(hosttype, false, bytes.data(), hasIndicator ? &indicator : nullptr,
                         static_cast<KELDOR_Length>(bytes.size()));
    }
};

// The indicator counts bytes, not characters, and no terminating zero is stored, so a rule that
// looked for one would run past the buffer. The two-character UCS-2 text of the table therefore
// has indicator 4.
Bound text(KELDOR_HostType type, const std::string& bytes) {
    Bound b;
    b.hosttype = type;
    b.bytes.assign(bytes.begin(), bytes.end());
    b.indicator = static_cast<KELDOR_Length>(bytes.size());
    return b;
}

Bound ascii(const std::string& s) { return text(KELDOR_HOSTTYPE_ASCII, s); }
Bound utf8(const std::string& s) { return text(KELDOR_HOSTTYPE_UTF8, s); }
Bound cesu8(const std::string& s) { return text(KELDOR_HOSTTYPE_CESU8, s); }

// UCS-2 of a 7-bit or Latin-1 string, or of given code units.
Bound ucs2(const std::u16string& s, bool littleEndian) {
    // Each code unit is split by arithmetic and not by copying memory, so the byte order does not
    // depend on the machine running the test. U+20AC becomes 20 AC, or AC 20 when swapped.
    std::string bytes;
    for (char16_t u : s) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        // The braces choose the constructor that takes a list of characters. With parentheses the
        // first byte would be read as a repeat count.
        bytes += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return text(littleEndian ? KELDOR_HOSTTYPE_UCS2_SWAPPED : KELDOR_HOSTTYPE_UCS2, bytes);
}

// Copies the object's own bytes in the machine's order. T must be trivially copyable and have the
// width that `type` stands for; nothing here checks it. That is why callers spell out
// number<std::uint8_t>(..., 200): a plain 200 would be deduced as int and bind the bytes of an
// int.
template <class T>
Bound number(KELDOR_HostType type, T value) {
    Bound b;
    b.hosttype = type;
    b.bytes.resize(sizeof value);
    std::memcpy(b.bytes.data(), &value, sizeof value);
    b.indicator = sizeof value;
    return b;
}

// Both ODBC structures begin with year, month and day, so the date form is the first 6 bytes of
// the timestamp. The time is set to 10:20:30, not zero, so that a rule which let the time into the
// text would fail the comparison.
Bound date(KELDOR_HostType type, short year, unsigned short month, unsigned short day) {
    SQL_TIMESTAMP_STRUCT ts{year, month, day, 10, 20, 30, 0};
    Bound b = number(KELDOR_HOSTTYPE_ODBCTIMESTAMP, ts);
    if (type == KELDOR_HOSTTYPE_ODBCDATE) b.bytes.resize(6);
    b.hosttype = type;
    return b;
}

// Packed decimal from a digit string and sign nibble, indicator 0x4000 form.
Bound packed(const std::string& digits, unsigned scale, unsigned sign = 0xC) {
    // Digits fill the nibbles from the left, high nibble first, and the sign is put in the low
    // nibble of the last byte. "12345" gives 12 34 5C; with an even count, "1234" gives 12 34 0C,
    // leaving a zero nibble between the last digit and the sign.
    Bound b;
    b.hosttype = KELDOR_HOSTTYPE_DECIMAL;
    const unsigned p = static_cast<unsigned>(digits.size());
    b.bytes.assign(p / 2 + 1, 0);
    for (unsigned k = 0; k < p; ++k) {
        // The mask keeps the nibble but does not insist on a decimal digit: ':' follows '9' and
        // becomes A. The bad digit case uses this to build 1A 34 5C, which must be rejected.
        const unsigned d = static_cast<unsigned>(digits[k] - '0') & 0x0F;
        b.bytes[k / 2] |= static_cast<unsigned char>(k % 2 == 0 ? d << 4 : d);
    }
    // The table takes C as positive and B and D as negative, and expects 3 to be rejected.
    b.bytes[p / 2] |= static_cast<unsigned char>(sign);
    // Precision sits in bits 8 to 15 and scale in the low byte: "12345" with scale 2 gives
    // 0x40000502. More than 255 digits would spill out of the precision byte, so the 255-digit
    // case is the longest this form can describe.
    b.indicator = 0x40000000 | (p << 8) | scale;
    return b;
}

// The packed value with an indicator that claims `precision` digits, more
// than its buffer holds.
Bound claimingDigits(Bound b, unsigned precision) {
    // Only the precision byte is replaced; the scale and the high bits stay. 0x40000502 with 38
    // becomes 0x40002602, which calls for 38 / 2 + 1 = 20 bytes while the buffer still has 3. The
    // rule has to compare the two before it reads digits.
    b.indicator = (b.indicator & ~KELDOR_Length(0xFF00)) | KELDOR_Length(precision << 8);
    return b;
}

// One row of the table, an aggregate filled by position. Inserting or reordering a field would
// silently shift the values of rows that spell out the trailing ones.
struct Case {
    const char* name;
    Bound value;
    char letter;
    Mode mode;
    const char* expected;  // Python expression giving bytes, or None
    // Digits after the decimal point in the column, which the rules for letter B pad to: 12.5 with
    // 2 becomes 12.50. The rows with 0x7FFF stand for a floating column, where no fixed number of
    // places applies.
    std::uint16_t fraction = 0;
    // Precision of the column. It matters for scaled integers: fraction 12 with length 10 is
    // rejected, whereas fraction 36 with length 38 is accepted.
    std::int32_t length = 38;
    // Part of a date that is used: 0 the whole date, 1 the year, 2 year and month. The table
    // expects 3 to be rejected.
    unsigned char function = 0;
    bool trimming = true;
};

// Built anew for each test, because Bound::parameter() needs values it can take non-const pointers
// to. A new row needs a name that tells it apart, since the name is what a failing run prints.
std::vector<Case> cases() {
    // The same input can have different results in the two modes. Dates carry hyphens when hashed,
    // 2024-01-15, and none as text, 20240115. A negative number such as -45 hashes as its full
    // text but gives the empty text for ranges. The text ".5" is kept as ".50" for ranges yet
    // rejected for hashing.
    const Mode H = Mode::Hash, T = Mode::TextOnly;
    // Trailing fields left out take the defaults of Case, so a row that only turns trimming off
    // still has to write 0, 38, 0 before the false. Where an expected value is a formula it can be
    // followed by hand: '%d%.*s' % (7, 3, '.' + '0' * 34) takes three characters of the second
    // string and gives 7.00.
    return {
        // Character texts.
        {"C always trimmed", ascii("  Ab c  "), 'C', H, "b'  Ab c'", 0, 38, 0, false},
        {"S trimmed", ascii("  Ab c  "), 'S', T, "b'  Ab c'"},
        {"S untrimmed", ascii("  Ab c  "), 'S', T, "b'  Ab c  '", 0, 38, 0, false},
        {"V untrimmed", ascii("x "), 'V', H, "b'x '", 0, 38, 0, false},
        {"ascii latin-1", ascii("caf\xE9"), 'S', T, "values.cesu8('caf\\u00e9')"},
        {"utf8 decoded to cesu8", utf8("caf\xC3\xA9"), 'S', T, "values.cesu8('caf\\u00e9')"},
        {"utf8 euro hashed", utf8("\xE2\x82\xAC 5"), 'V', H, "values.cesu8('\\u20ac 5')"},
        {"utf8 beyond BMP", utf8("a\xF0\x9F\x98\x80"), 'S', T, "values.cesu8('a\\U0001F600')"},
        {"utf8 malformed", utf8("a\xC3"), 'S', T, "None"},
        {"ucs2 be", ucs2(u"\u00e9\u20ac", false), 'S', T, "values.cesu8('\\u00e9\\u20ac')"},
        {"ucs2 le", ucs2(u"\u00e9\u20ac", true), 'C', H, "values.cesu8('\\u00e9\\u20ac')"},
        {"empty text", ascii(""), 'S', H, "b''"},
        {"all blank C", ascii("   "), 'C', T, "b''"},
        {"binary raw", text(KELDOR_HOSTTYPE_BINARY, std::string("\x01\x02" "ab", 4)), 'R', H, "bytes([1,2,97,98])"},
        {"binary to C", text(KELDOR_HOSTTYPE_BINARY, "ab"), 'C', H, "None"},
        // Integer from text.
        {"int text", ascii("123"), 'I', H, "b'%d' % 123"},
        {"int text blanks", ascii(" -45 "), 'I', H, "b'%d' % -45"},
        {"int text negative text-only", ascii(" -45 "), 'I', T, "b''"},
        // A zero is no negative number: its text stays, and range routing
        // does not place it below every bound.
        {"int text negative zero text-only", ascii("-0"), 'I', T, "b'-0'"},
        {"int text malformed negative text-only", ascii("-12x"), 'I', T, "None"},
        {"int text plus kept", ascii("+7"), 'I', T, "b'+7'"},
        {"int text zeros kept", ascii("007"), 'I', T, "b'007'"},
        // Hashed, a number text must be the server's text of the number.
        {"int text plus hashed", ascii("+7"), 'I', H, "None"},
        {"int text zeros hashed", ascii("007"), 'I', H, "None"},
        {"int text negative zero hashed", ascii("-0"), 'I', H, "None"},
        {"fixed no integer digit hashed", ascii(".5"), 'B', H, "None", 2},
        {"fixed negative zero hashed", ascii("-0.00"), 'B', H, "None", 2},
        {"int text tab lf", ascii("\t7\n"), 'I', T, "b'7'"},
        {"int text point", ascii("12.5"), 'I', T, "None"},
        {"int text inner blank", ascii("1 2"), 'I', T, "None"},
        {"int text empty", ascii(""), 'I', H, "None"},
        {"int text all blank", ascii("   "), 'I', H, "None"},
        {"int ucs2", ucs2(u" 45", false), 'I', H, "b'45'"},
        {"int ucs2 wide char", ucs2(u"4\u0135", true), 'I', H, "None"},
        {"int cesu8", cesu8("2024"), 'I', H, "b'2024'"},
        {"B fraction 0 is int text", ascii("12"), 'B', H, "b'12'", 0},
        {"B floating fraction", ascii("12"), 'B', H, "None", 0x7FFF},
        // Fixed from text.
        {"fixed 12", ascii("12"), 'B', T, "str(decimal.Decimal('12').quantize(decimal.Decimal('0.01'))).encode()", 2},
        {"fixed 12.5", ascii(" 12.5 "), 'B', H, "b'12.50'", 2},
        {"fixed +7", ascii("+7"), 'B', T, "b'+7.00'", 2},
        {"fixed .5", ascii(".5"), 'B', T, "b'.50'", 2},
        {"fixed 1.", ascii("1."), 'B', T, "b'1.00'", 2},
        {"fixed zeros kept", ascii("0012.30"), 'B', T, "b'0012.30'", 2},
        {"fixed negative text-only", ascii("-0.5"), 'B', T, "b''", 2},
        {"fixed negative zero text-only", ascii("-0.0"), 'B', T, "b'-0.00'", 2},
        {"fixed negative hash", ascii("-0.5"), 'B', H, "b'-0.50'", 2},
        {"fixed too many digits", ascii("12.505"), 'B', T, "None", 2},
        {"fixed inner blank", ascii("1 2"), 'B', T, "None", 2},
        {"fixed letter", ascii("12a"), 'B', T, "None", 2},
        {"fixed scale 12", ascii("123"), 'B', T, "b'123.' + b'0' * 12", 12},
        {"fixed ucs2 be", ucs2(u" 45", false), 'B', T, "b'45.00'", 2},
        {"fixed ucs2 le", ucs2(u" 45", true), 'B', T, "b'45.00'", 2},
        // Dates from text and structure.
        {"date text", ascii("2024-01-15 10:20:30"), '@', H, "datetime.date(2024,1,15).strftime('%Y-%m-%d').encode()"},
        {"date compact", ascii("20240115"), 's', H, "b'2024-01-15'"},
        {"date compact long", ascii(" 20240115103000 "), '@', T, "b'20240115'"},
        {"date compact 6", ascii("202401"), '@', H, "b'2024-01-00'"},
        {"date compact 7", ascii("2024011"), '@', H, "None"},
        {"date month 13", ascii("20241301"), '@', H, "b'2024-13-01'"},
        {"date garbage", ascii("abc"), '@', H, "None"},
        {"date year", ascii("2024-01-15"), '@', H, "b'%04d' % 2024", 0, 38, 1},
        {"date month", ascii("2024-01-15"), 's', T, "b'%04d%02d' % (2024, 1)", 0, 38, 2},
        {"date bad function", ascii("2024-01-15"), 's', T, "None", 0, 38, 3},
        {"date ucs2", ucs2(u"2024-01-15", false), '@', H, "b'2024-01-15'"},
        {"odbc timestamp", date(KELDOR_HOSTTYPE_ODBCTIMESTAMP, 2024, 1, 15), 's', T, "b'20240115'"},
        {"odbc date year 5", date(KELDOR_HOSTTYPE_ODBCDATE, 5, 3, 4), '@', H, "b'0005-03-04'"},
        {"odbc date to S", date(KELDOR_HOSTTYPE_ODBCDATE, 5, 3, 4), 'S', H, "None"},
        // Integer host values.
        {"uint1", number<std::uint8_t>(KELDOR_HOSTTYPE_UINT1, 200), 'I', H, "b'%u' % 200"},
        {"uint1 255", number<std::uint8_t>(KELDOR_HOSTTYPE_UINT1, 255), 'S', H, "b'%u' % 255"},
        {"int1", number<std::int8_t>(KELDOR_HOSTTYPE_INT1, -56), 'I', H, "b'%d' % -56"},
        {"int1 text-only negative", number<std::int8_t>(KELDOR_HOSTTYPE_INT1, -1), 'I', T, "b''"},
        {"int2", number<std::int16_t>(KELDOR_HOSTTYPE_INT2, -5), 'V', H, "b'%d' % -5"},
        {"int4 to float", number<std::int32_t>(KELDOR_HOSTTYPE_INT4, 7), 'F', H, "b'7'"},
        {"int8 to float", number<std::int64_t>(KELDOR_HOSTTYPE_INT8, 7), 'F', H, "None"},
        {"uint8 max-6", number<std::uint64_t>(KELDOR_HOSTTYPE_UINT8, 18446744073709551609ull), 'I', H,
         "b'%d' % 18446744073709551609"},
        {"int8 min", number<std::int64_t>(KELDOR_HOSTTYPE_INT8, std::numeric_limits<std::int64_t>::min()), 'C', H,
         "b'%d' % -2**63"},
        {"scaled", number<std::int32_t>(KELDOR_HOSTTYPE_INT4, 7), 'B', H, "'%d%.*s' % (7, 3, '.' + '0' * 34)", 2, 10},
        {"scaled negative", number<std::int32_t>(KELDOR_HOSTTYPE_INT4, -7), 'B', H, "b'-7.00'", 2, 10},
        {"scaled negative text-only", number<std::int32_t>(KELDOR_HOSTTYPE_INT4, -7), 'B', T, "b''", 2, 10},
        {"scaled s >= p", number<std::int32_t>(KELDOR_HOSTTYPE_INT4, 7), 'B', H, "None", 12, 10},
        {"scaled 36 zeros", number<std::uint64_t>(KELDOR_HOSTTYPE_UINT8, 1), 'B', T, "b'1.' + b'0' * 36", 36, 38},
        {"scaled floating", number<std::int32_t>(KELDOR_HOSTTYPE_INT4, 7), 'B', H, "b'7'", 0x7FFF, 10},
        // Doubles.
        {"whole double", number(KELDOR_HOSTTYPE_DOUBLE, 42.0), 'I', H, "b'%d' % 42.0"},
        {"whole double fraction", number(KELDOR_HOSTTYPE_DOUBLE, 42.5), 'S', H, "None"},
        {"whole double fraction text-only", number(KELDOR_HOSTTYPE_DOUBLE, 42.5), 'S', T, "b'%d' % 42.5"},
        {"whole double negative", number(KELDOR_HOSTTYPE_DOUBLE, -3.0), 'C', H, "b'-3'"},
        {"whole double negative text-only", number(KELDOR_HOSTTYPE_DOUBLE, -3.0), 'C', T, "b''"},
        {"whole double 2^31", number(KELDOR_HOSTTYPE_DOUBLE, 2147483648.0), 'I', H, "None"},
        {"whole double -2^31", number(KELDOR_HOSTTYPE_DOUBLE, -2147483648.0), 'I', H, "b'%d' % -2**31"},
        {"whole double 1e10", number(KELDOR_HOSTTYPE_DOUBLE, 1e10), 'I', H, "None"},
        {"whole double 1e10 text-only", number(KELDOR_HOSTTYPE_DOUBLE, 1e10), 'I', T, "None"},
        {"whole double -1e10 text-only", number(KELDOR_HOSTTYPE_DOUBLE, -1e10), 'I', T, "b''"},
        {"whole double nan", number(KELDOR_HOSTTYPE_DOUBLE, std::nan("")), 'I', H, "None"},
        {"whole double nan text-only", number(KELDOR_HOSTTYPE_DOUBLE, std::nan("")), 'I', T, "b''"},
        {"whole double inf", number(KELDOR_HOSTTYPE_DOUBLE, HUGE_VAL), 'V', H, "None"},
        {"fixed double hash", number(KELDOR_HOSTTYPE_DOUBLE, 12.0), 'B', H, "b'12'", 0},
        {"fixed double hash scale", number(KELDOR_HOSTTYPE_DOUBLE, 12.0), 'B', H, "None", 2},
        {"fixed double text", number(KELDOR_HOSTTYPE_DOUBLE, 12.25), 'B', T, "b'%.*f' % (3, 12.25)", 3},
        {"fixed double text scale 0", number(KELDOR_HOSTTYPE_DOUBLE, 12.0), 'B', T, "b'%.*f' % (0, 12.0)", 0},
        {"fixed double text negative", number(KELDOR_HOSTTYPE_DOUBLE, -1.0), 'B', T, "b''", 2},
        {"fixed double text negative zero", number(KELDOR_HOSTTYPE_DOUBLE, -0.0), 'B', T, "b'%.*f' % (2, 0.0)", 2},
        {"fixed double text negative zero scale 0", number(KELDOR_HOSTTYPE_DOUBLE, -0.0), 'B', T, "b'0'", 0},
        {"whole double negative zero", number(KELDOR_HOSTTYPE_DOUBLE, -0.0), 'I', H, "b'0'"},
        // Packed decimals.
        {"packed fixed", packed("12345", 2), 'B', H, "str(decimal.Decimal('123.45')).encode()", 2, 5},
        {"packed fixed wider scale", packed("12345", 2), 'B', T, "b'123.4500'", 4, 10},
        {"packed fixed narrower scale", packed("12345", 2), 'B', T, "None", 1, 10},
        {"packed fixed negative", packed("12345", 2, 0xD), 'B', H, "b'-123.45'", 2, 5},
        {"packed fixed negative text-only", packed("12345", 2, 0xD), 'B', T, "b''", 2, 5},
        {"packed fixed small", packed("00001", 2), 'B', T, "b'0.01'", 2, 5},
        {"packed fixed even", packed("1234", 2), 'B', T, "b'12.34'", 2, 4},
        {"packed fixed column scale", packed("5", 0), 'B', T, "b'5.000'", 3, 10},
        {"packed fixed zero", packed("0", 0), 'B', T, "b'0'", 0, 10},
        {"packed fixed bad sign", packed("12345", 2, 0x3), 'B', T, "None", 2, 5},
        {"packed fixed bad digit", packed("1:345", 2), 'B', T, "None", 2, 5},
        {"packed fixed 255 digits", packed(std::string(255, '7'), 0, 0xD), 'B', H, "b'-' + b'7' * 255 + b'.00'", 2},
        {"packed fixed 127 zeros", packed("5", 0), 'B', T, "b'5.' + b'0' * 127", 127, 200},
        {"packed int", packed("123", 0), 'I', H, "b'123'"},
        {"packed int zeros", packed("00123", 0), 'I', T, "b'123'"},
        {"packed int even", packed("1234", 0), 'I', T, "b'1234'"},
        {"packed int negative", packed("123", 0, 0xB), 'I', H, "b'-123'"},
        {"packed int whole with fraction", packed("12300", 2), 'I', T, "b'123'"},
        {"packed int fraction digit", packed("12345", 2), 'I', T, "None"},
        {"packed int all zero", packed("000", 0), 'I', T, "b'0'"},
        {"packed int negative zero", packed("000", 0, 0xD), 'I', H, "b'%d' % 0"},
        {"packed fixed negative zero", packed("000", 2, 0xD), 'B', T, "str(decimal.Decimal('-0.00').copy_abs()).encode()", 2, 5},
        {"packed fixed buffer short of its digits", claimingDigits(packed("12345", 2), 38), 'B', H, "None", 2},
        {"packed int buffer short of its digits", claimingDigits(packed("123", 0), 38), 'I', T, "None"},
        // Host types and letters without a rule.
        {"float host", number(KELDOR_HOSTTYPE_FLOAT, 1.0f), 'I', H, "None"},
        {"ascii to DATE", ascii("2024-01-15"), 'D', H, "None"},
        {"decimal to S", packed("1", 0), 'S', H, "None"},
    };
}

// Expected texts, one per case, from one run of Python.
std::vector<std::string> expectedTexts(const std::vector<Case>& all, std::vector<bool>& rejected) {
    // A single program evaluates the whole table, so the interpreter starts once and not once per
    // row. The path entry lets the expressions use the `values` module of the test server for
    // CESU-8.
    std::string program = "import sys, decimal, datetime\nsys.path.insert(0, '" +
                          std::string(keldor::test::sourceDir()) + "/tests/server')\nimport values\n";
    // The list is complete before the loop prints anything, so one expression that raises
    // suppresses the output of all rows. The size check in expectTheTable then stops the
    // comparison.
    program += "for v in [\n";
    for (const Case& c : all) program += std::string("    ") + c.expected + ",\n";
    // Some expressions give str, not bytes, and are encoded here. Hex keeps each result on one
    // line whatever bytes it holds. The leading x separates an accepted empty text, printed as
    // "x", from a rejection, printed as "-".
    program += "]:\n    v = v.encode() if isinstance(v, str) else v\n    print('-' if v is None else 'x' + v.hex())\n";
    std::istringstream out(keldor::test::runPython(program));
    std::vector<std::string> texts;
    std::string line;
    while (std::getline(out, line)) {
        // Pushed once per line together with the text, so that both vectors keep the index of the
        // case.
        rejected.push_back(line == "-");
        std::string bytes;
        // Starts behind the mark and takes two hex digits at a time: "x3132" gives "12". For "x"
        // and "-" the condition fails at once and the text stays empty.
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        texts.push_back(bytes);
    }
    return texts;
}

// Every case of the table gives Python's text or its hash, or is rejected.
void expectTheTable(std::vector<Case>& all, const std::vector<std::string>& expected,
                    const std::vector<bool>& rejected)
{
    // Guards the indexing of `expected` and `rejected` below; on a mismatch the function returns
    // before the first case.
    ASSERT_EQ(expected.size(), all.size());
    // One buffer serves all cases, as it may for a caller routing many rows, so leftovers of an
    // earlier value must not reach a later text.
    ubxc::string ppbuf(alloc());
    for (std::size_t i = 0; i < all.size(); ++i) {
        Case& c = all[i];
        SCOPED_TRACE(c.name);
        Conversion::ValueMetaData column;
        column.length = c.length;
        column.fraction = c.fraction;
        const Parameter param = c.value.parameter();
        // Holds a reference to `param` and a pointer to `column`, both locals of this iteration,
        // so it must not be kept beyond it. Row 0 and binding type 0 select the first element of a
        // column-wise binding.
        const RoutingValue value{param, 0, 0, static_cast<unsigned char>(c.letter), c.function, &column, c.trimming};
        // A recognizable preset: a rejected value must leave it as it is.
        std::uint32_t hash = 0x12345678;
        // Old content that must be replaced and not appended to. It also makes the rows expecting
        // b'' meaningful, since a rule that forgot to clear the buffer would leave "stale".
        ppbuf.assign("stale", 5);
        const bool ok = computeHash(hash, value, ppbuf, c.mode);
        // The buffer is not compared after a rejection; its content is then unspecified.
        if (rejected[i]) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(hash, 0x12345678u);
            continue;
        }
        // Ends the whole function on failure, so the cases after the first wrongly rejected one
        // are not run.
        ASSERT_TRUE(ok);
        if (c.mode == Mode::TextOnly) {
            // Built from pointer and size, so that the length is compared too and zero bytes would
            // count.
            EXPECT_EQ(std::string(ppbuf.data(), ppbuf.size()), expected[i]);
        } else {
            // In hash mode the text itself is not visible, so the expected text is hashed with the
            // same function. The expected text is printed because two differing hashes alone would
            // not tell which text was wanted.
            EXPECT_EQ(hash, ValueHash::getHash(expected[i].data(), static_cast<KELDOR_Length>(expected[i].size())))
                << expected[i];
        }
    }
}

TEST(RoutingValueText, TableOfHostTypesLettersFunctionsAndModes)
{
    std::vector<Case> all = cases();
    std::vector<bool> rejected;
    const std::vector<std::string> expected = expectedTexts(all, rejected);
    expectTheTable(all, expected, rejected);
}

// The canonical texts decide the partition a row goes to: an application's
// decimal comma, grouping and Turkish case rules change none of them.
TEST(RoutingValueText, TheTableIsTheSameInAHostileLocale)
{
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    std::vector<Case> all = cases();
    std::vector<bool> rejected;
    // Python runs before the locale is switched, so the expectations are made under ordinary
    // settings and only the conversion and its comparison see the hostile one.
    const std::vector<std::string> expected = expectedTexts(all, rejected);
    keldor::test::inHostileLocale([&] { expectTheTable(all, expected, rejected); });
}

TEST(RoutingValueText, TrimmingFlagChangesTheHashOfStringsOnly)
{
    ubxc::string ppbuf(alloc());
    Bound b = ascii("ab  ");
    const Parameter param = b.parameter();
    // No column metadata is passed: the rules for S and C on an ASCII value have to work with a
    // null translator.
    auto hashOf = [&](char letter, bool trimming) {
        const RoutingValue v{param, 0, 0, static_cast<unsigned char>(letter), 0, nullptr, trimming};
        std::uint32_t h = 0;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a lambda that returns the hash.
        EXPECT_TRUE(computeHash(h, v, ppbuf, Mode::Hash));
        return h;
    };
    // With the flag off, "ab  " is hashed with its two blanks; with it on, as "ab".
    EXPECT_NE(hashOf('S', false), hashOf('S', true));
    EXPECT_EQ(hashOf('S', true), ValueHash::getHash("ab", 2));
    // Letter C drops trailing blanks whatever the flag says, so both calls hash "ab".
    EXPECT_EQ(hashOf('C', false), hashOf('C', true));
}

// The buffer holds 7 throughout and only the indicator changes, so each difference in the result
// comes from the indicator alone. NULL succeeds with its own hash, the data-at-execution codes
// fail, and the others let the integer rule read the buffer.
TEST(RoutingValueText, IndicatorsDecideBeforeTheRule)
{
    ubxc::string ppbuf(alloc());
    Bound b = number<std::int32_t>(KELDOR_HOSTTYPE_INT4, 7);
    const Parameter param = b.parameter();
    const RoutingValue v{param, 0, 0, 'I', 0, nullptr, true};
    // The rejected rows expect 1, the preset given to `hash` before each call, which shows that it
    // was not written. 0x14D0D63A is the hash the bound 7 must give.
    struct {
        KELDOR_Length indicator;
        bool ok;
        std::uint32_t hash;
    } const rows[] = {
        {KELDOR_IND_NULL, true, ValueHash::nullHash},
        {KELDOR_IND_DATA_AT_EXEC, false, 1},
        {-100, false, 1},
        {-150, false, 1},
        {KELDOR_IND_DEFAULT, true, 0x14D0D63Au},  // read from the buffer
        {4, true, 0x14D0D63Au},
    };
    for (const auto& row : rows) {
        // Takes effect through the pointer that `param` holds; the Parameter need not be rebuilt.
        b.indicator = row.indicator;
        std::uint32_t hash = 1;
        ppbuf.assign("kept", 4);
        EXPECT_EQ(computeHash(hash, v, ppbuf, Mode::Hash), row.ok) << row.indicator;
        EXPECT_EQ(hash, row.hash) << row.indicator;
    }
    // NULL in text-only mode: true, buffer untouched.
    b.indicator = KELDOR_IND_NULL;
    std::uint32_t hash = 0;
    EXPECT_TRUE(computeHash(hash, v, ppbuf, Mode::TextOnly));
    // "kept" was last assigned in the loop's final row, so this also expects that hashing the
    // integer 7 there did not write to the buffer.
    EXPECT_EQ(std::string(ppbuf.data(), ppbuf.size()), "kept");
}

TEST(RoutingValueText, ArrayRowsAndRowWiseBinding)
{
    // Column-wise INT4 array: row 2 is read.
    std::int32_t values[3] = {1, 2, 7};
    KELDOR_Length indicators[3] = {4, 4, 4};
    // The last argument is the element size, which is the step between rows when the binding type
    // is 0: row 2 starts at byte 8 and holds 7.
    const Parameter column(KELDOR_HOSTTYPE_INT4, false, values, indicators, 4);
    ubxc::string ppbuf(alloc());
    std::uint32_t hash = 0;
    ASSERT_TRUE(computeHash(hash, RoutingValue{column, 2, 0, 'I', 0, nullptr, true}, ppbuf, Mode::Hash));
    EXPECT_EQ(hash, 0x14D0D63Au);

    // Row-wise: records of an indicator and a value; row 1 is NULL.
    struct Record {
        // In row-wise binding the value and its indicator advance by the same step, the size of
        // the record including its padding. Hence both pointers name the first record and
        // sizeof(Record) is the binding type.
        KELDOR_Length indicator;
        std::int32_t value;
    } records[2] = {{4, 7}, {KELDOR_IND_NULL, 9}};
    const Parameter rowwise(KELDOR_HOSTTYPE_INT4, false, &records[0].value, &records[0].indicator, 4);
    ASSERT_TRUE(computeHash(hash, RoutingValue{rowwise, 0, sizeof(Record), 'I', 0, nullptr, true}, ppbuf,
                            Mode::Hash));
    EXPECT_EQ(hash, 0x14D0D63Au);
    // The buffer of row 1 holds 9, but its indicator says NULL. An indicator taken from row 0, or
    // stepped by its own size, would miss that.
    ASSERT_TRUE(computeHash(hash, RoutingValue{rowwise, 1, sizeof(Record), 'I', 0, nullptr, true}, ppbuf,
                            Mode::Hash));
    EXPECT_EQ(hash, ValueHash::nullHash);
}

// The UCS-2 big-endian fixed rule notes its two rejections in the SQL
// trace; nothing goes to the process's standard output.
TEST(RoutingValueText, BigEndianFixedRejectionsGoToTheSqlTraceOnly)
{
    ubxc::string ppbuf(alloc());
    Conversion::ValueMetaData column;
    column.length = 10;
    column.fraction = 2;
    // "12.505" has three decimals for a column with two, and "12.5 x" goes on after a blank. Both
    // byte orders reject both texts, but only the big-endian rule writes a note.
    struct {
        Bound value;
        const char* trace;
    } rows[] = {
        {ucs2(u"12.505", false), "e-s\n"},
        {ucs2(u"12.5 x", false), "byteslength\n"},
        {ucs2(u"12.505", true), ""},
        {ucs2(u"12.5 x", true), ""},
    };
    // Not const, because parameter() takes pointers to the row's own buffer and indicator.
    for (auto& row : rows) {
        const Parameter param = row.value.parameter();
        // A new stream for each row, so a note from the row before cannot satisfy the comparison.
        ubxc::basic_ostringstream<char> trace(alloc());
        // GoogleTest allows one capture of standard output at a time, so the capture has to be
        // ended in the same pass. The check in between is an EXPECT for that reason: an ASSERT
        // would return with the capture still open.
        testing::internal::CaptureStdout();
        std::uint32_t hash = 0;
        EXPECT_FALSE(computeHash(hash, RoutingValue{param, 0, 0, 'B', 0, &column, true}, ppbuf, Mode::Hash, &trace));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(std::string(trace.c_str()), row.trace);
    }
}

// Hashes written out as constants. The table computes its expected hashes with ValueHash::getHash
// and so would follow a change in that function; these values would not, and fail if either the
// texts or the hash function change.
TEST(RoutingValueText, PartVectorsOfTheCanonicalTexts)
{
    ubxc::string ppbuf(alloc());
    Bound d = date(KELDOR_HOSTTYPE_ODBCDATE, 2024, 1, 15);
    const Parameter dp = d.parameter();
    std::uint32_t hash = 0;
    ASSERT_TRUE(computeHash(hash, RoutingValue{dp, 0, 0, '@', 0, nullptr, true}, ppbuf, Mode::Hash));
    EXPECT_EQ(hash, 0x129C7A89u);
    // Function 1 reduces the date to its year, so the hashed text is 2024 and not 2024-01-15.
    ASSERT_TRUE(computeHash(hash, RoutingValue{dp, 0, 0, '@', 1, nullptr, true}, ppbuf, Mode::Hash));
    EXPECT_EQ(hash, 0x93C2B888u);
    Bound f = ascii("12.5");
    const Parameter fp = f.parameter();
    Conversion::ValueMetaData column;
    // Pads the bound 12.5 to 12.50 before hashing.
    column.fraction = 2;
    ASSERT_TRUE(computeHash(hash, RoutingValue{fp, 0, 0, 'B', 0, &column, true}, ppbuf, Mode::Hash));
    EXPECT_EQ(hash, 0x9A6C1783u);
    // Negative on purpose: in hash mode the sign stays in the text, -45, whereas text-only mode
    // would give the empty text.
    Bound i = ascii("-45");
    const Parameter ip = i.parameter();
    ASSERT_TRUE(computeHash(hash, RoutingValue{ip, 0, 0, 'I', 0, nullptr, true}, ppbuf, Mode::Hash));
    EXPECT_EQ(hash, 0x240DE9B4u);
}

} // namespace
