// Output of the library's strings, error codes and exceptions to streams, and
// copy and fill through an output stream-buffer iterator.
#include "ubx/base/stream_output.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ubx/base/impl/stream_testing.hpp"
#include "ubx/sstream.hpp"
#include "tests/support/GlobalAllocator.hpp"

namespace ubxc {
namespace {

using test::ScriptedBuf;

using keldor::test::alloc;

TEST(StreamOutputTest, StringsAreBlocksWithoutWidthOrFill) {
    basic_ostringstream<char> os(alloc());
    basic_string<char> s("abc", alloc());
    os << setw(6) << s;
    EXPECT_STREQ(os.c_str(), "abc");
    EXPECT_EQ(os.width(), 6) << "a block write leaves the width for the next formatted insertion";
    // The width of 6 left over from the string applies here: five fill characters and the bar.
    os << '|';
    EXPECT_STREQ(os.c_str(), "abc     |");
}

TEST(StreamOutputTest, WideTextAsUtf8WithEscapes) {
    basic_ostringstream<char> os(alloc());
    // One character for each UTF-8 length from one to four bytes, then a lone surrogate, which has
    // no UTF-8 form and is written as an escape. The final 0 ends the text.
    const wchar_t text[] = {L'a', 0xE9, 0x20AC, 0x1F600, 0xD800, 0};
    basic_string<wchar_t> w(text, alloc());
    os << w;
    // The escape is taken from the library's own function, so this test fixes where it appears and
    // not how it is spelled.
    const std::string expected = std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") +
                                 impl::wideOutputPiece(static_cast<wchar_t>(0xD800)).text;
    EXPECT_EQ(std::string(os.c_str()), expected);
}

TEST(StreamOutputTest, StringExpressions) {
    basic_ostringstream<char> os(alloc());
    basic_string<char> a("left", alloc());
    os << (a + "-" + a);
    EXPECT_STREQ(os.c_str(), "left-left");
}

TEST(StreamOutputTest, ErrorCodeTextAndNumber) {
    const error_code code(255, "some failure", generic_category());
    basic_ostringstream<char> os(alloc());
    os << code;
    // The base set on the stream applies to the number of an error code too: -1 is written as its
    // 32 bits, ffffffff. The 255 before it went out while the stream was still decimal.
    os << hex << ' ' << error_code(-1, "neg", generic_category());
    EXPECT_STREQ(os.c_str(), "some failure:255 neg:ffffffff");
    basic_ostringstream<char> bad(alloc());
    // A code without a text cannot be written; the stream reports it through badbit.
    bad << error_code(1, nullptr, generic_category());
    EXPECT_TRUE(bad.bad());
}

TEST(StreamOutputTest, ExceptionPrintsItsMessage) {
    exception e(__FILE__, __LINE__, 1, "a message with $ARG$", nullptr);
    e << msgarg_text("ARG", "value");
    basic_ostringstream<char> os(alloc());
    os << e;
    EXPECT_NE(std::string(os.c_str()).find("a message with value"), std::string::npos) << os.c_str();
    EXPECT_TRUE(e.is_processed());
}

// The first two lines of the long form (header and message) of an
// exception without a stack.
std::string headAndMessage(const std::string& printed) {
    // Keeps both newlines: "a\nb\nc" gives "a\nb\n". Without any newline, first + 1 wraps round to
    // 0, the second search fails as well and the whole text is returned.
    const size_t first = printed.find('\n');
    const size_t second = printed.find('\n', first + 1);
    return printed.substr(0, second == std::string::npos ? std::string::npos : second + 1);
}

// An address with all bits set, given as the caller, suppresses the stack, so the printed text
// does not depend on where the test was built or run.
const void* const noStack = reinterpret_cast<const void*>(~uintptr_t(0));

// One number as the stream's own integer insertion writes it under the
// given settings; exception numbers are 32-bit.
std::string inserted(ios_base::fmtflags flags, char fill, int width, int value) {
    // A fill of 0 means "keep the stream's default". The width is used up by the one insertion, so
    // it has no effect on anything else.
    basic_ostringstream<char> os(alloc());
    os.flags(flags);
    if (fill != 0) os.fill(fill);
    os.width(width);
    os << value;
    return os.c_str();
}

TEST(StreamOutputTest, ExceptionNumbersFollowTheStreamsIntegerFormat) {
    // The expected header is computed with inserted(); where fixedHeader is given, it also checks
    // that computation against a literal text, so an error shared by both ways of writing would
    // show.
    struct Case {
        const char* name;
        ios_base::fmtflags flags;
        char fill;
        int number;
        const char* fixedHeader;  // the expected text where it is easy to read, else null
    };
    const Case cases[] = {
        {"fresh stream", ios_base::dec, 0, 1000002, "exception  1: no.1000002  (f.cpp:123)\n"},
        {"hexadecimal with base", ios_base::hex | ios_base::showbase | ios_base::uppercase, 0, 1000002, nullptr},
        {"octal", ios_base::oct, 0, 1000002, "exception  1: no.3641102  (f.cpp:173)\n"},
        {"left, sign, fill", ios_base::left | ios_base::showpos | ios_base::hex, '*', 1000002, nullptr},
        // A negative number is unsigned in its own 32 bits, as the stream
        // writes an int.
        {"negative in hexadecimal", ios_base::hex, 0, -5, "exception  1: no.fffffffb  (f.cpp:7b)\n"},
        {"negative in decimal", ios_base::dec, 0, -5, "exception  1: no.-5  (f.cpp:123)\n"},
    };
    for (const Case& c : cases) {
        exception e("f.cpp", 123, c.number, "Allocation failed $REASON$", noStack);
        e << msgarg_text("REASON", "x");
        basic_ostringstream<char> os(alloc());
        os.flags(c.flags);
        if (c.fill != 0) os.fill(c.fill);
        // Width and precision get unusual values to show that printing an exception neither uses
        // them for its text nor leaves them changed, although an ordinary insertion would reset
        // the width.
        os.width(9);
        os.precision(3);
        os << e;
        // The leading 1 is written at width 3, the other numbers at width 0. Right-aligned that
        // gives "exception  1"; with left and the fill '*' it gives "exception1**".
        const std::string header = "exception" + inserted(c.flags, c.fill, 3, 1) + ": no." +
                                   inserted(c.flags, c.fill, 0, c.number) + "  (f.cpp:" +
                                   inserted(c.flags, c.fill, 0, 123) + ")\n";
        if (c.fixedHeader != nullptr) {
            EXPECT_EQ(header, c.fixedHeader) << c.name;
        }
        EXPECT_EQ(headAndMessage(os.c_str()), header + "    Allocation failed x\n") << c.name;
        EXPECT_EQ(os.flags(), c.flags) << c.name;
        EXPECT_EQ(os.width(), 9) << c.name;
        EXPECT_EQ(os.precision(), 3) << c.name;
        EXPECT_EQ(os.fill(), c.fill != 0 ? c.fill : ' ') << c.name;
        EXPECT_TRUE(os.good()) << c.name;
    }
}

TEST(StreamOutputTest, ExceptionIsWrittenWithTheStreamsExceptionsOff) {
    for (const test::Fault fault : {test::Fault::refuse, test::Fault::throwUbx}) {
        // Room for eight characters: "exceptio" fits, and the ninth character calls overflow(),
        // which refuses or throws according to the fault.
        ScriptedBuf<> buf(8, 0);
        buf.overflowFault = fault;
        basic_ostream<char> os(&buf, ios_base::goodbit);
        os.exceptions(ios_base::badbit | ios_base::failbit);
        exception e("f.cpp", 123, 1000002, "Allocation failed", noStack);
        EXPECT_NO_THROW(os << e) << "a failing buffer does not raise while an exception is written";
        EXPECT_EQ(buf.text(), "exceptio");
        EXPECT_TRUE(os.bad());
        EXPECT_EQ(os.exceptions(), ios_base::badbit | ios_base::failbit) << "the mask is back, and raises later";
        // badbit is already set and the mask is back in force, so the next ordinary insertion
        // raises what the exception output held back.
        EXPECT_THROW(os << "more", ios_base::failure);
        // The exception counts as processed although its text was cut short.
        EXPECT_TRUE(e.is_processed());
    }
    // Without a buffer nothing is written and nothing raised.
    basic_ostream<char> none(nullptr, ios_base::goodbit);
    exception e("f.cpp", 1, 1000002, "Allocation failed", noStack);
    EXPECT_NO_THROW(none << e);
    EXPECT_TRUE(none.bad());
}

TEST(StreamOutputTest, ExceptionPrintingMembersTakeAStream) {
    exception e("f.cpp", 123, 1000002, "Allocation failed", noStack);
    basic_ostringstream<char> os(alloc());
    os << hex;
    e.print_default(os, true, false);
    // Numbers follow the stream's base: 1000002 and 123 in hexadecimal.
    EXPECT_STREQ(os.c_str(), "exception  1: no.f4242  (f.cpp:7b)\n    Allocation failed\n");
    // The two parts are printed to separate streams first, because print() must give exactly the
    // first followed by the second.
    basic_ostringstream<char> stack(alloc());
    e.print_stack(stack);
    EXPECT_STREQ(stack.c_str(), "NO exception throw location recorded. Stack generation suppressed.\n");
    basic_ostringstream<char> all(alloc());
    all << hex;
    e.print(all);
    EXPECT_EQ(std::string(all.c_str()), std::string(os.c_str()) + stack.c_str());
    // skipws is set on every new stream, and hex replaced dec; print() has to leave both as they
    // were.
    EXPECT_EQ(all.flags(), ios_base::hex | ios_base::skipws);
}

TEST(StreamOutputTest, CopyAndFillThroughTheIterator) {
    // Four characters fit: "abc" and the first dash. The second dash calls overflow(), which
    // refuses it, and the third is not tried.
    ScriptedBuf<> buf(4, 0);
    ostreambuf_iterator<char> it(&buf);
    const char text[] = "abc";
    it = copy(text, text + 3, it);
    EXPECT_FALSE(it.failed());
    // The algorithms work on a copy of the iterator, so the result has to be assigned back or the
    // failure would be lost.
    it = fill_n(it, 3, '-');
    EXPECT_TRUE(it.failed());
    EXPECT_EQ(buf.text(), "abc-");
    it = fill_n(it, 2, '+');
    EXPECT_EQ(buf.overflowCalls, 1) << "a failed iterator writes nothing more";
    // A negative count writes nothing and is not a failure.
    EXPECT_FALSE(fill_n(ostreambuf_iterator<char>(&buf), -1, 'x').failed());

    ScriptedBuf<wchar_t> wbuf;
    ostreambuf_iterator<wchar_t> w(&wbuf);
    // The iterator judges a write by the value returned for it. This character equals the
    // end-of-file code, so a successful write cannot be told from a failed one.
    w = fill_n(w, 1, static_cast<wchar_t>(0xFFFFFFFF));
    EXPECT_TRUE(w.failed()) << "stored, but equal to the end-of-file code";
    EXPECT_TRUE(ostreambuf_iterator<char>(static_cast<basic_streambuf<char, char_traits<char>>*>(nullptr)).failed());
}

} // namespace
} // namespace ubxc
