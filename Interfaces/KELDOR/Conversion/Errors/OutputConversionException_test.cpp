// The conversion error codes (numbers, texts, names, one definition each)
// and the exceptions: return code of an overflow, the value text's limit,
// and throwing with the dynamic type.
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionErrors.hpp"

namespace {

using namespace KELDOR::Conversion;

// Walks a table of all sixteen codes, whose numbers run without a gap from 200400 to 200415, and
// checks each through its accessor function. A changed number, name or text fails here, so a new
// code needs its own row to be covered.
TEST(ConversionErrorCodes, NumbersTextsAndNames) {
    const struct {
        const ubxc::impl::ErrorCodeImpl& (*code)();
        int number;
        const char* name;
        const char* text;
    } cases[] = {
        {Conversion__ERR_CONVERSION_FAILED, 200400, "ERR_CONVERSION_FAILED", "Conversion failed"},
        {Conversion__ERR_STRING_LENGTH_INDICATOR, 200401, "ERR_STRING_LENGTH_INDICATOR",
         "Wrong string length indicator found"},
        {Conversion__ERR_NOT_ASCII_CHARACTER, 200402, "ERR_NOT_ASCII_CHARACTER",
         "Character cannot be converted to ASCII"},
        {Conversion__ERR_NUMERIC_OVERFLOW, 200403, "ERR_NUMERIC_OVERFLOW", "Numeric overflow"},
        {Conversion__ERR_INVALID_NUMERIC_VALUE, 200404, "ERR_INVALID_NUMERIC_VALUE", "Invalid numeric value"},
        {Conversion__ERR_CHARACTER_DATA_TOO_SHORT, 200405, "ERR_CHARACTER_DATA_TOO_SHORT",
         "Too few bytes for CESU-8 character read from database"},
        {Conversion__ERR_CHARACTER_DATA_CORRUPTED, 200406, "ERR_CHARACTER_DATA_CORRUPTED",
         "Corrupted CESU-8 sequence read from database"},
        {Conversion__ERR_ILLEGAL_TIME_VALUE, 200407, "ERR_ILLEGAL_TIME_VALUE", "Illegal time value"},
        {Conversion__ERR_ILLEGAL_DATE_VALUE, 200408, "ERR_ILLEGAL_DATE_VALUE", "Illegal date value"},
        {Conversion__ERR_ILLEGAL_TIMESTAMP_VALUE, 200409, "ERR_ILLEGAL_TIMESTAMP_VALUE", "Illegal timestamp value"},
        {Conversion__ERR_INVALID_OUTPUT_BUFFER_LENGTH, 200410, "ERR_INVALID_OUTPUT_BUFFER_LENGTH",
         "Invalid output buffer length"},
        {Conversion__ERR_DECIMAL_INDICATOR_CORRUPTED, 200411, "ERR_DECIMAL_INDICATOR_CORRUPTED",
         "Corrupted indicator for decimal value"},
        {Conversion__ERR_CONVERSION_NOT_SUPPORTED, 200412, "ERR_CONVERSION_NOT_SUPPORTED", "Conversion not supported"},
        {Conversion__ERR_WRONG_LENGTH_INDICATOR, 200413, "ERR_WRONG_LENGTH_INDICATOR", "Wrong length indicator found"},
        {Conversion__ERR_UNSUPPORTED_DECFLOAT_LENGTH, 200414, "ERR_UNSUPPORTED_DECFLOAT_LENGTH",
         "Unsupported decfloat length found"},
        {Conversion__ERR_DATAOFFSET_UNSUPPORTED, 200415, "ERR_DATAOFFSET_UNSUPPORTED",
         "Non-character and non-binary data was tried to read piecewise"},
    };
    for (const auto& c : cases) {
        // Calls the accessor twice and compares addresses, not contents. An accessor that built a
        // new object on each call would pass the number and text checks below but fail this one.
        EXPECT_EQ(&c.code(), &c.code()) << c.name;
        EXPECT_EQ(c.code().error_no(), c.number) << c.name;
        EXPECT_STREQ(c.code().name(), c.name);
        EXPECT_STREQ(c.code().text(), c.text);
    }
}

// The first two rows hand in KELDOR_NOT_OK and even KELDOR_OK with an overflow and expect
// KELDOR_OVERFLOW both times. The last two show that other errors keep the given code, including
// KELDOR_DATA_TRUNC.
TEST(OutputConversionException, OverflowReportsOverflowWhateverTheCallerGives) {
    const struct {
        const ubxc::impl::ErrorCodeImpl& (*code)();
        KELDOR_Retcode given;
        KELDOR_Retcode expected;
    } cases[] = {
        {Conversion__ERR_NUMERIC_OVERFLOW, KELDOR_NOT_OK, KELDOR_OVERFLOW},
        {Conversion__ERR_NUMERIC_OVERFLOW, KELDOR_OK, KELDOR_OVERFLOW},
        {Conversion__ERR_INVALID_NUMERIC_VALUE, KELDOR_NOT_OK, KELDOR_NOT_OK},
        {Conversion__ERR_CONVERSION_NOT_SUPPORTED, KELDOR_DATA_TRUNC, KELDOR_DATA_TRUNC},
    };
    for (const auto& c : cases) {
        const OutputConversionException e(__FILE__, __LINE__, c.code(), nullptr, c.given);
        EXPECT_EQ(e.getReturnCode(), c.expected) << c.code().error_no();
        // A newly built exception holds 0 for both types until the setters are called, so 0 stands
        // for "not filled in yet".
        EXPECT_EQ(int(e.getSourceType()), 0);
        EXPECT_EQ(e.getTargetType(), 0);
    }
}

TEST(OutputConversionException, TheValueTextIsKeptUpTo64Characters) {
    // Both strings must outlive the table below, which keeps only their c_str() pointers. The 100
    // characters pass the limit by 36, so exactly the first 64 must come back, with the terminator
    // in the 65th place of the value array.
    const std::string hundred(100, 'x');
    const std::string sixtyFour(64, 'x');
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr},
        {"", ""},
        {"-.12345E3", "-.12345E3"},
        {hundred.c_str(), sixtyFour.c_str()},
    };
    for (const auto& c : cases) {
        const OutputConversionException e(__FILE__, __LINE__, Conversion__ERR_NUMERIC_OVERFLOW(), c.text,
                                          KELDOR_NOT_OK);
        // Null and empty are different cases: an empty text counts as available and reads back as
        // "", while a null one makes getValue return null.
        EXPECT_EQ(e.valueAvailable, c.text != nullptr);
        if (c.expected) EXPECT_STREQ(e.getValue(), c.expected);
        else EXPECT_EQ(e.getValue(), nullptr);
    }
}

TEST(OutputConversionException, ThrowingKeepsTheDynamicTypeAndItsFields) {
    // The text .12345E3 is 123.45, which has three integer and two fraction digits and so would
    // fit precision 5 and scale 2. The test needs only fields that can be recognized after the
    // throw, not a real overflow.
    FixedPrecisionScaleOutputConversionException fixed(__FILE__, __LINE__, Conversion__ERR_NUMERIC_OVERFLOW(),
                                                       ".12345E3", KELDOR_NOT_OK, 5, 2);
    fixed.setSourceType(Communication::Protocol::DataTypeCodeEnum(5));
    fixed.setTargetType(30);
    // Throwing through a base reference is the point of the test: a plain throw of this reference
    // would copy the static type only and lose precision and scale. The virtual do_throw,
    // overridden in both classes, lets the dynamic type be thrown.
    const OutputConversionException& base = fixed;
    try {
        ubxc::tThrow(base);
    } catch (const FixedPrecisionScaleOutputConversionException& e) {
        EXPECT_EQ(e.targetPrecision, 5);
        EXPECT_EQ(e.targetScale, 2);
        EXPECT_EQ(int(e.getSourceType()), 5);
        EXPECT_EQ(e.getTargetType(), 30);
        EXPECT_STREQ(e.getValue(), ".12345E3");
        EXPECT_TRUE(e.is_identified_by(Conversion__ERR_NUMERIC_OVERFLOW()));
        e.unregister_on_thread();
    }
    const OutputConversionException plain(__FILE__, __LINE__, Conversion__ERR_ILLEGAL_DATE_VALUE(), nullptr,
                                          KELDOR_NOT_OK);
    // Handlers are tried in order, so the derived one must stand first; behind the base handler it
    // could not be reached and the flag would stay true whatever was thrown.
    bool onlyTheBase = true;
    try {
        ubxc::tThrow(plain);
    } catch (const FixedPrecisionScaleOutputConversionException& e) {
        onlyTheBase = false;
        e.unregister_on_thread();
    } catch (const OutputConversionException& e) {
        EXPECT_EQ(e.error_no(), 200408);
        e.unregister_on_thread();
    }
    EXPECT_TRUE(onlyTheBase);
}

} // namespace
