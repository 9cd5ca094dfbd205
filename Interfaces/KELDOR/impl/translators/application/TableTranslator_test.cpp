// The TABLE parameter translator: a null output buffer of length 0 passed
// over only in the application server's SQL mode, every other read refused.
#include "Interfaces/KELDOR/impl/translators/application/TableTranslator.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/ResultDataHolders.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using namespace keldor::test::translator_tests;

// The translator is called directly and through the general output parameter path, with the
// connection switched between KELDOR_QEVK9 and KELDOR_INTERNAL, to pin down the one combination
// that succeeds without output. The looping tests share one connection and one error object, so
// they set the mode and clear the error before the calls they check. A further test reads the
// trace text of a value.
struct TableParameter : ::testing::Test {
    TranslatorTestBed bed;
    TableTranslator t{5, 1, keldor::test::parameterDescription(TypeCode_TABLE, 0, 0, 4), bed.statement};
    const unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

TEST_F(TableParameter, ANullBufferIsPassedOverOnlyInTheApplicationServerMode) {
    EXPECT_TRUE(t.isNullPointerForOutputParameterHandled());
    char buffer[4];
    // The first row is the accepted one. The others break its length, its null pointer, both of
    // these, or its mode, so dropping any one condition from isParameterIgnored makes a row fail.
    const struct {
        const char* name;
        bool qevk9;
        char* data;
        KELDOR_Length length;
        bool passed;
    } cases[] = {
        {"null buffer, length 0", true, nullptr, 0, true},
        {"null buffer, length 1", true, nullptr, 1, false},
        {"a buffer of length 0", true, buffer, 0, false},
        {"a buffer", true, buffer, 4, false},
        {"null buffer in another mode", false, nullptr, 0, false},
    };
    for (const auto& c : cases) {
        for (bool ucs2 : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (ucs2 ? " UCS-2" : " ASCII"));
            bed.error().clear();
            KELDOR::ConnectionTesting::setClientSqlMode(
                bed.connection, c.qevk9 ? Connection::KELDOR_QEVK9 : Connection::KELDOR_INTERNAL);
            KELDOR_Length indicator = 1234;
            const KELDOR_Retcode rc =
                ucs2 ? t.translateUCS2Output(value, c.data, true, c.length, &indicator, true, bed.statement)
                     : t.translateAsciiOutput(value, c.data, c.length, &indicator, true, false, bed.statement, nullptr);
            EXPECT_EQ(rc, c.passed ? KELDOR_OK : KELDOR_NOT_OK);
            // 1234 is a marker: neither the silent success nor the refusal may write a length.
            EXPECT_EQ(indicator, 1234);
            if (c.passed) {
                EXPECT_EQ(bed.errorCode(), 0);
            } else {
                EXPECT_EQ(bed.errorCode(), -10404);
                // The 5 in the message is the index given to the fixture's constructor, not the
                // output index 1. The target type follows the method called, and its LE comes from
                // the littleendian argument.
                EXPECT_EQ(bed.errorText(), std::string("Conversion not supported for parameter/column (5), source "
                                                       "type TABLE and target type ") +
                                               (ucs2 ? "UCS2 (LE)" : "ASCII"));
            }
        }
    }
}

TEST_F(TableParameter, OtherHostTypesAreRefusedInEveryMode) {
    for (bool qevk9 : {false, true}) {
        KELDOR::ConnectionTesting::setClientSqlMode(
            bed.connection, qevk9 ? Connection::KELDOR_QEVK9 : Connection::KELDOR_INTERNAL);
        KELDOR_Length indicator = 0;
        bed.error().clear();
        // The same null buffer of length 0 that the ASCII and UCS-2 outputs accept under
        // KELDOR_QEVK9 is refused here, because the allowance covers just those two outputs.
        EXPECT_EQ(t.translateUTF8Output(value, nullptr, 0, &indicator, false, bed.statement), KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), -10404);
        // Clearing between the calls ties each -10404 to the call right before it.
        bed.error().clear();
        EXPECT_EQ(t.translateUCS4LEOutput(value, nullptr, 0, &indicator, false, bed.statement), KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), -10404);
        bed.error().clear();
        int integer = 0;
        EXPECT_EQ(t.translateOutput(value, integer, &indicator, bed.statement), KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), -10404);
    }
}

TEST_F(TableParameter, TheDataTracePrintsEightBytes) {
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("s:a");
    t.traceReadData(value, bed.statement);
    const std::string text = trace.stop();
    // The bytes 1 to 8 print as two digits each, and the newline in the searched text proves that
    // nothing follows the eighth byte.
    EXPECT_NE(text.find("SOURCE DATA: 0102030405060708\n"), std::string::npos) << text;
}

// Through the output parameter path: a null buffer is not refused as a null
// address, it reaches the translator, which passes it over only in the
// application server's mode.
TEST_F(TableParameter, TheOutputParameterPathHandsTheNullBufferOn) {
    DataTypeCodeEnum type = TypeCode_TABLE;
    HeapResultSetPart part;
    // The column types are passed as a begin and end pointer, so the address of one variable
    // serves as a list of one type.
    part.setIterator(ResultDataIterator(value, sizeof value, 1, DataFormatVersion_Level1, &type, &type + 1));
    for (bool qevk9 : {true, false}) {
        SCOPED_TRACE(qevk9);
        bed.error().clear();
        KELDOR::ConnectionTesting::setClientSqlMode(
            bed.connection, qevk9 ? Connection::KELDOR_QEVK9 : Connection::KELDOR_INTERNAL);
        KELDOR_Length indicator = 77;
        // Address, length and host type stay the same in both rounds, which leaves the SQL mode as
        // the one cause of the different results.
        Parameter parameter(KELDOR_HOSTTYPE_ASCII, false, nullptr, &indicator, 0);
        EXPECT_EQ(t.translateOutput(part, parameter, 0, 0, bed.statement), qevk9 ? KELDOR_OK : KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), qevk9 ? 0 : -10404) << bed.errorText();
        // The indicator must also survive the longer path, whether the parameter is passed over or
        // refused.
        EXPECT_EQ(indicator, 77);
    }
}

} // namespace
