// Arguments of any printable type: formatted by their output operator into
// a buffer of N characters and attached under their name.
#include "ubx/base/message_argument_any.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ubx/base/stdexcept.hpp"
#include "ubx/ostream.hpp"
#include "tests/support/ExceptionText.hpp"

namespace {

struct Rights {
    unsigned bits;
};

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const Rights& r) {
    static const char letters[] = "rwxrwxrwx";
    char text[10] = {};
    for (int i = 0; i < 9; ++i) text[i] = (r.bits >> (8 - i)) & 1 ? letters[i] : '-';
    return os << text;
}

using keldor::test::firstMessage;

TEST(MessageArgumentAny, ValueIsFormattedByItsOutputOperatorAndCutToTheBuffer) {
    ubxc::runtime_error e("f.cpp", 1, "open $RIGHTS$ at $POS$");
    e << ubxc::message_argument_any<Rights, 16>("RIGHTS", Rights{0754});
    e << ubxc::message_argument_any<int, 4>("POS", -123456);
    e << ubxc::message_argument_any<double, 16>("RATIO", 0.5);
    EXPECT_EQ(firstMessage(e), "open rwxr-xr-- at -123; $RATIO$=0.5");
    EXPECT_STREQ(e.get_msgarg_by_name("RIGHTS"), "rwxr-xr--");
}

}  // namespace
