// Output of the library's strings, error codes and exceptions to streams, and
// copy and fill through an output stream-buffer iterator.
#include "ubx/base/stream_output.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ubx/base/impl/stream_test_support.hpp"
#include "ubx/sstream.hpp"

namespace ubxc {
namespace {

using test::ScriptedBuf;

allocator& heap() { return allocator::internal_global_allocator(); }

TEST(StreamOutputTest, StringsAreBlocksWithoutWidthOrFill) {
    basic_ostringstream<char> os(heap());
    basic_string<char> s("abc", heap());
    os << setw(6) << s;
    EXPECT_STREQ(os.c_str(), "abc");
    EXPECT_EQ(os.width(), 6) << "a block write leaves the width for the next formatted insertion";
    os << '|';
    EXPECT_STREQ(os.c_str(), "abc     |");
}

TEST(StreamOutputTest, WideTextAsUtf8WithEscapes) {
    basic_ostringstream<char> os(heap());
    const wchar_t text[] = {L'a', 0xE9, 0x20AC, 0x1F600, 0xD800, 0};
    basic_string<wchar_t> w(text, heap());
    os << w;
    const std::string expected = std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") +
                                 impl::wideOutputPiece(static_cast<wchar_t>(0xD800)).text;
    EXPECT_EQ(std::string(os.c_str()), expected);
}

TEST(StreamOutputTest, StringExpressions) {
    basic_ostringstream<char> os(heap());
    basic_string<char> a("left", heap());
    os << (a + "-" + a);
    EXPECT_STREQ(os.c_str(), "left-left");
}

TEST(StreamOutputTest, ErrorCodeTextAndNumber) {
    const error_code code(255, "some failure", generic_category());
    basic_ostringstream<char> os(heap());
    os << code;
    os << hex << ' ' << error_code(-1, "neg", generic_category());
    EXPECT_STREQ(os.c_str(), "some failure:255 neg:ffffffff");
    basic_ostringstream<char> bad(heap());
    bad << error_code(1, nullptr, generic_category());
    EXPECT_TRUE(bad.bad());
}

TEST(StreamOutputTest, ExceptionPrintsItsMessage) {
    exception e(__FILE__, __LINE__, 1, "a message with $ARG$", nullptr);
    e << msgarg_text("ARG", "value");
    basic_ostringstream<char> os(heap());
    os << e;
    EXPECT_NE(std::string(os.c_str()).find("a message with value"), std::string::npos) << os.c_str();
    EXPECT_TRUE(e.is_processed());
}

TEST(StreamOutputTest, CopyAndFillThroughTheIterator) {
    ScriptedBuf<> buf(4, 0);
    ostreambuf_iterator<char> it(&buf);
    const char text[] = "abc";
    it = copy(text, text + 3, it);
    EXPECT_FALSE(it.failed());
    it = fill_n(it, 3, '-');
    EXPECT_TRUE(it.failed());
    EXPECT_EQ(buf.text(), "abc-");
    it = fill_n(it, 2, '+');
    EXPECT_EQ(buf.overflowCalls, 1) << "a failed iterator writes nothing more";
    EXPECT_FALSE(fill_n(ostreambuf_iterator<char>(&buf), -1, 'x').failed());

    ScriptedBuf<wchar_t> wbuf;
    ostreambuf_iterator<wchar_t> w(&wbuf);
    w = fill_n(w, 1, static_cast<wchar_t>(0xFFFFFFFF));
    EXPECT_TRUE(w.failed()) << "stored, but equal to the end-of-file code";
    EXPECT_TRUE(ostreambuf_iterator<char>(static_cast<basic_streambuf<char, char_traits<char>>*>(nullptr)).failed());
}

} // namespace
} // namespace ubxc
