// Every dispatcher entry (type code x host type x layout) against the table
// of conversion_cases.py, whose expected values come from Python's codecs,
// struct, decimal and '%' formats; and the dispatch rules around it: the
// translator fallback, unlisted codes, and the type information that
// failures carry.
#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/Conversion/OutputFallback.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace KELDOR::Conversion;
using Communication::Protocol::DataTypeCodeEnum;

// Checks the three dispatchers against a table printed by a Python script, comparing return code,
// indicator, output bytes and error. loadCases turns each tab-separated line into a Case; run
// converts it into a guarded buffer, catches the exception and returns the differences as text,
// empty for a match. The table runs twice, the second time in another locale. The remaining tests
// use hand-written values: they check which type codes reach the translator, which host types are
// refused, and how the read-position helpers count.
constexpr unsigned char kFill = 0xEE;
// Bytes behind the host buffer that must still hold kFill after a conversion, so an overrun shows
// within these 16 bytes.
constexpr std::size_t kGuard = 16;

// One table line, its members in column order. A "-" in indicatorIn prescribes no start value, a
// "-" in indicator or a "*" in output turns that comparison off, and a "-" in valueText means the
// exception carries no text.
struct Case {
    std::string name, layout;
    int type = 0, precision = 0, scale = 0;
    std::vector<unsigned char> input;
    int host = 0;
    // Goes into host.length unchanged, so it may be negative or a packed descriptor; bufferSize
    // derives the bytes to allocate.
    int64_t buflen = 0;
    std::string indicatorIn;
    bool terminate = false, chop = false;
    int64_t readOffset = 0;
    int rc = 0;
    std::string indicator, output;
    // 0 means that no exception is expected; only then are indicator and output compared.
    int error = 0;
    std::string valueText;
};

// Takes two digits per byte and drops a single character left over, so "0a0" gives the one byte
// 0x0a and "-" gives none.
std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The digits are lower case and the result is compared as text, so the table has to print lower
// case too.
std::string toHex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::vector<Case> loadCases() {
    // The added path lets the script import modules from tests/server. run_path does not set
    // __name__ to "__main__", so the cases have to be printed without relying on that test.
    const std::string program = "import sys, runpy\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
                                "/tests/server')\nrunpy.run_path('" + keldor::test::sourceDir() +
                                "/Interfaces/KELDOR/Conversion/conversion_cases.py')\n";
    std::istringstream lines(keldor::test::runPython(program));
    std::vector<Case> cases;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        // getline keeps an empty field between two tabs but yields none after a final tab, so a
        // line whose last column is empty counts 16 fields and is skipped below.
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() != 17) continue;
        Case c;
        c.name = f[0];
        c.layout = f[1];
        c.type = std::stoi(f[2]);
        c.precision = std::stoi(f[3]);
        c.scale = std::stoi(f[4]);
        c.input = fromHex(f[5]);
        c.host = std::stoi(f[6]);
        c.buflen = std::stoll(f[7]);
        c.indicatorIn = f[8];
        c.terminate = f[9] == "1";
        c.chop = f[10] == "1";
        c.readOffset = std::stoll(f[11]);
        c.rc = std::stoi(f[12]);
        c.indicator = f[13];
        c.output = f[14];
        c.error = std::stoi(f[15]);
        c.valueText = f[16];
        cases.push_back(std::move(c));
    }
    return cases;
}

// A packed target carries its descriptor in the length: the buffer then
// has the packed size.
std::size_t bufferSize(const Case& c) {
    // The descriptor holds the precision in bits 8 to 15. For 0x40000502 that is 5, and 5 / 2 + 1
    // gives 3 bytes: five digits and a sign at two half-bytes each.
    if ((c.buflen & 0xFFFF0000) == 0x40000000) return ((c.buflen >> 8) & 0xFF) / 2 + 1;
    // A negative length still reaches the converter, but the buffer then consists of the guard
    // bytes alone.
    return static_cast<std::size_t>(c.buflen < 0 ? 0 : c.buflen);
}

// Any layout name other than "part" and "slot" is taken as columnar, so a misspelt name in the
// table would not be reported here.
KELDOR_Retcode dispatch(const std::string& layout, DataTypeCodeEnum type, const DataConversion::DatabaseValue& value,
                        KELDOR_HostType host, DataConversion::HostValue& hv,
                        const DataConversion::ConversionOptions& options) {
    if (layout == "part") return DataConversion::convertDatabaseToHostValue(type, value, host, hv, options);
    if (layout == "slot") return DataConversion::convertRowSlotDatabaseToHostValue(type, value, host, hv, options);
    return DataConversion::convertColumnarDatabaseToHostValue(type, value, host, hv, options);
}

// Runs one case; returns a description of every difference.
std::string run(const Case& c) {
    std::ostringstream problems;
    const std::size_t size = bufferSize(c);
    // Filling everything makes untouched bytes visible: one byte 01 written into a 4-byte buffer
    // prints as 01eeeeee.
    std::vector<unsigned char> buffer(size + kGuard, kFill);
    std::vector<unsigned char> input = c.input;
    ValueMetaData meta;
    meta.datatype = static_cast<Communication::Protocol::DataTypeCodeEnum>(c.type);
    // Precision and scale reach the converters through the metadata only, which options refers to
    // by pointer; meta therefore has to outlive the dispatch.
    meta.length = c.precision;
    meta.fraction = static_cast<uint16_t>(c.scale);
    DataConversion::ConversionOptions options;
    options.terminateString = c.terminate;
    options.chopBlanks = c.chop;
    options.readOffset = c.readOffset;
    options.valueMetaData = &meta;
    DataConversion::DatabaseValue value;
    value.data = input.data();
    value.size = static_cast<uint32_t>(input.size());
    // Without a prescribed start value the indicator begins at 12345, so one that was never
    // written does not pass for a plausible length.
    KELDOR_Length indicator = c.indicatorIn == "-" ? 12345 : std::stoll(c.indicatorIn);
    DataConversion::HostValue host;
    host.data = buffer.data();
    host.length = c.buflen;
    host.indicator = &indicator;
    KELDOR_Retcode rc = KELDOR_OK;
    int error = 0;
    std::string valueText = "-";
    try {
        rc = dispatch(c.layout, static_cast<DataTypeCodeEnum>(c.type), value, static_cast<KELDOR_HostType>(c.host),
                      host, options);
    } catch (const OutputConversionException& e) {
        // A failure leaves as an exception, so its return code takes the place of the dispatcher's
        // and both ways are compared by the same test below.
        rc = e.getReturnCode();
        error = e.error_no();
        if (e.getValue()) valueText = e.getValue();
        // The exception is constructed with both types 0, so this fails unless they were filled in
        // before it got here.
        if (e.getSourceType() != c.type || e.getTargetType() != c.host)
            problems << " exception carries type " << int(e.getSourceType()) << " host " << e.getTargetType();
    }
    if (rc != c.rc) problems << " rc " << rc << " expected " << c.rc;
    if (error != c.error) problems << " error " << error << " expected " << c.error;
    // The text is compared only where an error is expected; for other cases an unexpected
    // exception already shows in the error number.
    if (c.error != 0 && valueText != c.valueText)
        problems << " value text '" << valueText << "' expected '" << c.valueText << "'";
    if (c.error == 0) {
        if (c.indicator != "-" && std::to_string(indicator) != c.indicator)
            problems << " indicator " << indicator << " expected " << c.indicator;
        // The whole buffer is compared, including the part behind a short result, which the table
        // has to give as ee bytes.
        if (c.output != "*" && toHex(buffer.data(), size) != c.output)
            problems << " output " << toHex(buffer.data(), size) << " expected " << c.output;
    }
    // Checked for failing conversions too, since they must not write past the end either.
    for (std::size_t i = size; i < buffer.size(); ++i)
        if (buffer[i] != kFill) {
            problems << " wrote behind the buffer";
            break;
        }
    return problems.str();
}

TEST(OutputConversionTable, EveryEntryMatchesPython) {
    const std::vector<Case> cases = loadCases();
    // A script that fails or changes its column count would leave few or no cases, and the loop
    // would then pass without testing anything.
    ASSERT_GT(cases.size(), 5000u) << "the case generator printed too little";
    int failures = 0;
    for (const Case& c : cases) {
        const std::string problems = run(c);
        // failures rises only for cases with a difference, because && skips the increment
        // otherwise. The first 60 are printed in full; the total appears in the final check.
        if (!problems.empty() && ++failures <= 60) ADD_FAILURE() << c.layout << " " << c.name << ":" << problems;
    }
    EXPECT_EQ(failures, 0);
}

// The whole table once more in an application's hostile locale (decimal
// comma, grouping, Turkish case rules): no text, error or length may change.
TEST(OutputConversionTable, EveryEntryTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    // Loaded before the locale changes, so parsing the table is not affected and only the runs are
    // under test.
    const std::vector<Case> cases = loadCases();
    int failures = 0;
    keldor::test::inHostileLocale([&] {
        for (const Case& c : cases) {
            const std::string problems = run(c);
            if (!problems.empty() && ++failures <= 60) ADD_FAILURE() << c.layout << " " << c.name << ":" << problems;
        }
    });
    EXPECT_EQ(failures, 0);
}

// The translator fallback: records what it is handed.
class RecordingFallback : public OutputFallback {
public:
    KELDOR_Retcode translateOutput(const DataConversion::DatabaseValue& value, KELDOR_HostType hostType,
                                   DataConversion::HostValue& host, const DataConversion::ConversionOptions& options,
                                   KELDOR::ConnectionItem& citem) override {
        ++calls;
        seenValue = value.data;
        seenHost = hostType;
        seenBuffer = host.data;
        seenOptions = &options;
        seenItem = &citem;
        // An arbitrary value that the caller can recognise as having come from here and not from a
        // converter.
        return KELDOR_Retcode(42);
    }
    int calls = 0;
    const unsigned char* seenValue = nullptr;
    KELDOR_HostType seenHost = KELDOR_HOSTTYPE_PARAMETER_NOTSET;
    void* seenBuffer = nullptr;
    const DataConversion::ConversionOptions* seenOptions = nullptr;
    KELDOR::ConnectionItem* seenItem = nullptr;
};

TEST(OutputConversionDispatch, UnlistedResultPartCodesGoToTheTranslatorUnchanged) {
    // TINYINT, BIGINT, DATE, TIME, TIMESTAMP, the LOB codes, REAL, LONGDATE,
    // SECONDDATE, codes from 76 up and the nullable forms.
    const int codes[] = {1, 4, 14, 15, 16, 25, 26, 27, 6, 61, 62, 64, 76, 77, 131, 139, 255};
    unsigned char value[16] = {1, 2, 3};
    unsigned char buffer[8];
    KELDOR_Length indicator = 0;
    auto* item = reinterpret_cast<KELDOR::ConnectionItem*>(&indicator);  // only passed on
    for (int code : codes) {
        RecordingFallback fallback;
        DataConversion::ConversionOptions options;
        options.translator = &fallback;
        options.citem = item;
        DataConversion::DatabaseValue dv{value, 3};
        DataConversion::HostValue host{buffer, sizeof buffer, &indicator};
        EXPECT_EQ(DataConversion::convertDatabaseToHostValue(static_cast<DataTypeCodeEnum>(code), dv,
                                                             KELDOR_HOSTTYPE_ODBCDATE, host, options),
                  42)
            << code;
        EXPECT_EQ(fallback.calls, 1) << code;
        EXPECT_EQ(fallback.seenValue, value);
        EXPECT_EQ(fallback.seenHost, KELDOR_HOSTTYPE_ODBCDATE);
        EXPECT_EQ(fallback.seenBuffer, buffer);
        // Comparing addresses shows that the caller's own options object arrives, not a copy of
        // it.
        EXPECT_EQ(fallback.seenOptions, &options);
        EXPECT_EQ(fallback.seenItem, item);
    }
}

TEST(OutputConversionDispatch, ListedCodesNeverReachTheTranslator) {
    // None of these types converts to a GUID, so one host type is enough to make every listed code
    // fail in its own converter.
    const int listed[] = {2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 28, 29, 30, 33, 35, 49, 52, 74, 75};
    unsigned char value[17] = {1, 0};
    unsigned char buffer[32];
    KELDOR_Length indicator = 0;
    for (int code : listed) {
        RecordingFallback fallback;
        DataConversion::ConversionOptions options;
        // citem stays null, as nothing may be handed to the translator here.
        options.translator = &fallback;
        DataConversion::DatabaseValue dv{value, 1};
        DataConversion::HostValue host{buffer, sizeof buffer, &indicator};
        try {
            DataConversion::convertDatabaseToHostValue(static_cast<DataTypeCodeEnum>(code), dv, KELDOR_HOSTTYPE_GUID,
                                                       host, options);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << code << " was converted into a GUID";
        } catch (const OutputConversionException& e) {
            EXPECT_EQ(e.error_no(), 200412) << code;
            EXPECT_EQ(e.getReturnCode(), KELDOR_NOT_OK);
            // The refusal concerns the pair of types, not the content, so no value text is
            // attached.
            EXPECT_EQ(e.getValue(), nullptr);
        }
        EXPECT_EQ(fallback.calls, 0) << code;
    }
}

// Row-slot LONGDATE takes the ODBC timestamp only; other host types fail
// visibly instead of returning 1 silently.
TEST(OutputConversionDispatch, RowSlotLongdateToOtherHostTypesFailsAsNotSupported) {
    unsigned char value[8] = {1};
    unsigned char buffer[16];
    KELDOR_Length indicator = 0;
    DataConversion::ConversionOptions options;
    DataConversion::DatabaseValue dv{value, 8};
    DataConversion::HostValue host{buffer, sizeof buffer, &indicator};
    EXPECT_THROW(DataConversion::convertRowSlotDatabaseToHostValue(Communication::Protocol::TypeCode_LONGDATE, dv,
                                                                   KELDOR_HOSTTYPE_ASCII, host, options),
                 OutputConversionException);
}

TEST(OutputConversionDispatch, AdvanceStringValueToPosition) {
    // Positions 0 and 1 both leave the value whole. The rows also fix the code at the end: "abc"
    // at 4 lies beyond its 3 bytes and gives KELDOR_NO_DATA_FOUND, while the two characters in 3
    // bytes at position 3 give KELDOR_OK with an empty rest.
    const struct {
        const char* text;
        int64_t position;
        KELDOR_Retcode rc;
        const char* rest;
    } cases[] = {
        {"abc", 3, KELDOR_OK, "c"},     {"abc", 4, KELDOR_NO_DATA_FOUND, ""}, {"\xc3\xa9" "b", 3, KELDOR_OK, ""},
        {"abc", 0, KELDOR_OK, "abc"},   {"abc", 1, KELDOR_OK, "abc"},         {"\xc3\xa9", 2, KELDOR_OK, ""},
        {"a", 2, KELDOR_NO_DATA_FOUND, ""},
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const unsigned char*>(c.text);
        int64_t length = static_cast<int64_t>(std::strlen(c.text));
        EXPECT_EQ(advanceStringValueToPosition(c.position, data, length), c.rc) << c.text << " " << c.position;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)), c.rest);
    }
    // 0x80 cannot begin a sequence, and position 4 can only be reached by stepping over it. The
    // literal is split because "b" would otherwise be read as a further hex digit.
    const auto* data = reinterpret_cast<const unsigned char*>("a\x80" "bc");
    int64_t length = 4;
    EXPECT_THROW(advanceStringValueToPosition(4, data, length), OutputConversionException);
}

TEST(OutputConversionDispatch, DeliveredLengthCountsUtf16Units) {
    DataConversion::ConversionOptions options;
    options.terminateString = true;
    unsigned char buffer[16] = {};
    KELDOR_Length indicator = 0;
    // The length is 10 although the array has 16 bytes: 10 / 2 gives 5 units, less one for the
    // terminator. The indicator is still 0, so a truncated result cannot be derived from it.
    DataConversion::HostValue host{buffer, 10, &indicator};
    // UCS-2, 10-byte buffer, terminator, truncated: 4 units.
    EXPECT_EQ(DataConversion::getHostValueDataLength(KELDOR_HOSTTYPE_UCS2, host, options, true), 4);
    // -1 marks NULL, which moves the read position by nothing.
    indicator = -1;
    EXPECT_EQ(DataConversion::getHostValueDataLength(KELDOR_HOSTTYPE_UCS2, host, options, false), 0);
    // UTF-8 "aé" (3 bytes, whole): 2; a supplementary character counts 2.
    std::memcpy(buffer, "a\xc3\xa9", 3);
    indicator = 3;
    EXPECT_EQ(DataConversion::getHostValueDataLength(KELDOR_HOSTTYPE_UTF8, host, options, false), 2);
    std::memcpy(buffer, "\xf0\x9f\x98\x80", 4);
    // Four UTF-8 bytes form one character, which UTF-16 holds as a surrogate pair, hence 2.
    indicator = 4;
    EXPECT_EQ(DataConversion::getHostValueDataLength(KELDOR_HOSTTYPE_UTF8, host, options, false), 2);
    // UCS-4: U+1F600 and 'a'.
    const unsigned char ucs4[8] = {0x00, 0xF6, 0x01, 0x00, 'a', 0, 0, 0};
    std::memcpy(buffer, ucs4, 8);
    indicator = 8;
    EXPECT_EQ(DataConversion::getHostValueDataLength(KELDOR_HOSTTYPE_UCS4_LE, host, options, false), 3);
}

} // namespace
