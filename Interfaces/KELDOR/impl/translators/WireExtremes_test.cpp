// Values from the wire at the edges of their bytes: every fixed-width type
// code (at the data format versions whose translators differ) with the
// extreme integers of its width, read through its translator into every
// whole-value host type and through the output conversion in all three
// layouts. The sanitizer build halts on undefined behaviour; the ISO text of
// each value is compared with the type's reading or a definite error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace keldor::test::translator_tests;
namespace TC = Communication::Protocol;

// The little-endian bytes of v in `width` bytes (v's sign fills the rest).
Bytes littleEndian(std::int64_t v, std::size_t width) {
    Bytes out(width, v < 0 ? 0xFF : 0x00);
    for (std::size_t i = 0; i < width && i < 8; ++i) out[i] = static_cast<unsigned char>(std::uint64_t(v) >> (8 * i));
    return out;
}

// The extreme values of a field of `width` bytes, named for the messages.
std::vector<std::pair<std::string, Bytes>> extremes(std::size_t width) {
    std::vector<std::pair<std::string, Bytes>> out;
    const auto add = [&](const std::string& name, std::int64_t v) { out.emplace_back(name, littleEndian(v, width)); };
    add("0", 0);
    add("1", 1);
    add("-1", -1);
    if (width == 1) {
        add("INT8_MIN", INT8_MIN);
        add("INT8_MAX", INT8_MAX);
    } else if (width == 2) {
        add("INT16_MIN", INT16_MIN);
        add("INT16_MAX", INT16_MAX);
    } else {
        add("INT_MIN", INT32_MIN);
        add("INT_MAX", INT32_MAX);
        Bytes u32 = littleEndian(std::int64_t(UINT32_MAX), width);
        if (width == 4) u32 = Bytes(4, 0xFF);
        out.emplace_back("UINT32_MAX", u32);
    }
    if (width >= 8) {
        add("INT64_MIN", INT64_MIN);
        add("INT64_MAX", INT64_MAX);
        add("UINT64_MAX", -1);
    }
    if (width == 16) {
        // A decimal's exponent and sign live in the high half.
        Bytes high(16, 0);
        high[15] = 0x7F;
        high[14] = 0xFE;
        high[0] = 1;
        out.emplace_back("EXPONENT_MAX", high);
        Bytes neg = high;
        neg[15] = 0xFF;
        out.emplace_back("NEGATIVE_EXPONENT_MAX", neg);
        Bytes wide(16, 0xFF);
        wide[15] = 0x30;
        out.emplace_back("COEFFICIENT_MAX", wide);
    }
    return out;
}

struct WireType {
    unsigned char code;
    std::size_t width;   // bytes of the value itself
    bool indicator;      // the row carries an indicator byte before it
    short length = 0;    // declared length (a DECIMAL's precision)
    short fraction = 0;  // declared scale
};

const std::vector<WireType>& wireTypes() {
    static const std::vector<WireType> types = {
        {TC::TypeCode_TINYINT, 1, true},     {TC::TypeCode_SMALLINT, 2, true},
        {TC::TypeCode_INT, 4, true},         {TC::TypeCode_BIGINT, 8, true},
        {TC::TypeCode_DECIMAL, 16, false, 38, 0x7fff},
        {TC::TypeCode_DECIMAL, 16, false, 18, 4},
        {TC::TypeCode_REAL, 4, false},       {TC::TypeCode_DOUBLE, 8, false},
        {TC::TypeCode_DATE, 4, false},       {TC::TypeCode_TIME, 4, false},
        {TC::TypeCode_TIMESTAMP, 8, false},  {TC::TypeCode_BOOLEAN, 1, false},
        {TC::TypeCode_LONGDATE, 8, false},   {TC::TypeCode_SECONDDATE, 8, false},
        {TC::TypeCode_DAYDATE, 4, false},    {TC::TypeCode_SECONDTIME, 4, false},
    };
    return types;
}

// The whole-value host types a column can be read into (the LOB host types
// need a LOB object and are left to the LOB tests).
const std::vector<KELDOR_HostType>& wholeHostTypes() {
    static const std::vector<KELDOR_HostType> types = {
        KELDOR_HOSTTYPE_BINARY,        KELDOR_HOSTTYPE_ASCII,          KELDOR_HOSTTYPE_UTF8,
        KELDOR_HOSTTYPE_UINT1,         KELDOR_HOSTTYPE_INT1,           KELDOR_HOSTTYPE_UINT2,
        KELDOR_HOSTTYPE_INT2,          KELDOR_HOSTTYPE_UINT4,          KELDOR_HOSTTYPE_INT4,
        KELDOR_HOSTTYPE_UINT8,         KELDOR_HOSTTYPE_INT8,           KELDOR_HOSTTYPE_DOUBLE,
        KELDOR_HOSTTYPE_FLOAT,         KELDOR_HOSTTYPE_ODBCDATE,       KELDOR_HOSTTYPE_ODBCTIME,
        KELDOR_HOSTTYPE_ODBCTIMESTAMP, KELDOR_HOSTTYPE_ODBCNUMERIC,    KELDOR_HOSTTYPE_GUID,
        KELDOR_HOSTTYPE_UCS2,          KELDOR_HOSTTYPE_UCS2_SWAPPED,   KELDOR_HOSTTYPE_RAWHEX,
        KELDOR_HOSTTYPE_DECIMAL,       KELDOR_HOSTTYPE_OMS_PACKED_8_3, KELDOR_HOSTTYPE_OMS_PACKED_15_3,
        KELDOR_HOSTTYPE_OMS_TIMESTAMP, KELDOR_HOSTTYPE_OMS_ASCII,      KELDOR_HOSTTYPE_DECFLOAT_IBM,
        KELDOR_HOSTTYPE_UTF16_BE,      KELDOR_HOSTTYPE_UTF16_LE,       KELDOR_HOSTTYPE_CESU8,
        KELDOR_HOSTTYPE_UCS4_BE,       KELDOR_HOSTTYPE_UCS4_LE,        KELDOR_HOSTTYPE_DECFLOAT_INTEL,
    };
    return types;
}

// One value as a result row carries it: indicator byte (1, not NULL) when
// the type has one, the value, then room the readers never need.
Bytes rowValue(const WireType& t, const Bytes& value) {
    Bytes out;
    if (t.indicator) out.push_back(1);
    out.insert(out.end(), value.begin(), value.end());
    out.resize(out.size() + 16, 0xEE);
    return out;
}

// "null", "error" or the value's text, read through the translator's
// dispatcher (as the result set reads a column) into `host`.
std::string readThroughTranslator(TranslatorTestBed& bed, Translator& t, const Bytes& row, KELDOR_HostType host) {
    bed.error().clear();
    if (t.isNull(row.data(), bed.statement)) return "null";
    alignas(16) unsigned char buffer[256] = {};
    KELDOR_Length indicator = 0;
    KELDOR_Length offset = 1, dataoffset = 0;
    const bool integral = !isCharacterOrBinaryHostType(host);
    KELDOR_Retcode rc;
    try {
        rc = t.translateOutput(integral, false, row.data(), buffer, KELDOR_Length(sizeof buffer - 4), &indicator,
                               bed.statement, true, host, nullptr, offset, dataoffset);
    } catch (const ubxc::exception&) {
        return "error";
    }
    if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return "error";
    if (host == KELDOR_HOSTTYPE_UTF8) return reinterpret_cast<const char*>(buffer);
    return "ok";
}

// The same through the output conversion in one layout.
std::string readThroughConversion(TranslatorTestBed& bed, Translator& t, const WireType& type, const Bytes& row,
                                  DataConversion::Layout layout, KELDOR_HostType host) {
    bed.error().clear();
    alignas(16) unsigned char buffer[256] = {};
    KELDOR_Length indicator = 0;
    DataConversion::HostValue hv{buffer, KELDOR_Length(sizeof buffer - 4), &indicator};
    KELDOR_Retcode rc;
    try {
        rc = keldor::test::convertInLayout(bed, t, type.code, row.data(), row.data() + (type.indicator ? 1 : 0),
                                           type.width, layout, host, hv);
    } catch (const ubxc::exception&) {
        return "error";
    }
    if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return "error";
    if (indicator == KELDOR_IND_NULL) return "null";
    if (host == KELDOR_HOSTTYPE_UTF8) return reinterpret_cast<const char*>(buffer);
    return "ok";
}

// Every (version, type code, extreme value, host type) read both ways. The
// test proves the absence of undefined behaviour under the sanitizers and
// returns the UTF-8 text of each value for the expectations below.
std::map<std::string, std::string> readEveryExtreme() {
    std::map<std::string, std::string> texts;
    for (int version : {1, 7}) {
        TranslatorTestBed bed;
        KELDOR::ConnectionTesting::setDataFormatVersion(bed.connection, static_cast<unsigned char>(version));
        for (const WireType& type : wireTypes()) {
            auto description = keldor::test::columnDescription(type.code, type.length, type.fraction);
            Translator* created = Translator::create(1, description, bed.statement, bed.error());
            if (created == nullptr) continue;  // no such column at this version
            TranslatorCollection owner(bed.allocator);
            owner.add(created);
            for (const auto& [name, value] : extremes(type.width)) {
                const Bytes row = rowValue(type, value);
                const std::string key = std::to_string(version) + " " + std::to_string(type.code) + "/" +
                                        std::to_string(type.length) + " " + name;
                for (KELDOR_HostType host : wholeHostTypes()) {
                    const std::string viaTranslator = readThroughTranslator(bed, *created, row, host);
                    if (host == KELDOR_HOSTTYPE_UTF8) texts[key] = viaTranslator;
                    for (auto layout : {DataConversion::Layout::ResultPart, DataConversion::Layout::RowSlot,
                                        DataConversion::Layout::Columnar}) {
                        const std::string viaConversion =
                            readThroughConversion(bed, *created, type, row, layout, host);
                        if (host == KELDOR_HOSTTYPE_UTF8 && layout == DataConversion::Layout::ResultPart &&
                            viaConversion != viaTranslator)
                            texts[key + " conversion"] = viaConversion;
                    }
                }
            }
        }
    }
    return texts;
}

TEST(WireExtremes, EveryTypeCodeAndHostTypeReadsDefinedValuesOrErrors) {
    const auto texts = readEveryExtreme();
    // Keys: data format version, type code/declared length, value. The
    // integer types read every value exactly; the integer date and time
    // types read the values of their range and refuse those beyond it
    // (SECONDTIME outside 1..86401, day numbers whose year no ODBC
    // structure holds, LONGDATE values whose "v - 1" has no 64-bit form).
    const std::map<std::string, std::string> expected = {
        {"7 1/0 INT8_MIN", "128"},
        {"7 1/0 -1", "255"},
        {"7 2/0 INT16_MIN", "-32768"},
        {"7 3/0 INT_MIN", "-2147483648"},
        {"7 3/0 INT_MAX", "2147483647"},
        {"7 4/0 INT64_MIN", "-9223372036854775808"},
        {"7 4/0 INT64_MAX", "9223372036854775807"},
        {"7 4/0 UINT32_MAX", "4294967295"},
        {"7 5/38 1", "0.1E-6175"},
        {"7 5/38 0", "0"},
        {"7 64/0 1", "00:00:00"},
        {"7 64/0 0", "null"},
        {"7 64/0 -1", "error"},
        {"7 64/0 INT_MIN", "error"},
        {"7 64/0 INT_MAX", "error"},
        {"7 15/0 INT_MIN", "error"},
        {"7 63/0 1", "0001-01-01"},
        {"7 63/0 -1", "-0001-12-30"},
        {"7 63/0 INT_MIN", "error"},
        {"7 63/0 INT_MAX", "error"},
        {"7 14/0 INT_MIN", "error"},
        {"7 61/0 1", "0001-01-01 00:00:00.000000000"},
        {"7 61/0 INT64_MIN", "error"},
        {"7 61/0 INT64_MAX", "29228-09-12 02:48:05.477580600"},
        {"7 62/0 1", "0001-01-01 00:00:00"},
        {"7 62/0 INT_MAX", "0069-01-19 03:14:06"},
        {"7 62/0 INT64_MIN", "error"},
        {"7 62/0 INT64_MAX", "error"},
    };
    for (const auto& [key, text] : expected) {
        const auto found = texts.find(key);
        ASSERT_NE(found, texts.end()) << key;
        EXPECT_EQ(found->second, text) << key;
    }
    // The output conversion agrees with the translators wherever both read
    // a value, except for the types it reads otherwise (BOOLEAN reads as its
    // number there).
    for (const auto& [key, text] : texts) {
        if (key.size() > 11 && key.compare(key.size() - 11, 11, " conversion") == 0) {
            EXPECT_NE(key.find(" 28/"), std::string::npos) << key << " = " << text;
        }
    }
}

} // namespace
