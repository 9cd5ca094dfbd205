// Trace form of the numeric structure.
#include "Interfaces/KELDOR/impl/translators/NumericStructPrinter.hpp"

#include <gtest/gtest.h>

#include "ubx/ostream.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace KELDOR;

// Checks the trace text of the numeric structure with two cases, the second of which sets scale
// and a byte of val to 0xFF to show that both print unsigned.
TEST(NumericStructPrinter, NumericStructure) {
    const struct {
        unsigned char precision, scale, sign;
        unsigned char low, high;
        const char* expected;
    } cases[] = {
        {10, 2, 1, 0xD2, 0x04,
         "SQL_NUMERIC_STRUCT(precision=10, scale=2, sign=1, val=D2040000000000000000000000000000)"},
        {38, 0xFF, 0, 0x00, 0xFF,
         "SQL_NUMERIC_STRUCT(precision=38, scale=255, sign=0, val=00FF0000000000000000000000000000)"},
    };
    for (const auto& c : cases) {
        // Zeroes val, so the fourteen bytes not set below print as 28 zeros.
        SQL_NUMERIC_STRUCT n{};
        n.precision = static_cast<char>(c.precision);
        n.scale = static_cast<char>(c.scale);
        n.sign = static_cast<char>(c.sign);
        // val prints in storage order: 0x04D2 (1234), low byte first, shows as D204.
        n.val[0] = c.low;
        n.val[1] = c.high;
        ubxc::basic_ostringstream<char> s(ubxc::allocator::internal_global_allocator());
        s << n;
        EXPECT_STREQ(s.c_str(), c.expected);
    }
}

} // namespace
