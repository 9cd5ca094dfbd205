// Date, time and timestamp values of every type written as text into a
// buffer of every length from 0 to one beyond what the text needs, for
// every character host type, in the ISO and the compact forms, with and
// without terminator: the cut text and its indicator, or the refusal of a
// buffer too short for a compact date or time with the sizes the caller
// needs (-10401), never anything written outside the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeWire.hpp"

namespace {

using namespace keldor::test::translator_tests;
namespace TC = Communication::Protocol;

constexpr unsigned char kUntouched = 0xEE;
constexpr KELDOR_Length kUnset = -99;

// 2024-01-31 14:30:05.1234567 as each type carries it (a TIME or TIMESTAMP
// keeps milliseconds, a SECONDDATE or SECONDTIME whole seconds, and the
// ISO text of a SECONDDATE has no fraction in any encoding).
constexpr std::int64_t kWireDay = 738918;  // 2024-01-31, day number plus one
constexpr std::int64_t kSecondOfDay = 14 * 3600 + 30 * 60 + 5;

Bytes littleEndian(std::int64_t v, std::size_t width) {
    Bytes out(width);
    for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(std::uint64_t(v) >> (8 * i));
    return out;
}

// A type as one data format reads it, a result column or an output
// parameter, with its value and texts. A compact date or time is written
// whole or refused; a compact timestamp takes the form the buffer's length
// picks (8, 14 or 6 characters exactly, else the long form).
struct Kind {
    const char* name;
    unsigned char code;
    unsigned char version;
    bool parameter;
    const char* sqlName;
    Bytes wire;
    std::string iso;
    std::string compact;
    bool timestamp;
};

std::vector<Kind> kinds() {
    Bytes date(4), time(4), timestamp(8);
    DateTimeWire::putDate(date.data(), 2024, 1, 31);
    DateTimeWire::putTime(time.data(), 14, 30, 5000);
    DateTimeWire::putDate(timestamp.data(), 2024, 1, 31);
    DateTimeWire::putTime(timestamp.data() + 4, 14, 30, 5123);
    const Bytes daydate = littleEndian(kWireDay, 4);
    const Bytes secondtime = littleEndian(kSecondOfDay + 1, 4);
    const std::int64_t second = (kWireDay - 1) * 86400 + kSecondOfDay;
    const Bytes seconddate = littleEndian(second + 1, 8);
    const Bytes longdate = littleEndian(second * 10000000 + 1234567 + 1, 8);
    return {
        {"DATE", TC::TypeCode_DATE, 1, false, "DATE", date, "2024-01-31", "20240131", false},
        {"DATE output parameter", TC::TypeCode_DATE, 0, true, "DATE", date, "2024-01-31", "20240131", false},
        {"DATE as DAYDATE", TC::TypeCode_DATE, 7, false, "DATE", daydate, "2024-01-31", "20240131", false},
        {"DAYDATE", TC::TypeCode_DAYDATE, 7, false, "DAYDATE", daydate, "2024-01-31", "20240131", false},
        {"TIME", TC::TypeCode_TIME, 1, false, "TIME", time, "14:30:05", "143005", false},
        {"TIME output parameter", TC::TypeCode_TIME, 0, true, "TIME", time, "14:30:05", "143005", false},
        {"TIME as SECONDTIME", TC::TypeCode_TIME, 7, false, "TIME", secondtime, "14:30:05", "143005", false},
        {"SECONDTIME", TC::TypeCode_SECONDTIME, 7, false, "SECONDTIME", secondtime, "14:30:05", "143005", false},
        {"TIMESTAMP", TC::TypeCode_TIMESTAMP, 7, false, "TIMESTAMP", timestamp, "2024-01-31 14:30:05.123000000",
         "20240131143005123000000", true},
        {"LONGDATE", TC::TypeCode_LONGDATE, 7, false, "LONGDATE", longdate, "2024-01-31 14:30:05.123456700",
         "20240131143005123456700", true},
        {"SECONDDATE", TC::TypeCode_SECONDDATE, 7, false, "SECONDDATE", seconddate, "2024-01-31 14:30:05",
         "20240131143005000000000", true},
    };
}

// Every character host type of the output dispatch, with its code unit,
// byte order and the name its compact refusal gives (the one-byte types
// share the ASCII output).
struct Host {
    KELDOR_HostType type;
    unsigned unit;
    bool bigEndian;
    const char* errorName;
};
const Host kHosts[] = {
    {KELDOR_HOSTTYPE_ASCII, 1, false, "ASCII"},
    {KELDOR_HOSTTYPE_OMS_ASCII, 1, false, "ASCII"},
    {KELDOR_HOSTTYPE_UTF8, 1, false, "ASCII"},
    {KELDOR_HOSTTYPE_UCS2, 2, true, "UCS2 (BE)"},
    {KELDOR_HOSTTYPE_UCS2_SWAPPED, 2, false, "UCS2 (LE)"},
    {KELDOR_HOSTTYPE_UCS4_BE, 4, true, "UCS4 BE"},
    {KELDOR_HOSTTYPE_UCS4_LE, 4, false, "UCS4 LE"},
};

Bytes encoded(const std::string& text, const Host& host) {
    Bytes out;
    for (char c : text)
        for (unsigned i = 0; i < host.unit; ++i)
            out.push_back((host.bigEndian ? i == host.unit - 1 : i == 0) ? static_cast<unsigned char>(c) : 0);
    return out;
}

// What one write gives: result, indicator, the error recorded and the
// buffer with a guard beyond its length.
struct Outcome {
    KELDOR_Retcode rc = KELDOR_OK;
    KELDOR_Length indicator = kUnset;
    int error = 0;
    std::string errorText;
    Bytes image;
};

// The text the buffer receives: as many whole characters as fit before
// the terminator's unit, the terminator right behind them (a wide buffer
// whose length is no multiple of the unit keeps its last bytes, so that no
// torn unit stands between text and terminator), nothing in a buffer below
// one unit; the full length in the indicator.
Outcome cutText(const Bytes& text, const Host& host, KELDOR_Length length, bool terminate) {
    Outcome out;
    out.image.assign(std::size_t(length) + 8, kUntouched);
    out.indicator = KELDOR_Length(text.size());
    const KELDOR_Length u = host.unit;
    const KELDOR_Length characters = KELDOR_Length(text.size()) / u;
    KELDOR_Length copied = 0;
    if (length >= u) {
        copied = std::min(characters, length / u - (terminate ? 1 : 0));
        std::memcpy(out.image.data(), text.data(), std::size_t(copied * u));
        if (terminate) std::memset(out.image.data() + copied * u, 0, std::size_t(u));
    }
    out.rc = copied < characters ? KELDOR_DATA_TRUNC : KELDOR_OK;
    return out;
}

// The expected outcome of one write.
Outcome expectedOutcome(const Kind& kind, const Host& host, bool compact, bool terminate, KELDOR_Length length) {
    const KELDOR_Length u = host.unit;
    if (!compact) return cutText(encoded(kind.iso, host), host, length, terminate);
    if (kind.timestamp) {
        const std::string& text = kind.compact;
        const std::string picked = length == 8 * u    ? text.substr(0, 8)
                                   : length == 14 * u ? text.substr(0, 14)
                                   : length == 6 * u  ? text.substr(8, 6)
                                                      : text;
        return cutText(encoded(picked, host), host, length, terminate);
    }
    const KELDOR_Length needed = KELDOR_Length(kind.compact.size()) * u;
    if (length >= needed + (terminate ? u : 0)) return cutText(encoded(kind.compact, host), host, length, terminate);
    Outcome refused;
    refused.rc = KELDOR_NOT_OK;
    refused.error = -10401;
    refused.errorText = "Conversion of parameter/column (1) would truncate data (from " + std::string(kind.sqlName) +
                        " to " + host.errorName + ", needed " + std::to_string(needed) + ", supplied " +
                        std::to_string(length) + " bytes)";
    refused.image.assign(std::size_t(length) + 8, kUntouched);
    return refused;
}

// One write through the translator's output dispatch, as a result set or
// an output parameter reads a value into a text host variable.
Outcome written(TranslatorTestBed& bed, Translator& t, const Bytes& wire, const Host& host, bool terminate,
                KELDOR_Length length) {
    bed.error().clear();
    Outcome out;
    out.image.assign(std::size_t(length) + 8, kUntouched);
    KELDOR_Length offset = 1, dataoffset = 0;
    out.rc = t.translateOutput(false, false, wire.data(), out.image.data(), length, &out.indicator, bed.statement,
                               terminate, host.type, nullptr, offset, dataoffset);
    out.error = bed.errorCode();
    if (out.error != 0) out.errorText = bed.errorText();
    return out;
}

std::string describe(const Outcome& o) {
    return "rc " + std::to_string(o.rc) + ", indicator " + std::to_string(o.indicator) + ", error " +
           std::to_string(o.error) + " '" + o.errorText + "', buffer " +
           keldor::test::toHex(o.image.data(), o.image.size());
}

TEST(DateTimeTextBuffers, EveryTypeHostTypeAndLength) {
    int writes = 0;
    for (const Kind& kind : kinds()) {
        for (const bool compact : {false, true}) {
            TranslatorTestBed bed;
            ConnectionTesting::setDataFormatVersion(bed.connection, kind.version);
            ConnectionTesting::setQuibTimeFormat(bed.connection, compact);
            Translator* created =
                kind.parameter
                    ? Translator::create(1, 1,
                                         keldor::test::parameterDescription(kind.code, 0, 0, TC::ParameterMode_output),
                                         bed.statement, bed.error())
                    : Translator::create(1, keldor::test::columnDescription(kind.code), bed.statement, bed.error());
            ASSERT_NE(created, nullptr) << kind.name;
            TranslatorCollection owner(bed.allocator);
            owner.add(created);
            for (const Host& host : kHosts) {
                for (const bool terminate : {false, true}) {
                    const std::size_t characters = compact ? kind.compact.size() : kind.iso.size();
                    const KELDOR_Length needed = KELDOR_Length(characters + (terminate ? 1 : 0)) * host.unit;
                    for (KELDOR_Length length = 0; length <= needed + 1; ++length) {
                        const Outcome want = expectedOutcome(kind, host, compact, terminate, length);
                        const Outcome got = written(bed, *created, kind.wire, host, terminate, length);
                        ++writes;
                        const bool same = got.rc == want.rc && got.indicator == want.indicator &&
                                          got.error == want.error && got.errorText == want.errorText &&
                                          got.image == want.image;
                        EXPECT_TRUE(same) << kind.name << (compact ? " compact" : " ISO") << " into "
                                          << hosttype_tostr(host.type) << (terminate ? " terminated" : "")
                                          << ", buffer of " << length << "\n  got  " << describe(got)
                                          << "\n  want " << describe(want);
                    }
                }
            }
        }
    }
    EXPECT_GT(writes, 4000);
}

} // namespace
