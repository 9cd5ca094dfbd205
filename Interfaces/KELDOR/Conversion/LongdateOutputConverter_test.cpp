// LONGDATE row-slot and columnar values into ODBC timestamps, against the
// tick formula over Python's datetime, with the NULL and empty values and
// the values that are no timestamp.
#include "Interfaces/KELDOR/Conversion/LongdateOutputConverter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace KELDOR::Conversion;

// The 16 bytes of an ODBC timestamp, as the application lays them out.
struct Timestamp {
    std::int16_t year;
    std::uint16_t month, day, hour, minute, second;
    std::uint32_t fraction;
};

struct Converted {
    KELDOR_Retcode rc;
    KELDOR_Length indicator;
    Timestamp ts;
};

// One value through the row-slot (or columnar) dispatcher into a hand-made
// 16-byte buffer.
Converted convert(std::int64_t v, bool columnar = false) {
    unsigned char value[8];
    std::memcpy(value, &v, 8);
    unsigned char buffer[16];
    std::memset(buffer, 0x5A, sizeof buffer);
    Converted out{KELDOR_NOT_OK, -99, {}};
    DataConversion::ConversionOptions options;
    DataConversion::DatabaseValue dv{value, 8};
    DataConversion::HostValue host{buffer, sizeof buffer, &out.indicator};
    const auto type = Communication::Protocol::TypeCode_LONGDATE;
    out.rc = columnar ? DataConversion::convertColumnarDatabaseToHostValue(type, dv, KELDOR_HOSTTYPE_ODBCTIMESTAMP,
                                                                           host, options)
                      : DataConversion::convertRowSlotDatabaseToHostValue(type, dv, KELDOR_HOSTTYPE_ODBCTIMESTAMP, host,
                                                                          options);
    std::memcpy(&out.ts, buffer, sizeof out.ts);
    return out;
}

std::string text(const Timestamp& ts) {
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d.%09u", ts.year, ts.month, ts.day, ts.hour,
                  ts.minute, ts.second, ts.fraction);
    return out;
}

// Values computed by Python as (toordinal() + 1) * 864000000000 + ticks + 1
// for Gregorian dates and from the Julian day number before 1582-10-15.
TEST(LongdateOutputConverter, ValuesFromDatetime) {
    const std::string program =
        "import sys, datetime\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
        "/Interfaces/KELDOR/impl/translators/datetime')\nfrom integer_datetime_oracle import longdate\n"
        "for y, m, d, ticks in [(1, 1, 1, 0), (9999, 12, 31, 863999999999), (2024, 1, 31, 5000000),"
        " (1582, 10, 4, 0), (1582, 10, 15, 0), (1500, 2, 29, 36000000000), (1970, 1, 1, 1)]:\n"
        "    print(longdate(y, m, d, ticks), '%04d-%02d-%02d' % (y, m, d), ticks)\n";
    std::istringstream rows(keldor::test::runPython(program));
    std::int64_t v, ticks;
    std::string date;
    int count = 0;
    while (rows >> v >> date >> ticks) {
        ++count;
        for (bool columnar : {false, true}) {
            const Converted c = convert(v, columnar);
            ASSERT_EQ(c.rc, KELDOR_OK) << v;
            EXPECT_EQ(c.indicator, 16);
            char want[64];
            const std::int64_t s = ticks / 10000000;
            std::snprintf(want, sizeof want, "%s %02d:%02d:%02d.%09lld", date.c_str(), int(s / 3600),
                          int(s / 60 % 60), int(s % 60), static_cast<long long>(ticks % 10000000 * 100));
            EXPECT_EQ(text(c.ts), want) << v;
        }
    }
    EXPECT_EQ(count, 7);
}

TEST(LongdateOutputConverter, NullEmptyAndValuesBeforeTheFirstTick) {
    // The empty value and NULL read as NULL, not as a day before 0001-01-01.
    for (std::int64_t v : {std::int64_t(0), std::int64_t(3155380704000000001)}) {
        const Converted c = convert(v);
        EXPECT_EQ(c.rc, KELDOR_OK);
        EXPECT_EQ(c.indicator, -1) << v;
    }
    // Values before it read as the column translator reads them in result
    // rows: an instant of a year before 1 (no year 0), written "%.4d".
    const std::int64_t dayTicks = 864000000000;
    struct Before {
        std::int64_t v;
        const char* text;
    } before[] = {
        {-dayTicks + 1, "-0001-12-31 00:00:00.000000000"},
        {-1, "-0001-12-31 23:59:59.999999800"},
        {-dayTicks, "-0001-12-30 23:59:59.999999900"},
        {-366 * dayTicks + 1, "-0001-01-01 00:00:00.000000000"},
        {-1722824 * dayTicks + 1, "-4717-03-02 00:00:00.000000000"},
    };
    for (const Before& b : before) {
        for (bool columnar : {false, true}) {
            const Converted c = convert(b.v, columnar);
            ASSERT_EQ(c.rc, KELDOR_OK) << b.v;
            EXPECT_EQ(c.indicator, 16);
            char got[64];
            std::snprintf(got, sizeof got, "%.4d-%02d-%02d %02d:%02d:%02d.%09u", c.ts.year, c.ts.month, c.ts.day,
                          c.ts.hour, c.ts.minute, c.ts.second, c.ts.fraction);
            EXPECT_STREQ(got, b.text) << b.v;
        }
    }
    // Days the arithmetic cannot read, and the value before which no
    // 64-bit value lies, are no timestamp.
    for (std::int64_t v : {INT64_MIN, -1722826 * dayTicks + 1}) {
        try {
            convert(v);
            ADD_FAILURE() << v;
        } catch (const OutputConversionException& e) {
            EXPECT_EQ(e.getReturnCode(), KELDOR_NOT_OK);
            EXPECT_EQ(std::string(e.what()), "Illegal timestamp value");
        }
    }
}

} // namespace
