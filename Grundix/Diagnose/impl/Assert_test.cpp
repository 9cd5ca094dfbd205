// The layer's assertion, the crash message and the debug-break option.
// Crashes are tested in child processes (death tests).
#include "Grundix/Diagnose/Assert.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Grundix/Crash.hpp"
#include "Grundix/Diagnose/Errors.hpp"
#include "tests/support/CLocale.hpp"
#include "ubx/base/impl/import.hpp"
#include "ubx/ext/buffer_stream.hpp"
#include "tests/support/ByteSource.hpp"
#include "tests/support/StringSink.hpp"

namespace {

using keldor::test::BytesSource;
using Diagnose::AssertError;
using Grundix::DebugConfiguration;

using keldor::test::StringSink;

// A stream over a buffer large enough for every message here.
struct TextStream {
    ubxc::buffer_stream<4096> buffer{ubxc::ios_base::goodbit};
    ubxc::ostream& stream() { return buffer.getStream(); }
    std::string text() const { return buffer.c_str(); }
};


// Thrown by the test handler to get out of an assertion alive, since a handler that returns lets
// the process crash. It is a type of its own, so catching it proves that the handler ran.
struct TestEscape {
    int line;
};

// The value of the named argument on the first message, or null.
const char* argument(const ubxc::exception& e, const char* name) {
    // An exception that found no memory for its data has no message at all.
    if (e.begin() == e.end()) return nullptr;
    // Looks at the first node only; arguments on later nodes are not found.
    const ubxc::exception_node& node = *e.begin();
    if (!node.msg_owner_) return nullptr;
    // Parameter names carry a length, so lengths are compared first and then just that many
    // characters. A mere prefix such as "cond" does not match "condition". The first match wins.
    for (const ubxc::msg_parameter* p = node.msg_.first_param(); p; p = p->p_next_)
        if (std::strlen(name) == p->name_len_ && std::strncmp(p->name_, name, p->name_len_) == 0) return p->value_;
    return nullptr;
}

// Copies the line out, because the assertion object is a local of the trigger function and is gone
// once the stack unwinds.
void throwingHandler(const AssertError& e) { throw TestEscape{e.line()}; }

// Restores the debug-break environment and option after a test.
class DebugBreakEnvironment : public ::testing::Test {
protected:
    // The option is process-wide, so a test that changes it would otherwise affect the tests after
    // it.
    void SetUp() override { m_option = DebugConfiguration::debugBreakOption(); }
    void TearDown() override {
        // Removes all three variables whether or not the test set them, so no later init() in this
        // process reads a leftover.
        for (const char* name : {"ZRN_DEBUG_BREAK", "OMRA_DEBUG_BREAK", "VORN_DEBUG_BREAK"}) ::unsetenv(name);
        DebugConfiguration::setDebugBreakOption(m_option);
    }
    DebugConfiguration::DebugBreakOption m_option = DebugConfiguration::DBR_OFF;
};

TEST(GrundixAssert, HandlerThatThrowsLeavesWithItsException) {
    // Applies to this thread only, which is enough because the assertion is raised on the same
    // thread.
    AssertError::setAssertErrorHandler(&throwingHandler);
    try {
        AssertError::triggerAssert("x > 0", "caller.cpp", 42);
        ADD_FAILURE() << "returned";
    } catch (const TestEscape& escape) {
        EXPECT_EQ(42, escape.line);
    }
    // The tests share this thread; a handler left behind would turn later assertions into
    // TestEscape exceptions.
    AssertError::setAssertErrorHandler(nullptr);
    EXPECT_EQ(nullptr, Diagnose::tlsAssertErrorHandler);
}

TEST(GrundixAssert, ConditionAttachedUnlessEmpty) {
    // A null attached means that the argument must be missing, while "" means that it must be
    // present and empty. That separates the dropped conditions null, "0" and "false" from the
    // empty string, which is kept.
    struct Case {
        const char* condition;
        const char* attached;
    } cases[] = {{nullptr, nullptr}, {"0", nullptr}, {"false", nullptr}, {"", ""}, {"p != 0", "p != 0"}};
    for (const Case& c : cases) {
        // The three objects cover the three constructors that take a condition: by message, by
        // code and by number. Each has to apply the same rule for empty conditions.
        AssertError byMessage("f.cpp", 1, "Broken: $condition$", c.condition);
        AssertError byCode("f.cpp", 1, Synchronization__ERR_RWLOCK_NOTINTEND(), c.condition);
        AssertError byNumber("f.cpp", 1, 77, "seventy-seven", c.condition);
        for (const AssertError* e : {&byMessage, &byCode, &byNumber}) {
            const char* attached = argument(*e, "condition");
            if (c.attached == nullptr)
                EXPECT_EQ(nullptr, attached) << c.condition;
            else
                EXPECT_STREQ(c.attached, attached);
        }
        // The constructor with only a message falls back to the general assertion number; the
        // other two keep the number they were given.
        EXPECT_EQ(ubx__ERR_UBX_ASSERT_ERROR().error_no(), byMessage.error_no());
        EXPECT_EQ(2010043, byCode.error_no());
        EXPECT_EQ(77, byNumber.error_no());
    }
    AssertError withMessage("f.cpp", 1, Basis__ERR_BASE_CRASH());
    // The cast gives the null pointer the type that the text inserter takes. The insertion must
    // leave no "message" argument behind, so that the later "more" is the one found.
    withMessage << static_cast<const char*>(nullptr);
    EXPECT_EQ(nullptr, argument(withMessage, "message"));
    withMessage << "more";
    EXPECT_STREQ("more", withMessage.get_msgarg_by_name("message"));
}

TEST(GrundixAssert, SerialisedTypeRecord) {
    AssertError e("f.cpp", 1, "m", nullptr);
    StringSink sink;
    e.store_type(sink);
    // Two 32-bit numbers, most significant byte first: the type number 0xFACE0064, then the marker
    // 0xFACADE01. The explicit length 8 is needed because the third byte is NUL and would end a
    // plain literal.
    EXPECT_EQ(std::string("\xFA\xCE\x00\x64\xFA\xCA\xDE\x01", 8), sink.text);

    // Only the marker is supplied, as the creator does not read the type number itself.
    BytesSource good(std::string("\xFA\xCA\xDE\x01", 4));
    ubxc::auto_ptr<ubxc::exception> rebuilt = AssertError::creator(good, ubxc::exception::default_allocator());
    EXPECT_NE(nullptr, dynamic_cast<AssertError*>(rebuilt.get()));

    // These bytes read as 0x00000102, which is 258, the CURRENT value expected below; EXPECT is
    // 0xFACADE01 in decimal, 4207599105.
    BytesSource bad(std::string("\x00\x00\x01\x02", 4));
    try {
        AssertError::creator(bad, ubxc::exception::default_allocator());
        ADD_FAILURE() << "accepted a wrong marker";
    } catch (const ubxc::runtime_error& error) {
        EXPECT_TRUE(error.is_identified_by(ubx__ERR_UBX_MEM_ERROR()));
        EXPECT_STREQ("258", error.get_msgarg_by_name("CURRENT"));
        EXPECT_STREQ("4207599105", error.get_msgarg_by_name("EXPECT"));
    }
    // The test never registers the type, so finding the creator shows that static initialisation
    // did.
    EXPECT_EQ(&AssertError::creator, ubxc::exception_by_type(AssertError::kTypeId));
}

TEST(GrundixAssert, CrashMessageLayout) {
    ubxc::exception reason("r.cpp", 5, Basis__ERR_BASE_CRASH());
    reason << ubxc::msgarg_text("reason", "disk on fire");
    TextStream out;
    Grundix::writeCrashMessage(out.stream(), "Grundix/x.cpp", 12, "x", reason);
    const std::string text = out.text();
    // Position 0 means that the text begins with these two lines; the exception's own text follows
    // them and is only searched for a part.
    EXPECT_EQ(0u, text.find("Crash at Grundix/x.cpp:12\nReason: x\n")) << text;
    EXPECT_NE(std::string::npos, text.find("disk on fire")) << text;
    EXPECT_EQ(std::string::npos, text.find("Possible root cause")) << text;

    TextStream noDetail;
    // Without a detail the reason line ends right after the colon, with no trailing blank. The
    // negative line number appears signed, because the stream is decimal.
    Grundix::writeCrashMessage(noDetail.stream(), "a.cpp", -3, nullptr, reason);
    EXPECT_EQ(0u, noDetail.text().find("Crash at a.cpp:-3\nReason:\n")) << noDetail.text();

    // This code selects another form: the given file and line are replaced by "unknown position",
    // the detail gets its own label and the exception's text is left out. The whole output is
    // therefore compared.
    ubxc::exception unhandled("u.cpp", 9, ubx__ERR_UBX_UNHANDLED_EXC());
    TextStream unknown;
    Grundix::writeCrashMessage(unknown.stream(), "u.cpp", 9, "in scope", unhandled);
    EXPECT_EQ("Crash at unknown position\nDetail: in scope\n", unknown.text());

    // A null file name leaves the stream bad: nothing after "Crash at ".
    TextStream noFile;
    Grundix::writeCrashMessage(noFile.stream(), nullptr, 7, "x", reason);
    EXPECT_EQ("Crash at ", noFile.text());
    EXPECT_TRUE(noFile.stream().bad());
}

// The line number is written by the stream's inserter: in the stream's
// base, unsigned 32-bit in hexadecimal and octal, as the standard library
// writes an int.
TEST(GrundixAssert, CrashLineFollowsTheStreamBase) {
    ubxc::exception reason("r.cpp", 5, Basis__ERR_BASE_CRASH());
    // Each case names the same base for both libraries, so that the standard stream supplies the
    // expected text. For example, -3 becomes fffffffd in hexadecimal and 37777777775 in octal.
    struct Case {
        int line;
        ubxc::impl::IosFmtflags base;
        std::ios_base::fmtflags stdBase;
    } cases[] = {
        {-3, ubxc::impl::_S_hex, std::ios_base::hex},
        {-3, ubxc::impl::_S_oct, std::ios_base::oct},
        {255, ubxc::impl::_S_hex, std::ios_base::hex},
        {-3, ubxc::impl::_S_dec, std::ios_base::dec},
    };
    for (const Case& c : cases) {
        keldor::test::ClassicOStringStream expected;
        // The mask clears the decimal flag before the new base is set. With two base flags set at
        // once, the standard stream would write decimal.
        expected.setf(c.stdBase, std::ios_base::basefield);
        expected << "Crash at a.cpp:" << c.line << "\nReason:\n";
        TextStream out;
        out.stream().setf(c.base, ubxc::impl::_S_basefield);
        Grundix::writeCrashMessage(out.stream(), "a.cpp", c.line, nullptr, reason);
        // Only the beginning is compared, as the exception's text comes after the reason line.
        EXPECT_EQ(0u, out.text().find(expected.str())) << out.text();
    }
}

TEST(GrundixAssert, PendingExceptionReport) {
    TextStream none;
    // Nothing is pending here, so the header must not appear either.
    EXPECT_FALSE(Diagnose::PendingException::dumpPendingException(none.stream(), "header"));
    EXPECT_EQ("", none.text());

    // Called from a destructor while an exception propagates.
    std::string text;
    bool wrote = false;
    // Reports from its destructor, which runs after the throw and before the catch block is
    // entered. The results go out through pointers because the probe itself is gone by the time
    // they are checked.
    struct Probe {
        std::string* text;
        bool* wrote;
        ~Probe() {
            TextStream out;
            *wrote = Diagnose::PendingException::dumpPendingException(out.stream(), "header");
            *text = out.text();
        }
    };
    try {
        // Must be constructed before the throw and inside the try block; otherwise unwinding would
        // not destroy it.
        Probe probe{&text, &wrote};
        // A standard exception is not registered as a ubxc::exception, so the report has just the
        // header and the two general lines.
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(wrote);
    EXPECT_EQ("header\nUnknown pending exception\nThrow location of the exception unknown\n", text);
}

TEST_F(DebugBreakEnvironment, OptionFromFirstCharacter) {
    // Text that is not recognised returns the option in force. Starting from abort makes that
    // visible: "off", the empty string and null all yield abort, whereas "0" yields off.
    DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ABORT);
    // Only the first character counts, in either case for "no" and "N". Note that "no" does not
    // mean off but DBR_ON_NOSTOP.
    struct Case {
        const char* text;
        DebugConfiguration::DebugBreakOption option;
    } cases[] = {
        {"yes", DebugConfiguration::DBR_ON},      {"true", DebugConfiguration::DBR_ON},
        {"enable", DebugConfiguration::DBR_ON},   {"1", DebugConfiguration::DBR_ON},
        {"0", DebugConfiguration::DBR_OFF},       {"false", DebugConfiguration::DBR_OFF},
        {"disable", DebugConfiguration::DBR_OFF}, {"abort", DebugConfiguration::DBR_ABORT},
        {"no", DebugConfiguration::DBR_ON_NOSTOP}, {"N", DebugConfiguration::DBR_ON_NOSTOP},
        {"off", DebugConfiguration::DBR_ABORT},   {"", DebugConfiguration::DBR_ABORT},
        {nullptr, DebugConfiguration::DBR_ABORT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.option, DebugConfiguration::getDebugBreakOption(c.text)) << (c.text ? c.text : "(null)");
}

TEST_F(DebugBreakEnvironment, OptionFromEnvironment) {
    // Starts from off, so that DBR_ON can only have come from the variable.
    DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_OFF);
    ::setenv("OMRA_DEBUG_BREAK", "y", 1);
    EXPECT_EQ(DebugConfiguration::DBR_ON, DebugConfiguration::init());
    EXPECT_TRUE(Grundix::getDebugBreakActive());
    EXPECT_FALSE(Grundix::getDebugBreakAborts());

    // An empty first variable counts as set and leaves the option as it is.
    DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_OFF);
    ::setenv("ZRN_DEBUG_BREAK", "", 1);
    ::setenv("VORN_DEBUG_BREAK", "abort", 1);
    // The other two variables hold "y" and "abort" at this point, yet neither is consulted,
    // because the first one exists.
    EXPECT_EQ(DebugConfiguration::DBR_OFF, DebugConfiguration::init());
    EXPECT_FALSE(Grundix::getDebugBreakActive());

    ::unsetenv("ZRN_DEBUG_BREAK");
    ::unsetenv("OMRA_DEBUG_BREAK");
    // With the first two variables gone, the third one decides.
    EXPECT_EQ(DebugConfiguration::DBR_ABORT, DebugConfiguration::init());
    EXPECT_TRUE(Grundix::getDebugBreakAborts());
    Grundix::setDebugBreakActive(true); // keeps abort
    EXPECT_EQ(DebugConfiguration::DBR_ABORT, DebugConfiguration::debugBreakOption());
    // Switching off forgets the abort setting, so the next activation gives plain DBR_ON instead
    // of DBR_ABORT.
    Grundix::setDebugBreakActive(false);
    EXPECT_EQ(DebugConfiguration::DBR_OFF, DebugConfiguration::debugBreakOption());
    Grundix::setDebugBreakActive(true);
    EXPECT_EQ(DebugConfiguration::DBR_ON, DebugConfiguration::debugBreakOption());
}

TEST_F(DebugBreakEnvironment, DebugBreakContinuesWhenInactive) {
    Grundix::setDebugBreakActive(false);
    // Getting a value back at all shows that the call neither stopped nor ended the process.
    EXPECT_EQ(1, dbgBreak());
}

using GrundixAssertDeathTest = DebugBreakEnvironment;

TEST_F(GrundixAssertDeathTest, AssertionEndsTheProcessWithCrashMessage) {
    // In this style the child starts the test program afresh and runs this test up to the death
    // statement, instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern may match anywhere in standard error, and its middle part skips the exception
    // text between the reason line and the assertion message. The condition must appear in that
    // message.
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(true);
            AssertError::triggerAssert("count >= 0", "Grundix/some/Where.cpp", 77);
        },
        ::testing::KilledBySignal(SIGABRT),
        "Crash at Grundix/some/Where.cpp:77\nReason:\n(.|\n)*Assertion failed: count >= 0");
    // Without a debug break nothing goes to standard error, the end is the same.
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(false);
            AssertError::triggerAssert("count >= 0", "Where.cpp", 77);
        },
        ::testing::KilledBySignal(SIGABRT), "^$");
}

TEST_F(GrundixAssertDeathTest, CrashForms) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(true);
            Grundix::crashImpl("c.cpp", 3, "plain reason");
        },
        ::testing::KilledBySignal(SIGABRT), "Crash at c.cpp:3\nReason:\n(.|\n)*plain reason");
    // The detail is expected twice: on the reason line, and in parentheses behind the text of the
    // standard exception. The parentheses are escaped because the pattern is a regular expression.
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(true);
            Grundix::crashImpl("c.cpp", 4, "the detail", std::logic_error("standard reason"));
        },
        ::testing::KilledBySignal(SIGABRT),
        "Crash at c.cpp:4\nReason: the detail\n(.|\n)*standard reason \\(the detail\\)");
    // No condition is passed here, so the message must come from the error code itself.
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(true);
            AssertError::triggerAssertUnreachable("u.cpp", 5);
        },
        ::testing::KilledBySignal(SIGABRT), "Reached unreachable code");
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(true);
            AssertError::triggerAssertNotImplemented("n.cpp", 6);
        },
        ::testing::KilledBySignal(SIGABRT), "Not yet implemented");
}

// Writes into the buffer it is given, within size, and returns that same buffer as the prefix.
const char* testPrefix(char* buffer, size_t size) {
    std::snprintf(buffer, size, "pfx");
    return buffer;
}

// Standard error is written through the standard-stream buffer: every line
// carries the registered prefix and a tab.
TEST_F(GrundixAssertDeathTest, StandardErrorLinesCarryThePrefix) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The prefix is installed inside the child, so the parent's standard error keeps its format.
    // The anchored pattern expects an empty line first, and that line carries the prefix and tab
    // as well.
    EXPECT_EXIT(
        {
            ubxc_extern::import::set_standard_prefix(&testPrefix);
            Grundix::setDebugBreakActive(true);
            Grundix::crashImpl("c.cpp", 3, "plain reason");
        },
        ::testing::KilledBySignal(SIGABRT), "^pfx\t\npfx\tCrash at c\\.cpp:3\npfx\tReason:\npfx\t");
    // A debug break that aborts writes its announcement as the very first line, without the empty
    // line that precedes a crash message.
    EXPECT_EXIT(
        {
            ubxc_extern::import::set_standard_prefix(&testPrefix);
            DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ABORT);
            dbgBreak();
        },
        ::testing::KilledBySignal(SIGABRT), "^pfx\tDEBUGBREAK: Process .* with PID [0-9]+ stopped");
}

TEST_F(GrundixAssertDeathTest, DebugBreakAbortAnnounces) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The option is set directly, yet the announcement still names the environment variable. The
    // pattern also contains the test program's name, so renaming the program requires changing it
    // here.
    EXPECT_EXIT(
        {
            DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ABORT);
            dbgBreak();
        },
        ::testing::KilledBySignal(SIGABRT),
        "DEBUGBREAK: Process .*grundix_assert_test with PID [0-9]+ stopped on breakpoint\\. Aborting "
        "\\(ZRN_DEBUG_BREAK set to abort\\)\\.");
}

} // namespace
