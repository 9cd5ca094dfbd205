// Failures of real conversions through the dispatchers, turned into client
// errors by Error::setConversionError: error number, message with the type
// names, and the return code the caller reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/TestErrorOwner.hpp"

namespace {

using namespace KELDOR;
using namespace KELDOR::Conversion;
using namespace Communication::Protocol;

using keldor::test::alloc;

// Runs real conversions that must fail and checks what a client then reads from the error object.
// Each test hands raw database bytes to read(), which calls the dispatcher, records the thrown
// exception on the given Error and returns the exception's code. The tests compare that code with
// the number and text stored on the Error. The fixture members build on each other, so their
// declaration order matters: runtime first, then controller, then owner.
class OutputConversionErrorsTest : public ::testing::Test {
protected:
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestErrorOwner owner{controller, runtime, alloc()};

    // Converts (result-part layout) and, like the row set's column read,
    // records a failure on the error object with column index 4.
    KELDOR_Retcode read(Error& error, DataTypeCodeEnum type, const std::string& value, KELDOR_HostType host,
                        int64_t length, const ValueMetaData& meta = ValueMetaData()) {
        unsigned char buffer[64] = {};
        KELDOR_Length indicator = 0;
        DataConversion::ConversionOptions options;
        // Only the address is kept here. A defaulted meta is a temporary that lives until the full
        // expression calling read() ends, which covers the conversion.
        options.valueMetaData = &meta;
        DataConversion::DatabaseValue dv{reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<uint32_t>(value.size())};
        DataConversion::HostValue hv{buffer, length, &indicator};
        try {
            return DataConversion::convertDatabaseToHostValue(type, dv, host, hv, options);
        } catch (const OutputConversionException& e) {
            error.setConversionError(owner, e, 4);
            return e.getReturnCode();
        }
    }
};

TEST_F(OutputConversionErrorsTest, DispatcherFailuresBecomeClientErrors) {
    // The explicit length keeps the zero byte, at which a plain literal would end the string.
    // After the leading byte the value is little-endian: 05 00 is 5.
    const std::string smallint("\x01\x05\x00", 3);
    const std::string integer("\x01\x39\x30\x00\x00", 5);  // 12345
    const std::string negative("\x01\xff\xff\xff\xff", 5);
    // The literal is split because a hex escape swallows following hex digits, and both a and b
    // are such digits. The leading 3 matches the three bytes after it; 0x80 alone is no valid
    // UTF-8 sequence.
    const std::string corrupt("\x03" "a\x80" "b", 4);
    // In the DECIMAL row the length carries precision and scale: 5 << 8 | 2 gives precision 5,
    // scale 2. That leaves three integer digits, so 12345 overflows.
    const struct {
        DataTypeCodeEnum type;
        const std::string& value;
        KELDOR_HostType host;
        int64_t length;
        KELDOR_Retcode rc;
        int number;
        const char* message;
    } cases[] = {
        {TypeCode_SMALLINT, smallint, KELDOR_HOSTTYPE_ODBCDATE, 8, KELDOR_NOT_OK, -10301,
         "Invalid host type (DATE) for parameter (4)"},
        {TypeCode_INT, integer, KELDOR_HOSTTYPE_DECIMAL, 0x40000000 | 5 << 8 | 2, KELDOR_OVERFLOW, -10811,
         "Numeric overflow for parameter/column (4) source type INT, target type DECIMAL, value '.12345E5', target "
         "precision 5, target scale 2"},
        {TypeCode_INT, negative, KELDOR_HOSTTYPE_UINT4, 4, KELDOR_OVERFLOW, -10811,
         "Numeric overflow for parameter/column (4) source type INT, target type UINT4, value '-1'"},
        {TypeCode_NVARCHAR, corrupt, KELDOR_HOSTTYPE_UTF8, 8, KELDOR_NOT_OK, -10427,
         "Conversion of parameter/column (4) from data type NVARCHAR to UTF8 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh Error for each case keeps the expected count at 1.
        Error e(runtime.createSpinlock(alloc()), alloc());
        EXPECT_EQ(read(e, c.type, c.value, c.host, c.length), c.rc);
        EXPECT_EQ(e.getErrorCount(), 1u);
        EXPECT_EQ(e.getErrorCode(), c.number);
        EXPECT_STREQ(e.getErrorText(), c.message);
    }
}

TEST_F(OutputConversionErrorsTest, DoubleNotANumberIsAnInvalidNumericValue) {
    double nan = __builtin_nan("");
    std::string value(8, '\0');
    std::memcpy(value.data(), &nan, 8);
    Error e(runtime.createSpinlock(alloc()), alloc());
    // Same target as the overflow case above, but NaN gives KELDOR_NOT_OK, and the message names
    // neither value nor precision.
    EXPECT_EQ(read(e, TypeCode_DOUBLE, value, KELDOR_HOSTTYPE_DECIMAL, 0x40000000 | 5 << 8 | 2), KELDOR_NOT_OK);
    EXPECT_EQ(e.getErrorCode(), -10802);
    EXPECT_STREQ(e.getErrorText(),
                 "Invalid numeric value for parameter/column (4) source type DOUBLE, target type DECIMAL");
}

} // namespace
