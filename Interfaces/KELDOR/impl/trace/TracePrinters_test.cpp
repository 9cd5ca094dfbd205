// The value printers: texts in every encoding (checked against Python's
// codecs), cutting by characters, hexadecimal and hex dumps, time stamps,
// type codes, partition parameters, return codes and masked secrets; and
// the type names.
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/ostream.hpp"
#include "ubx/iomanip.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace KELDOR;
using E = KELDOR_StringEncodingType;

using keldor::test::alloc;

// A new stream for each value keeps format flags of one check from reaching the next. The result
// is read as a C string, so it would end at a zero byte in the output.
template <class T>
std::string print(const T& value) {
    ubxc::basic_ostringstream<char> s(alloc());
    s << value;
    return std::string(s.c_str());
}

// The cast lets the tests pass codes that have no name, such as 48.
Communication::Protocol::DataTypeCodeType typeCode(unsigned char code) {
    return static_cast<Communication::Protocol::DataTypeCodeType>(code);
}

// Takes raw numbers so that values outside the known functions, types and comparisons can be tried
// too.
Communication::Protocol::PartitionParameterInfo partitionParameter(int index, unsigned char function,
                                                                   unsigned char attributeType,
                                                                   unsigned char comparison) {
    Communication::Protocol::PartitionParameterInfo info;
    info.parameterIndex = index;
    info.parameterFunction = function;
    info.attributeType = attributeType;
    info.comparisonFunction = comparison;
    return info;
}

std::string fromHex(const std::string& hex) {
    std::string out;
    // Reads two digits per byte and ignores an odd last digit. Appending char by char keeps zero
    // bytes, which the UTF-16 lines contain.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(TracePrinters, TextByEncodingAndLimit) {
    // The length is given because the bytes contain zeros, at which a plain literal would end.
    const std::string ucs2le("\x41\x00\xE9\x00", 4);
    // E9 lies outside ASCII, which shows whether the text was converted or copied unchanged.
    const std::string ascii = "a\xE9z";
    struct Case {
        E::Encoding encoding;
        std::string bytes;
        uint64_t maxlength;
        std::string expected;
        std::string expectedFromInterface;
    } cases[] = {
        {E::UCS2Swapped, ucs2le, 1, "A...", "A..."},
        {E::UCS2Swapped, ucs2le, 5, "A\xC3\xA9", "A\xC3\xA9"},
        {E::Ascii, ascii, 10, "a\xC3\xA9z", ascii},
        {E::Ascii, ascii, 2, "a\xC3\xA9...", ascii},
        {E::UTF8, "\xC3\xA9\xC3\xA9\xC3\xA9", 1, "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"},
        // A CESU-8 surrogate pair counts as one character.
        {E::CESU8, "\xED\xA0\xBD\xED\xB8\x80" "b", 1, "\xF0\x9F\x98\x80...", "\xF0\x9F\x98\x80..."},
        {E::UTF16BE, "ab", 10, "*** UNSUPPORTED ENCODING(6) ***", "*** UNSUPPORTED ENCODING(6) ***"},
        {E::UCS4LE, "abcd", 10, "*** UNSUPPORTED ENCODING(9) ***", "*** UNSUPPORTED ENCODING(9) ***"},
    };
    // Every case goes through both wrappers. The expected texts differ only for ASCII, which the
    // interface form copies whole and the library form converts and cuts.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.encoding) + " limit " + std::to_string(c.maxlength));
        EXPECT_EQ(print(traceencodedstring{c.encoding, c.bytes.data(), c.bytes.size(), c.maxlength}), c.expected);
        EXPECT_EQ(print(keldor_traceencodedstring{c.encoding, c.bytes.data(), static_cast<int64_t>(c.bytes.size()),
                                                  c.maxlength}),
                  c.expectedFromInterface);
    }
    // Null wins over the size, be it 0 or the terminator mark -3.
    EXPECT_EQ(print(traceencodedstring{E::UCS2, nullptr, 0, 5}), "(null)");
    EXPECT_EQ(print(keldor_traceencodedstring{E::CESU8, nullptr, -3, 5}), "(null)");
    // Terminated texts: a zero byte, or two at an even offset for UCS-2.
    const char ucs2be[] = "\x00\x41\x01\x00\x00";
    // The literal's own terminator completes the last pair. A search that ignored pairs would stop
    // at the zeros in bytes 3 and 4, inside the second character; stepping by two finds the end at
    // 4 and keeps 01 00.
    EXPECT_EQ(print(traceencodedstring{E::UCS2, ucs2be, ~uint64_t{0}, 9}), "A\xC4\x80");
    // The limit of 1 has no effect, since ASCII from the interface is not cut.
    EXPECT_EQ(print(keldor_traceencodedstring{E::Ascii, "abc", -3, 1}), "abc");
}

// A negative length other than -3 has no bytes to read: the length is
// shown, nothing is read, and the stream stays usable.
TEST(TracePrinters, InvalidInterfaceLengthIsShownAndTheStreamGoesOn) {
    // The values next to -3 on both sides make sure that only -3 is taken as the terminator mark;
    // INT64_MIN is the far end of the range.
    for (int64_t length : {int64_t{-1}, int64_t{-2}, int64_t{-4}, INT64_MIN}) {
        for (E::Encoding encoding : {E::Ascii, E::UTF8, E::UCS2Swapped, E::CESU8}) {
            SCOPED_TRACE(std::to_string(length) + " in encoding " + std::to_string(encoding));
            ubxc::basic_ostringstream<char> s(alloc());
            // The text after the value shows that the stream still accepts output after the bad
            // length.
            s << keldor_traceencodedstring{encoding, "abc", length, 10} << " next";
            EXPECT_TRUE(s.good());
            EXPECT_EQ(std::string(s.c_str()), "*** INVALID LENGTH(" + std::to_string(length) + ") *** next");
        }
    }
}

// The same text in every encoding against Python's codecs; the CESU-8 form
// is built from UTF-16 units, each encoded on its own.
TEST(TracePrinters, TextMatchesPythonCodecs) {
    // One repeat has 10 characters and 18 UTF-8 bytes, so 30 repeats give 540 bytes and
    // copyToStream must empty its 128-byte block several times. The character outside the 16-bit
    // range brings in a surrogate pair.
    const std::string out = keldor::test::runPython(
        "s = 'K\\u00e4se \\u20ac \\U0001F600 \\u4e2d' * 30\n"
        "u16 = s.encode('utf-16-be', 'surrogatepass')\n"
        "units = [u16[i:i+2].decode('utf-16-be', 'surrogatepass') for i in range(0, len(u16), 2)]\n"
        "cesu = b''.join(u.encode('utf-8', 'surrogatepass') for u in units)\n"
        "for b in (s.encode('utf-8'), u16, s.encode('utf-16-le', 'surrogatepass'), cesu,\n"
        "          ''.join(u.encode('utf-8', 'surrogatepass').decode('latin-1') for u in units).encode('latin-1')):\n"
        "    print(b.hex())\n");
    // One entry for each line the script prints, in its order: UTF-8, UTF-16 big endian, UTF-16
    // little endian, CESU-8, and the units encoded one by one.
    std::string lines[5];
    std::size_t start = 0;
    for (std::string& line : lines) {
        const std::size_t end = out.find('\n', start);
        // The script prints hex so that line breaks and zero bytes in the data cannot disturb the
        // splitting.
        line = fromHex(out.substr(start, end - start));
        start = end + 1;
    }
    const std::string& utf8 = lines[0];
    // UCS-2 writes surrogate units one by one (the form of the last line).
    const std::string& unitByUnit = lines[4];
    // The limit is far above the 300 characters of the text, so no dots are added.
    EXPECT_EQ(print(traceencodedstring{E::UCS2, lines[1].data(), lines[1].size(), 100000}), unitByUnit);
    EXPECT_EQ(print(traceencodedstring{E::UCS2Swapped, lines[2].data(), lines[2].size(), 100000}), unitByUnit);
    // Here a surrogate pair is joined into one four-byte character, so the result equals plain
    // UTF-8, unlike the two UCS-2 checks.
    EXPECT_EQ(print(traceencodedstring{E::CESU8, lines[3].data(), lines[3].size(), 100000}), utf8);
    // Cut after 11 characters: the first character of the second repeat.
    EXPECT_EQ(print(traceencodedstring{E::CESU8, lines[3].data(), lines[3].size(), 11}), "K\xC3\xA4se \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD" "K...");
}

TEST(TracePrinters, MalformedCesu8StopsAtTheEnd) {
    // A high surrogate alone, a three-byte character without its last byte, two bytes that cannot
    // start a character, and a low surrogate alone.
    const std::string cases[] = {"\xED\xA0\xBD", "ab\xE2\x82", "\xFF\xFE", "a\xED\xB8\x80"};
    for (const std::string& c : cases) {
        const std::string text = print(traceencodedstring{E::CESU8, c.data(), c.size(), 100});
        // Bounds the length and leaves the replacement text open: at most three output bytes for
        // each input byte, plus three for the dots. Reading past the end could exceed this.
        EXPECT_LE(text.size(), 3 * c.size() + 3);
    }
}

TEST(TracePrinters, HexAndDump) {
    // Starts with a zero byte to show that the size, not a terminator, ends the output.
    EXPECT_EQ(print(tracehex{"\x00\xFF\x1A", 3}), "00FF1A");
    EXPECT_EQ(print(tracehex{"x", 0}), "");
    // Without bytes there is no line at all, not even the padding.
    EXPECT_EQ(print(tracebuffer{"x", 0, 2}), "");
    // 17 bytes make one full line and one with a single byte; 01 and FF must both appear as a dot.
    const std::string bytes = "0123456789ABCDE\x01\xFF";
    const std::string dump = print(tracebuffer{bytes.data(), bytes.size(), 2});
    std::string expected;
    expected.append(2, ' ').append("      0|30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 01|0123456789ABCDE.|");
    // Seven blanks after the last bar fill the line to 80 columns, not counting the padding in
    // front.
    expected.append(7, ' ').append(1, '\n');
    // The offset is hexadecimal, so 16 prints as 10. After FF in columns 8 and 9, 45 blanks lead
    // to the bar at 55.
    expected.append(2, ' ').append("     10|FF").append(45, ' ').append("|.").append(15, ' ').append(1, '|');
    expected.append(7, ' ').append(1, '\n');
    EXPECT_EQ(dump, expected);
}

TEST(TracePrinters, TimeStamps) {
    internal::trace_ts ts;
    // A fresh time stamp is not marked as set and prints nothing.
    EXPECT_EQ(print(ts), "");
    ts.isset = true;
    // A small value checks the leading zeros of the microseconds. The fields are filled by hand,
    // so the result does not depend on the clock or the time zone.
    ts.tv.tv_usec = 42;
    ts.tmval.tm_year = 124;
    ts.tmval.tm_mon = 0;
    ts.tmval.tm_mday = 5;
    ts.tmval.tm_hour = 7;
    ts.tmval.tm_min = 8;
    ts.tmval.tm_sec = 9;
    EXPECT_EQ(print(ts), "2024-01-05 07:08:09.000042");
    const std::string now = print(currenttime);
    // The current time is not predictable, so only length and separators are checked. ASSERT stops
    // the test here, before the indexes below could go past a short string.
    ASSERT_EQ(now.size(), 26u);
    EXPECT_EQ(now[4], '-');
    EXPECT_EQ(now[19], '.');
}

TEST(TracePrinters, CodesAndNames) {
    // 143 is 128 + 15; 163 and 128 are the two ends of the nullable range.
    EXPECT_EQ(print(typeCode(143)), "TIME_NULL");
    EXPECT_EQ(print(typeCode(163)), "VARCHAR2_NULL");
    EXPECT_EQ(print(typeCode(128)), "NULL_NULL");
    // 48 has no name as a wire type, though sqltype_tostr knows it as QUIBSTREAM.
    EXPECT_EQ(print(typeCode(48)), "INVALID(48)");
    EXPECT_EQ(print(typeCode(75)), "POINT");
    EXPECT_EQ(print(partitionParameter(3, 1, 64, 5)), "3: YEAR(LONGDATE) LT");
    // Function 0 leaves out the parentheses, and comparison 6, the first one past the table, adds
    // nothing.
    EXPECT_EQ(print(partitionParameter(0, 0, 83, 6)), "0: STRING");
    // An unknown type is shown by number inside the function's parentheses.
    EXPECT_EQ(print(partitionParameter(1, 2, 1, 2)), "1: MONTH(INVALID(1)) EQ");
    EXPECT_EQ(print(KELDOR_SUCCESS_WITH_INFO), "KELDOR_SUCCESS_WITH_INFO");
    EXPECT_EQ(print(KELDOR_INVALID_OBJECT), "KELDOR_INVALID_OBJECT");
    EXPECT_EQ(print(static_cast<KELDOR_Retcode>(7)), "INVALID(7)");
    {
        // In hexadecimal output a negative code shows its own 32 bits.
        ubxc::basic_ostringstream<char> hex(alloc());
        // The hex flag stays on for the whole chain, so the index -2 of the second value is also
        // shown as its 32 bits.
        hex << ubxc::hex << static_cast<KELDOR_Retcode>(-5) << " " << partitionParameter(-2, 0, 64, 6);
        EXPECT_STREQ(hex.c_str(), "INVALID(fffffffb) fffffffe: LONGDATE");
    }
    EXPECT_EQ(print(tracesecret{"hunter2", 7}), "***");
    int x = 0;
    // The expected text uses the stream's own pointer format, so the test does not depend on how
    // addresses are written.
    std::string bracketed(1, '[');
    bracketed.append(print(static_cast<const void*>(&x))).append(1, ']');
    EXPECT_EQ(print(tracepointer{&x}), bracketed);

    EXPECT_STREQ(sqltype_tostr(8), "UNKNOWN");
    EXPECT_STREQ(sqltype_tostr(200), "UNKNOWN");
    EXPECT_STREQ(sqltype_tostr(77), "QUIB_ITAB");
    EXPECT_STREQ(sqltype_tostr(35), "VARCHAR2");
    EXPECT_STREQ(sqltype_tostr(9), "VARCHAR1");
    // Names from the type-code table, and codes the SQL types leave unnamed.
    const std::pair<int, const char*> named[] = {
        {0, "NULL"},     {45, "TABLE"},   {48, "QUIBSTREAM"}, {52, "SHORTTEXT"}, {55, "ALPHANUM"},
        {64, "SECONDTIME"}, {74, "ST_GEOMETRY"}, {75, "ST_POINT"}, {50, "UNKNOWN"}, {54, "UNKNOWN"},
        {65, "UNKNOWN"}, {76, "UNKNOWN"}, {-1, "UNKNOWN"}};
    // The code is added to the message, as a failure in the loop would not show which entry it
    // was.
    for (const auto& [code, name] : named) EXPECT_STREQ(sqltype_tostr(code), name) << code;
    char buffer[16];
    // 163 is the last nullable code; its plain form 35 is the last entry of the shared names used
    // for that table.
    EXPECT_STREQ(typecode_tostr(128 + 35, buffer), "VARCHAR2_NULL");
    EXPECT_STREQ(typecode_tostr(50, buffer), "INVALID(50)");
    // Host types: the ends of the range, the UTF-16 and CESU-8 types and
    // their LOB forms, and the values without a name.
    const std::pair<int, const char*> hosts[] = {
        {0, "*** NOT SET ***"}, {19, "GUID"},           {32, "OMSTIMESTAMP"},    {34, "DECFLOAT(IBM)"},
        {35, "UTF16 (BE)"},     {36, "UTF16 (LE)"},     {37, "CESU8"},           {38, "UTF16 CLOB (BE)"},
        {39, "UTF16 CLOB (LE)"}, {40, "CESU8 CLOB"},    {41, "UCS4 BE"},         {44, "QUIB ITAB"},
        {100, "USERDEFINED"},   {3, "UNKNOWN"},         {33, "UNKNOWN"},         {45, "UNKNOWN"},
        {99, "UNKNOWN"},        {-1, "UNKNOWN"}};
    // The values 3, 33, 45 and 99 lie in gaps between named host types, and -1 lies below the
    // range.
    for (const auto& [code, name] : hosts) EXPECT_STREQ(hosttype_tostr(code), name) << code;
}

} // namespace
