// Error codes of the operating-system layer and the system-error texts.
#include "Grundix/Diagnose/Errors.hpp"

#include "tests/support/CLocale.hpp"
#include "tests/support/HostileLocale.hpp"
#include "ubx/ext/buffer_stream.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/StringSink.hpp"
#include "tests/support/ExceptionText.hpp"

namespace {

using keldor::test::StringSink;

using keldor::test::firstMessage;

// The order of steps matters: the lookup by number has to come before the first call of the
// accessor, because that call is what puts the entry into the registry.
TEST(GrundixErrors, CodeEntersRegistryOnFirstUseOnly) {
    // No other code of this test program touches this code before.
    EXPECT_STREQ("Unknown", ubxc::error_code::error_no_to_text(2010090));
    const ubxc::impl::ErrorCodeImpl& entry = Synchronization__ERR_SYS_EVENT_LOCK();
    EXPECT_STREQ("Error in SystemEvent rc=$sysrc$: $sysmsg$", ubxc::error_code::error_no_to_text(2010090));
    // A second call has to return the very same object, hence the comparison of addresses and not
    // of contents.
    EXPECT_EQ(&entry, &Synchronization__ERR_SYS_EVENT_LOCK());
    EXPECT_STREQ("ERR_SYS_EVENT_LOCK", entry.name());
    EXPECT_EQ(&ubxc::generic_category(), &entry.category());

    // Linked once: the entry occurs once in the registry, and a code used
    // later stands nearer the head.
    const ubxc::impl::ErrorCodeImpl& later = Execution__ERR_EXEC_THREAD_JOIN_ERR();
    int seen = 0;
    int positionEvent = -1, positionLater = -1, position = 0;
    // The walk goes on after a match, so that an entry linked twice would be counted twice. The
    // position counts from the head, which is 0.
    for (const ubxc::impl::ErrorCodeImpl* e = ubxc::impl::ErrorCodeImpl::first(); e; e = e->next(), ++position) {
        if (e == &entry) {
            ++seen;
            positionEvent = position;
        }
        if (e == &later) positionLater = position;
    }
    EXPECT_EQ(1, seen);
    // New entries go in front of older ones, so the code used later has the smaller position.
    EXPECT_LT(positionLater, positionEvent);
}

// Takes getSystemErrorMessage through its branches: zero, unknown codes of either sign, a known
// code, and buffers too small for the text.
TEST(GrundixErrors, SystemErrorMessage) {
    char buffer[256];
    Diagnose::getSystemErrorMessage(0, buffer, sizeof buffer);
    EXPECT_STREQ("[no error]", buffer);
    // Neither 123456 nor -7 is an errno value, so the library's "Unknown error" text is replaced
    // by the bracketed one, with the sign kept.
    Diagnose::getSystemErrorMessage(123456, buffer, sizeof buffer);
    EXPECT_STREQ("[unknown error code 123456]", buffer);
    Diagnose::getSystemErrorMessage(-7, buffer, sizeof buffer);
    EXPECT_STREQ("[unknown error code -7]", buffer);
    // The wording of a known code belongs to the C library, so the expected text is fetched from
    // there and not spelled out here.
    Diagnose::getSystemErrorMessage(ENOENT, buffer, sizeof buffer);
    EXPECT_EQ(keldor::test::cLocaleStrerror(ENOENT), buffer);

    // A one-byte buffer receives the terminator only; a short one a cut text.
    char tiny[1] = {'x'};
    Diagnose::getSystemErrorMessage(ENOENT, tiny, sizeof tiny);
    EXPECT_EQ('\0', tiny[0]);
    char shortBuffer[6];
    // Six bytes hold five characters and the terminator, which is why the expected text is cut
    // with substr(0, 5).
    Diagnose::getSystemErrorMessage(ENOENT, shortBuffer, sizeof shortBuffer);
    EXPECT_EQ(keldor::test::cLocaleStrerror(ENOENT).substr(0, 5), shortBuffer);
    // The fixed text for zero takes a different copy from the known code above, so its cut is
    // checked separately.
    Diagnose::getSystemErrorMessage(0, shortBuffer, sizeof shortBuffer);
    EXPECT_STREQ("[no e", shortBuffer);
}

// Setting errno by hand avoids the need for a failing system call. The second check shows that
// reading the code does not reset it.
TEST(GrundixErrors, GetSystemErrorReadsErrno) {
    errno = EEXIST;
    EXPECT_EQ(Diagnose::SYSRC_ALREADY_EXISTS, Diagnose::getSystemError());
    EXPECT_EQ(EEXIST, errno);
}

// Checks both ends of the argument passing: the finished message, and the two arguments read back
// by name. The code was attached as a number but comes back as the text "22".
TEST(GrundixErrors, SysrcArgumentFillsTemplate) {
    ubxc::exception e("x.cpp", 1, Synchronization__ERR_SYS_MTX_LOCK());
    e << ubxc::msgarg_sysrc(22);
    EXPECT_EQ(std::string("Error in SystemMutex lock: rc=22: ") + keldor::test::cLocaleStrerror(22), firstMessage(e));
    EXPECT_STREQ("22", e.get_msgarg_by_name("sysrc"));
    EXPECT_EQ(keldor::test::cLocaleStrerror(22), e.get_msgarg_by_name("sysmsg"));
}

// The two rows for -1 differ only in the flag: the number changes from 4294967295 to -1, while the
// text in parentheses stays the same.
TEST(GrundixErrors, SysrcWrittenAsText) {
    struct Case {
        int rc;
        bool unsignedNumber;
        std::string expected;
    } cases[] = {
        {ENOENT, false, std::string("2 (") + keldor::test::cLocaleStrerror(ENOENT) + ")"},
        {-1, true, "4294967295 ([unknown error code -1])"},
        {-1, false, "-1 ([unknown error code -1])"},
        {0, false, "0 ([no error])"},
    };
    for (const Case& c : cases) {
        StringSink sink;
        ubxc::write_sysrc(sink, ubxc::msgarg_sysrc(c.rc), c.unsignedNumber);
        EXPECT_EQ(c.expected, sink.text);
    }
}

// A negative code shows its 32-bit pattern in hexadecimal and octal: -2 is 4294967294, in octal
// 37777777776. The number inside the text stays decimal, as it is formatted before the stream is
// involved.
TEST(GrundixErrors, SysrcOnStreamFollowsTheBase) {
    struct Case {
        int rc;
        ubxc::impl::IosFmtflags base;
        std::string expected;
    } cases[] = {
        {ENOENT, ubxc::impl::_S_dec, std::string("2 (") + keldor::test::cLocaleStrerror(ENOENT) + ")"},
        {-1, ubxc::impl::_S_hex, "ffffffff ([unknown error code -1])"},
        {-2, ubxc::impl::_S_oct, "37777777776 ([unknown error code -2])"},
        {-1, ubxc::impl::_S_dec, "-1 ([unknown error code -1])"},
    };
    for (const Case& c : cases) {
        ubxc::buffer_stream<512> out(ubxc::impl::_S_goodbit);
        // The mask clears the base already set before the new one goes in; otherwise two base
        // flags could stand side by side.
        out.getStream().setf(c.base, ubxc::impl::_S_basefield);
        out.getStream() << ubxc::msgarg_sysrc(c.rc);
        EXPECT_EQ(c.expected, out.c_str());
    }
}

// The code is written by the stream's own inserter, so every format flag
// and the width apply to it as they do to an int in the standard library;
// the width is used up by the number and the text follows unpadded.
TEST(GrundixErrors, SysrcNumberHonoursStreamFormat) {
    // Each row holds the same format twice, once as ubxc flags and once as standard flags. A
    // change to one column has to be made in the other as well.
    struct Case {
        int rc;
        ubxc::impl::IosFmtflags flags;
        std::ios_base::fmtflags stdFlags;
        int width;
        char fill;
    } cases[] = {
        {-1, ubxc::impl::_S_hex | ubxc::impl::_S_showbase, std::ios_base::hex | std::ios_base::showbase, 0, ' '},
        {-1, ubxc::impl::_S_hex | ubxc::impl::_S_uppercase | ubxc::impl::_S_showbase,
         std::ios_base::hex | std::ios_base::uppercase | std::ios_base::showbase, 0, ' '},
        {8, ubxc::impl::_S_oct | ubxc::impl::_S_showbase, std::ios_base::oct | std::ios_base::showbase, 0, ' '},
        {22, ubxc::impl::_S_dec | ubxc::impl::_S_showpos, std::ios_base::dec | std::ios_base::showpos, 0, ' '},
        {22, ubxc::impl::_S_dec, std::ios_base::dec, 6, '0'},
        {-22, ubxc::impl::_S_dec | ubxc::impl::_S_left, std::ios_base::dec | std::ios_base::left, 5, '*'},
        {-22, ubxc::impl::_S_dec | ubxc::impl::_S_internal, std::ios_base::dec | std::ios_base::internal, 5, '0'},
    };
    for (const Case& c : cases) {
        char text[256];
        Diagnose::getSystemErrorMessage(c.rc, text, sizeof text);
        // A standard stream given the same settings supplies the expected text. For 22 with width
        // 6 and fill '0' the number is "000022"; for -22 with width 5 it is "-22**" when
        // left-aligned with '*' and "-0022" with internal fill '0'.
        keldor::test::ClassicOStringStream expected;
        expected.flags(c.stdFlags);
        expected.width(c.width);
        expected.fill(c.fill);
        expected << c.rc << " (" << text << ")";

        ubxc::buffer_stream<512> out(ubxc::impl::_S_goodbit);
        // Unlike setf in the test above, flags() replaces the whole set, so both streams run with
        // just the flags of the row.
        out.getStream().flags(c.flags);
        out.getStream().width(c.width);
        out.getStream().fill(c.fill);
        out.getStream() << ubxc::msgarg_sysrc(c.rc);
        EXPECT_EQ(expected.str(), out.c_str()) << c.rc;
    }
}

// System error texts go to the trace: they are the C locale's whatever the
// application's language, and an unknown code is told as in the C locale.
TEST(GrundixErrors, MessagesAreTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    // Kept as a lambda so that the same calls can run under either locale. The texts are copied
    // into strings because the buffer is used anew for each code.
    const auto messages = [] {
        std::vector<std::string> out;
        // Two known and two unknown codes, so that both the library's own text and the replaced
        // one are compared across the locales.
        for (int rc : {ENOENT, EACCES, 123456, -7}) {
            char buffer[256];
            Diagnose::getSystemErrorMessage(rc, buffer, sizeof buffer);
            out.emplace_back(buffer);
        }
        return out;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(messages);
    // Index 2 is the code 123456. Pinning its text matters because the comparison below would also
    // hold if both locales gave the same wrong text.
    EXPECT_EQ(c[2], "[unknown error code 123456]");
    EXPECT_EQ(c, keldor::test::inHostileLocale(messages));
}

} // namespace
