// System errors and the string form of an exception's text.
#include "ubx/base/system_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ByteSource.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/impl/handler_testing.hpp"

namespace {

using ubxc_test::RecordingHandlers;
using ubxc_test::StringSink;

using Bytes = keldor::test::BytesSource;

TEST(SystemError, CarriesTheCallersTextAndTheCode) {
    RecordingHandlers h;
    ubxc::allocator& a = ubxc::exception::default_allocator();
    ubxc::system_error e("f.cpp", 3, 2, ubxc::system_category(), ubxc::string("open failed", 11, a));
    EXPECT_EQ(e.error_no(), 2);
    EXPECT_STREQ(e.what(), "open failed");
    StringSink code;
    ubxc::print_error_code(code, e.code());
    EXPECT_EQ(code.text, "system:2");
    // The copy must keep both halves of the code: the number and the identity of its category.
    ubxc::system_error copy(e);
    EXPECT_EQ(copy.code().value(), 2);
    EXPECT_EQ(&copy.code().category(), &ubxc::system_category());
    try {
        // The static type is only runtime_error here, yet the handler for system_error has to
        // match, because do_throw() is virtual and throws the full type.
        ubxc::tThrow(static_cast<const ubxc::runtime_error&>(e));
    } catch (const ubxc::system_error& caught) {
        EXPECT_EQ(&caught.code().category(), &ubxc::system_category());
        caught.dump();
    }
    // The other constructor takes number and category together from an existing error code.
    ubxc::system_error from_code("f.cpp", 4, ubx__ERR_UBX_RANGE(), ubxc::string("range", 5, a));
    EXPECT_EQ(from_code.code().value(), 1000012);
    from_code.mark_processed();
}

TEST(SystemError, SerialisesAsTypeThirtyOneWithoutItsCode) {
    RecordingHandlers h;
    ubxc::allocator& a = ubxc::exception::default_allocator();
    ubxc::system_error e("f.cpp", 3, 2, ubxc::system_category(), ubxc::string("open failed", 11, a));
    StringSink out;
    e.serialize(out, true);
    // The record is two words, high byte first: 0xFACE001F, whose low part 0x1F is type 31, and
    // the closing marker 0xFACADE01. The length 8 is needed because the third byte is NUL.
    EXPECT_EQ(out.text.substr(0, 8), std::string("\xFA\xCE\x00\x1F\xFA\xCA\xDE\x01", 8));
    Bytes in(out.text);
    auto back = ubxc::exception::deserialize(in, a);
    auto* se = dynamic_cast<ubxc::system_error*>(back.get());
    ASSERT_NE(se, nullptr);
    // The creator builds an empty object and the record carries no code, so the 2 is gone; the
    // message text does come back.
    EXPECT_EQ(se->code().value(), 0);
    EXPECT_EQ(&se->code().category(), &ubxc::generic_category());
    EXPECT_STREQ(se->what(), "open failed");
    se->mark_processed();

    // Four zero bytes stand where the closing marker belongs. They read as 0, while 0xFACADE01 is
    // 4207599105 in decimal, which explains both numbers in the message below.
    Bytes wrong(std::string(4, '\0'));
    try {
        ubxc::system_error::creator(wrong, a);
        FAIL();
    } catch (const ubxc::runtime_error& x) {
        // 11 is the constant that creator() passes along, so it does not follow the creator's real
        // position in its source.
        EXPECT_EQ(x.line(), 11);
        EXPECT_EQ(std::string(x.what(a, true).c_str()),
                  "exception 1000027: Memory corruption: \"0\", expected: \"4207599105\"\n");
    }
}

TEST(ExceptionText, ShortFormAsAStringOnTheGivenAllocator) {
    RecordingHandlers h;
    keldor::test::FaultAllocator fa;
    {
        ubxc::runtime_error e("f.cpp", 1, "outer");
        // The attached exception is printed after the outer one, on a line of its own.
        e << ubxc::runtime_error("g.cpp", 2, "inner");
        ubxc::string s = e.what(fa, true);
        EXPECT_STREQ(s.c_str(), "exception 1000013: outer\nexception 1000013: inner\n");
        EXPECT_EQ(&s.get_allocator(), &fa);
        EXPECT_TRUE(e.is_processed());
    }
    // Counted after the scope has closed, since the string s holds its memory from fa until then.
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

} // namespace
