// Tests of the input protocol, block reads, skipping, line and word input,
// the input-output stream and the input stream-buffer iterator.
#include "ubx/istream.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <string>
#include <vector>

#include "tests/support/CLocale.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "ubx/base/ubx_except.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc {
namespace {

using keldor::test::alloc;

// Serves a text through a get area of at most `chunk` characters, so runs
// are cut at area ends and underflow is reached in the middle of the input.
// Written characters are collected in `out`.
template <class Char>
class ChunkBuf : public basic_streambuf<Char, char_traits<Char>> {
    using base = basic_streambuf<Char, char_traits<Char>>;

public:
    using int_type = typename base::int_type;
    // The get area starts empty, with all three pointers at the start of the text, so the first
    // read has to go through underflow. The pointers are taken from text_ after the move, because
    // moving a short string can relocate its characters.
    explicit ChunkBuf(std::basic_string<Char> text, size_t chunk = 1000) : text_(std::move(text)), chunk_(chunk) {
        this->setg(text_.data(), text_.data(), text_.data());
    }
    // Counts from the read position to the end of the whole text, not to the end of the current
    // get area, so characters that underflow has not yet served are included. Tests use it to see
    // exactly how much an operation consumed.
    std::basic_string<Char> rest() const {
        const Char* end = text_.data() + text_.size();
        return std::basic_string<Char>(this->gptr(), static_cast<size_t>(end - this->gptr()));
    }
    std::basic_string<Char> out;
    // Counts each call, including those that meet the end or throw, so a test can prove that an
    // operation left the buffer alone.
    int underflows = 0;
    bool throwOnUnderflow = false;

protected:
    // Slides the window forward: the read position stays where it is and the area end moves on by
    // at most chunk_ characters. With " \t\n x" and a chunk of 2 the areas are " \t", "\n " and
    // "x". The character is returned without being consumed, as the stream buffer protocol
    // requires.
    int_type underflow() override {
        ++underflows;
        if (throwOnUnderflow) throw std::runtime_error("underflow failure");
        Char* end = text_.data() + text_.size();
        Char* cur = this->gptr();
        if (cur == end) return char_traits<Char>::eof();
        // Takes the smaller of what is left and chunk_; the cast gives both arms a signed type.
        // The chunk must be at least 1: with 0 the area would stay empty although a character is
        // returned.
        Char* e = cur + (static_cast<size_t>(end - cur) < chunk_ ? end - cur : static_cast<long>(chunk_));
        this->setg(cur, cur, e);
        return char_traits<Char>::to_int_type(*cur);
    }
    // No put area is set up in this class, so written characters arrive here and are appended to
    // out. An end-of-file argument carries no character and is not stored.
    int_type overflow(int_type c) override {
        if (c != char_traits<Char>::eof()) out.push_back(char_traits<Char>::to_char_type(c));
        return c;
    }

private:
    // Owns the characters that the get area points into, so it must not be changed or reallocated
    // after construction.
    std::basic_string<Char> text_;
    size_t chunk_;
};

using IS = basic_istream<char>;
using WIS = basic_istream<wchar_t>;

// --- sentry --------------------------------------------------------------

TEST(IstreamSentryTest, SkipsWhiteSpaceOnlyWhenAskedAndReportsEndOfInput) {
    {
        // The run of four white space characters is longer than the area of 2, so skipping has to
        // refill in the middle of the run and still stop at "x".
        ChunkBuf<char> buf(" \t\n x", 2);
        IS is(&buf, ios_base::goodbit);
        EXPECT_TRUE(is.sentry(false));
        EXPECT_EQ(buf.rest(), "x");
    }
    {
        ChunkBuf<char> buf("  x");
        IS is(&buf, ios_base::goodbit);
        EXPECT_TRUE(is.sentry(true));
        EXPECT_EQ(buf.rest(), "  x");
        // There are two separate ways to keep leading blanks: the argument true, checked above,
        // and a cleared skipws flag, which must win even when the argument is false.
        is.unsetf(ios_base::skipws);
        EXPECT_TRUE(is.sentry(false));
        EXPECT_EQ(buf.rest(), "  x");
    }
    {
        ChunkBuf<char> buf("   ", 1);
        IS is(&buf, ios_base::goodbit);
        EXPECT_FALSE(is.sentry(false));
        EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
    }
    {
        ChunkBuf<char> buf("x");
        IS is(&buf, ios_base::goodbit);
        // With eofbit already set, sentry must refuse and add failbit without asking the buffer
        // for anything; the underflow count of 0 below proves it.
        is.setstate(ios_base::eofbit);
        EXPECT_FALSE(is.sentry(true));
        EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
        EXPECT_EQ(buf.underflows, 0);
    }
}

TEST(IstreamSentryTest, FlushesTheTiedStreamAndRaisesByTheMask) {
    ChunkBuf<char> out(std::string{});
    basic_ostream<char> os(&out, ios_base::goodbit);
    ChunkBuf<char> buf(std::string{});
    // The mask holds only failbit. Skipping on empty input sets eofbit and failbit, and the
    // failbit raises. Both bits must be recorded before the exception leaves, since the state is
    // read after it.
    IS is(&buf, ios_base::failbit);
    is.tie(&os);
    os.write("ab", 2);
    EXPECT_THROW(is.sentry(false), ios_base::failure);
    EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
}

TEST(IstreamSentryTest, WideElementEqualToEndOfFileEndsTheInput) {
    std::wstring text = L"  ";
    // With a 32-bit wchar_t this element has the same value as the wide end-of-file marker. The
    // skipping loop cannot tell the two apart, so it stops here and reports the end although "x"
    // still follows.
    text.push_back(static_cast<wchar_t>(0xFFFFFFFF));
    text += L"x";
    ChunkBuf<wchar_t> buf(text);
    WIS is(&buf, ios_base::goodbit);
    EXPECT_FALSE(is.sentry(false));
    EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
}

// --- construction --------------------------------------------------------

TEST(IstreamTest, NullBufferStartsBadOrFailsWithAMask) {
    IS is(nullptr, ios_base::goodbit);
    EXPECT_EQ(is.rdstate(), ios_base::badbit);
    basic_iostream<char> ios(nullptr, ios_base::goodbit);
    EXPECT_EQ(ios.rdstate(), ios_base::badbit);
    // The mask names eofbit and not badbit, yet construction on a null buffer is expected to
    // throw. With an empty mask, as above, the same null buffer only leaves badbit set.
    EXPECT_THROW(basic_iostream<char>(nullptr, ios_base::eofbit), ios_base::failure);
}

TEST(IstreamTest, IostreamSharesOneBufferAndState) {
    ChunkBuf<char> buf("x");
    basic_iostream<char> s(&buf, ios_base::goodbit);
    s.write("hi", 2);
    EXPECT_EQ(buf.out, "hi");
    char c[2];
    // Only one character is available for a request of two, so the read ends with a count of 1 and
    // failbit. The output half looks at the same state, which is why the later write of "z" must
    // not reach the buffer.
    s.read(c, 2);
    EXPECT_EQ(s.gcount(), 1);
    EXPECT_TRUE(s.fail());
    s.write("z", 1);
    EXPECT_EQ(buf.out, "hi");
}

// --- read ----------------------------------------------------------------

TEST(IstreamReadTest, CountsAndReportsShortReads) {
    struct Case {
        const char* input;
        streamsize n;
        streamsize gcount;
        ios_base::iostate state;
    };
    // A short read sets both eofbit and failbit but keeps the characters it got: 4 of 10 for
    // "abcd". A count of 0 leaves the stream good. A count of -1 extracts nothing and reports the
    // same bits as a short read, although input remains.
    const Case cases[] = {
        {"abcd", 10, 4, ios_base::eofbit | ios_base::failbit},
        {"abcdef", 4, 4, ios_base::goodbit},
        {"abc", 0, 0, ios_base::goodbit},
        {"abc", -1, 0, ios_base::eofbit | ios_base::failbit},
    };
    for (const Case& c : cases) {
        // An area of 3 makes the four-character reads cross an area end, so a read that stopped at
        // the first area would be caught with a count of 3.
        ChunkBuf<char> buf(c.input, 3);
        IS is(&buf, ios_base::goodbit);
        char s[16] = {};
        is.read(s, c.n);
        EXPECT_EQ(is.gcount(), c.gcount) << c.input << " " << c.n;
        EXPECT_EQ(is.rdstate(), c.state) << c.input << " " << c.n;
        EXPECT_EQ(std::string(s, static_cast<size_t>(is.gcount())), std::string(c.input).substr(0, is.gcount()));
    }
}

TEST(IstreamReadTest, FailedStreamResetsTheCount) {
    ChunkBuf<char> buf("abcdef");
    IS is(&buf, ios_base::goodbit);
    char s[8];
    is.read(s, 2);
    EXPECT_EQ(is.gcount(), 2);
    // Four characters are still unread, so the count of 0 after the next read can only come from
    // the failed state. A stale 2 would make a caller believe that the array had been filled
    // again.
    is.setstate(ios_base::failbit);
    is.read(s, 2);
    EXPECT_EQ(is.gcount(), 0);
}

// --- failure rule --------------------------------------------------------

TEST(IstreamFailureRuleTest, BufferExceptionsMarkBadAndPassByTheMask) {
    {
        ChunkBuf<char> buf("abc");
        buf.throwOnUnderflow = true;
        // With an empty mask the exception from underflow is swallowed and badbit is the only
        // trace of it, so callers must check the state.
        IS is(&buf, ios_base::goodbit);
        char s[4];
        is.read(s, 3);
        EXPECT_TRUE(is.bad());
    }
    {
        ChunkBuf<char> buf("abc");
        buf.throwOnUnderflow = true;
        // With badbit in the mask the original exception passes through with its own type, not as
        // ios_base::failure. The badbit is set before it leaves.
        IS is(&buf, ios_base::badbit);
        char s[4];
        EXPECT_THROW(is.read(s, 3), std::runtime_error);
        EXPECT_TRUE(is.bad());
    }
}

TEST(IstreamFailureRuleTest, EndOfInputInIgnoreIsCaughtUnderAnEofMask) {
    ChunkBuf<char> buf("ab");
    // Reaching the end sets eofbit, which raises because of this mask. That exception starts
    // inside the failure rule of ignore, which catches it and adds badbit. As badbit is not in the
    // mask, nothing reaches the caller.
    IS is(&buf, ios_base::eofbit);
    is.ignore(5);
    EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::badbit);
}

// --- ignore --------------------------------------------------------------

TEST(IstreamIgnoreTest, Table) {
    struct Case {
        const char* input;
        streamsize n;
        int delim; // -1: none given, -2: ignore() without arguments
        streamsize gcount;
        ios_base::iostate state;
        const char* rest;
    };
    // A consumed delimiter is counted, so "one\ntwo\n" gives 4. Using up the count exactly at the
    // end, as with "x" and 1, leaves the stream good, because no further character is looked at.
    // Running out of input sets eofbit without failbit. The delimiter 0xff must match the
    // character '\xff', which may be negative as a char, so the comparison uses the unsigned
    // value.
    const Case cases[] = {
        {"", -2, 0, 0, ios_base::eofbit, ""},
        {"xy", -2, 0, 1, ios_base::goodbit, "y"},
        {"", 1, -1, 0, ios_base::eofbit, ""},
        {"x", 1, -1, 1, ios_base::goodbit, ""},
        {"abcde", 3, -1, 3, ios_base::goodbit, "de"},
        {"ab", 3, -1, 2, ios_base::eofbit, ""},
        {"one\ntwo\n", LONG_MAX, '\n', 4, ios_base::goodbit, "two\n"},
        {"a:b", 10, ':', 2, ios_base::goodbit, "b"},
        {"abc:d", 2, ':', 2, ios_base::goodbit, "c:d"},
        // The count runs out just before the delimiter: it stays unread.
        {"ab:c", 2, ':', 2, ios_base::goodbit, ":c"},
        {"a:", 1, ':', 1, ios_base::goodbit, ":"},
        {"abc", 10, ':', 3, ios_base::eofbit, ""},
        {"abc", 2, EOF, 2, ios_base::goodbit, "c"},
        {"a\xff" "b", 10, 0xff, 2, ios_base::goodbit, "b"},
        {"abcdefgh", LONG_MAX, -1, 8, ios_base::eofbit, ""},
    };
    // Results must not depend on where an area ends. A chunk of 1 forces a refill for each
    // character, 2 cuts some runs, and 100 holds each input whole.
    for (size_t chunk : {size_t(1), size_t(2), size_t(100)}) {
        for (const Case& c : cases) {
            ChunkBuf<char> buf(c.input, chunk);
            IS is(&buf, ios_base::goodbit);
            // The form without arguments is chosen by n being -2; the delimiter in those rows is
            // not used.
            if (c.n == -2)
                is.ignore();
            else if (c.delim == -1)
                is.ignore(c.n);
            else
                is.ignore(c.n, c.delim);
            EXPECT_EQ(is.gcount(), c.gcount) << c.input << " n=" << c.n << " chunk=" << chunk;
            EXPECT_EQ(is.rdstate(), c.state) << c.input << " n=" << c.n;
            EXPECT_EQ(buf.rest(), c.rest) << c.input << " n=" << c.n;
        }
    }
}

TEST(IstreamIgnoreTest, NonPositiveCountDoesNothing) {
    ChunkBuf<char> buf("abcdef");
    IS is(&buf, ios_base::goodbit);
    is.ignore(2);
    // Zero and negative counts must leave even the count of the previous call in place, so gcount
    // still reports the 2 characters skipped above, with or without a delimiter.
    for (streamsize n : {streamsize(0), streamsize(-1)}) {
        is.ignore(n);
        is.ignore(n, 'x');
        EXPECT_EQ(is.gcount(), 2);
    }
    is.setstate(ios_base::failbit);
    is.ignore(0);
    EXPECT_EQ(is.rdstate(), ios_base::failbit);
}

TEST(IstreamIgnoreTest, WideDelimiterComparesAllBits) {
    std::wstring text = L"a";
    // 0x13A and 0x3A share their low eight bits. A comparison of low bytes would stop after two
    // characters; the right stop is after the third, which leaves "b".
    text.push_back(static_cast<wchar_t>(0x13A));
    text.push_back(static_cast<wchar_t>(0x3A));
    text += L"b";
    ChunkBuf<wchar_t> buf(text);
    WIS is(&buf, ios_base::goodbit);
    is.ignore(10, 0x3A);
    EXPECT_EQ(is.gcount(), 3);
    EXPECT_EQ(buf.rest(), L"b");
}

// --- member getline ------------------------------------------------------

TEST(IstreamGetlineTest, ArrayTable) {
    struct Case {
        const char* input;
        streamsize n;
        const char* stored;
        streamsize gcount;
        ios_base::iostate state;
        const char* rest;
    };
    // The size n includes the terminating null. For "abc\n" with 3, two characters are stored,
    // failbit is set and "c\n" stays unread. For "ab\n" with 3 the array is just as full, but the
    // delimiter comes next, so it is consumed, counted and no failure is reported. End of input
    // adds failbit only when nothing was extracted.
    const Case cases[] = {
        {"ab\n", 4, "ab", 3, ios_base::goodbit, ""},
        {"abc\n", 3, "ab", 2, ios_base::failbit, "c\n"},
        {"ab\n", 3, "ab", 3, ios_base::goodbit, ""},
        {"\n", 10, "", 1, ios_base::goodbit, ""},
        {"", 10, "", 0, ios_base::eofbit | ios_base::failbit, ""},
        {"abc", 10, "abc", 3, ios_base::eofbit, ""},
        {"abcdefgh\nz", 20, "abcdefgh", 9, ios_base::goodbit, "z"},
    };
    for (size_t chunk : {size_t(1), size_t(3), size_t(100)}) {
        for (const Case& c : cases) {
            ChunkBuf<char> buf(c.input, chunk);
            IS is(&buf, ios_base::goodbit);
            char s[32];
            // The fill makes a missing terminator visible: without the null, the string comparison
            // below would run on into the 'Q' characters.
            std::memset(s, 'Q', sizeof s);
            is.getline(s, c.n, '\n');
            EXPECT_STREQ(s, c.stored) << c.input << " chunk=" << chunk;
            EXPECT_EQ(is.gcount(), c.gcount) << c.input << " chunk=" << chunk;
            EXPECT_EQ(is.rdstate(), c.state) << c.input << " chunk=" << chunk;
            EXPECT_EQ(buf.rest(), c.rest) << c.input << " chunk=" << chunk;
        }
    }
}

TEST(IstreamGetlineTest, ZeroSizeStoresNothingButConsumesADelimiter) {
    ChunkBuf<char> buf("\nx");
    IS is(&buf, ios_base::goodbit);
    char s = 'Q';
    // A size of 0 leaves no room even for the terminating null, so the character must stay 'Q'.
    // The delimiter is still taken from the input and counted, and the stream stays good.
    is.getline(&s, 0, '\n');
    EXPECT_EQ(s, 'Q');
    EXPECT_EQ(is.gcount(), 1);
    EXPECT_TRUE(is.good());
}

TEST(IstreamGetlineTest, WideArray) {
    ChunkBuf<wchar_t> buf(L"wide line\nrest", 4);
    WIS is(&buf, ios_base::goodbit);
    wchar_t s[32];
    is.getline(s, 32, L'\n');
    EXPECT_EQ(std::wstring(s), L"wide line");
    // Nine characters and the delimiter make 10. With areas of 4 the delimiter lies in the third
    // area, so the line is put together across two area ends.
    EXPECT_EQ(is.gcount(), 10);
}

// --- getstring -----------------------------------------------------------

TEST(GetstringTest, IntoAnArrayBoundedByWidthAndSize) {
    struct Case {
        const char* input;
        streamsize width;
        streamsize size;
        const char* stored;
        ios_base::iostate state;
        const char* rest;
    };
    // The limit is the smaller of a positive width and the array size, less one for the null:
    // width 8 with size 5 stores 4 characters, width 3 with size 5 stores 2. A limit of 1 leaves
    // no room for a character, so failbit is set and the input stays unread. A width of 0 means no
    // width limit.
    const Case cases[] = {
        {"abcdef", 4, 16, "abc", ios_base::goodbit, "def"},
        {"abcdef", 1, 16, "", ios_base::failbit, "abcdef"},
        {"  word next", 0, 16, "word", ios_base::goodbit, " next"},
        {"word", 0, 16, "word", ios_base::eofbit, ""},
        // The array size bounds the word as well: nothing is written past it.
        {"abcdefghij", 0, 5, "abcd", ios_base::goodbit, "efghij"},
        {"abcdefghij", 8, 5, "abcd", ios_base::goodbit, "efghij"},
        {"abcdefghij", 3, 5, "ab", ios_base::goodbit, "cdefghij"},
        {"abc", 0, 1, "", ios_base::failbit, "abc"},
    };
    for (size_t chunk : {size_t(1), size_t(3), size_t(100)}) {
        for (const Case& c : cases) {
            ChunkBuf<char> buf(c.input, chunk);
            IS is(&buf, ios_base::goodbit);
            is.width(c.width);
            char s[20];
            std::memset(s, 'Q', sizeof s);
            getstring(is, s, c.size);
            EXPECT_STREQ(s, c.stored) << c.input;
            // The array is larger than the largest size in the table, so this element lies just
            // past the permitted range and still holds the fill if the bound was kept.
            EXPECT_EQ(s[c.size], 'Q') << c.input;
            EXPECT_EQ(is.rdstate(), c.state) << c.input;
            EXPECT_EQ(buf.rest(), c.rest) << c.input;
            // The width applies to one extraction only. It must be reset in the failing rows too,
            // or it would cut the next word short.
            EXPECT_EQ(is.width(), 0) << c.input;
        }
    }
}

TEST(GetstringTest, ArrayFormTakesTheArraySize) {
    ChunkBuf<char> buf("overlong");
    IS is(&buf, ios_base::goodbit);
    char s[4];
    // The size 4 is deduced from the array type, so three characters and the null fit and the rest
    // of the word stays in the stream.
    getstring(is, s);
    EXPECT_STREQ(s, "ove");
}

TEST(GetstringTest, IntoAString) {
    {
        ChunkBuf<char> buf("abcdef", 2);
        IS is(&buf, ios_base::goodbit);
        // For a string target the width counts characters alone, so 4 gives "abcd", where the
        // array form with the same width stores only "abc".
        is.width(4);
        basic_string<char> s(alloc());
        getstring(is, s);
        EXPECT_STREQ(s.c_str(), "abcd");
        EXPECT_EQ(is.width(), 0);
        EXPECT_TRUE(is.good());
    }
    {
        ChunkBuf<char> buf(" first second", 3);
        IS is(&buf, ios_base::goodbit);
        basic_string<char> s("old", alloc());
        // The word replaces the old contents and does not append to them. The blank after it stays
        // unread and is skipped by the next call.
        getstring(is, s);
        EXPECT_STREQ(s.c_str(), "first");
        getstring(is, s);
        EXPECT_STREQ(s.c_str(), "second");
        EXPECT_EQ(is.rdstate(), ios_base::eofbit);
    }
    {
        ChunkBuf<char> buf("   ");
        IS is(&buf, ios_base::goodbit);
        basic_string<char> s("old", alloc());
        // Skipping meets the end before a word begins, so the call fails in the sentry and the
        // target keeps its old value.
        getstring(is, s);
        EXPECT_STREQ(s.c_str(), "old");
        EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
    }
}

// --- ubxc::getline -------------------------------------------------------

TEST(GetlineStringTest, LinesUntilTheEnd) {
    for (size_t chunk : {size_t(1), size_t(2), size_t(100)}) {
        ChunkBuf<char> buf("x\ny\n", chunk);
        IS is(&buf, ios_base::goodbit);
        basic_string<char> s(alloc());
        getline(is, s, '\n');
        EXPECT_STREQ(s.c_str(), "x");
        getline(is, s, '\n');
        EXPECT_STREQ(s.c_str(), "y");
        // The last newline has been consumed, but nothing has yet tried to read beyond it, so the
        // end is still unnoticed here. Only the next call finds it, empties the string and sets
        // failbit, which ends a read loop without an extra blank line.
        EXPECT_TRUE(is.good());
        getline(is, s, '\n');
        EXPECT_STREQ(s.c_str(), "");
        EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
    }
    // A last line without a delimiter still counts as a line: its text is delivered and eofbit is
    // set alone, without failbit.
    ChunkBuf<char> buf("x");
    IS is(&buf, ios_base::goodbit);
    basic_string<char> s(alloc());
    getline(is, s, '\n');
    EXPECT_STREQ(s.c_str(), "x");
    EXPECT_EQ(is.rdstate(), ios_base::eofbit);
}

TEST(GetlineStringTest, LongLineAndSharedStorage) {
    std::string longLine(5000, 'k');
    // 5001 characters in areas of 700 need eight refills, so the string has to grow while the line
    // is still being collected.
    ChunkBuf<char> buf(longLine + "\n", 700);
    IS is(&buf, ios_base::goodbit);
    basic_string<char> original(std::string(100, 'o').c_str(), alloc());
    // The long line is written into a copy of original. Whatever storage the two strings share,
    // original must keep its 100 characters.
    basic_string<char> s(original);
    getline(is, s, '\n');
    EXPECT_EQ(std::string(s.c_str()), longLine);
    EXPECT_EQ(std::string(original.c_str()), std::string(100, 'o'));
}

TEST(GetlineStringTest, WideDelimiterComparesAllBits) {
    std::wstring text = L"a";
    // 0x10A and the delimiter 0x20A have the same low byte, so a narrowed comparison would end the
    // line after "a". This element must be stored as ordinary text.
    text.push_back(static_cast<wchar_t>(0x10A));
    text += L"b";
    text.push_back(static_cast<wchar_t>(0x20A));
    text += L"c";
    ChunkBuf<wchar_t> buf(text, 100);
    WIS is(&buf, ios_base::goodbit);
    basic_string<wchar_t> s(alloc());
    getline(is, s, static_cast<wchar_t>(0x20A));
    std::wstring expected = L"a";
    expected.push_back(static_cast<wchar_t>(0x10A));
    expected += L"b";
    EXPECT_EQ(std::wstring(s.c_str()), expected);
    EXPECT_EQ(buf.rest(), L"c");
}

// --- istreambuf_iterator -------------------------------------------------

TEST(IstreambufIteratorTest, HeldCharacterSurvivesAdvanceOfACopy) {
    ChunkBuf<char> buf("ab");
    IS is(&buf, ios_base::goodbit);
    istreambuf_iterator<char> a(is);
    istreambuf_iterator<char> b(is);
    // Reading through a before b moves makes a hold 'a'. Both iterators work on one buffer, so
    // after b advances, a can give 'a' again only from its held value.
    EXPECT_EQ(*a, 'a');
    ++b;
    EXPECT_EQ(*a, 'a');
    EXPECT_EQ(*b, 'b');
    ++b;
    EXPECT_TRUE(b == istreambuf_iterator<char>());
}

TEST(IstreambufIteratorTest, PostfixIncrementReturnsTheConsumedCharacter) {
    ChunkBuf<char> buf("xy", 1);
    IS is(&buf, ios_base::goodbit);
    istreambuf_iterator<char> it(is);
    const istreambuf_iterator<char> before = it++;
    EXPECT_EQ(*before, 'x') << "the copy holds the consumed character";
    EXPECT_EQ(*it, 'y');
    // Looking at 'y' through the iterator does not consume it; only an increment moves the buffer
    // on.
    EXPECT_EQ(buf.rest(), "y");
    const istreambuf_iterator<char> second = it++;
    EXPECT_EQ(*second, 'y');
    EXPECT_TRUE(it == istreambuf_iterator<char>());
    // At the end the copy is an end-of-stream iterator as well.
    const istreambuf_iterator<char> atEnd = it++;
    EXPECT_TRUE(atEnd == istreambuf_iterator<char>());
    // Copying a non-const iterator copies it; it does not read a stream.
    istreambuf_iterator<char> copy(it);
    EXPECT_TRUE(copy == it);
}

TEST(IstreambufIteratorTest, EndOfStream) {
    ChunkBuf<char> empty(std::string{});
    istreambuf_iterator<char> it(&empty);
    EXPECT_TRUE(istreambuf_iterator<char>().equal(it));
    std::wstring text;
    // The buffer does contain one element, but its value equals the wide end-of-file marker, so
    // the iterator compares equal to the end iterator.
    text.push_back(static_cast<wchar_t>(0xFFFFFFFF));
    ChunkBuf<wchar_t> wbuf(text);
    istreambuf_iterator<wchar_t> w(&wbuf);
    EXPECT_FALSE(w != istreambuf_iterator<wchar_t>());
}

} // namespace
} // namespace ubxc

namespace ubxc {
namespace {

// --- numeric extraction against the standard library ---------------------

struct StdOutcome {
    bool fail;
    bool eof;
    std::string rest;
};

// Produces the reference result: it runs the same extraction on a standard stream and records the
// flags, the value in v and the unread text.
template <class T>
StdOutcome standardExtract(const std::string& input, std::ios_base::fmtflags base, bool skipws, T& v) {
    keldor::test::ClassicIStringStream ss(input);
    ss.setf(base, std::ios_base::basefield);
    if (!skipws) ss.unsetf(std::ios_base::skipws);
    ss >> v;
    // The flags must be saved before clear wipes them, and clear must come before getline, which
    // reads nothing from a failed stream. The null delimiter takes all that is left, newlines
    // included, as long as the inputs contain no null character.
    StdOutcome o{ss.fail(), ss.eof(), {}};
    ss.clear();
    std::getline(ss, o.rest, '\0');
    return o;
}

// Translates by name, so the two libraries need not use the same bit values. No base at all maps
// to 0, where the prefix decides: 0x1F is read as 31 and 017 as 15.
impl::IosFmtflags ourBase(std::ios_base::fmtflags base) {
    if (base == std::ios_base::hex) return ios_base::hex;
    if (base == std::ios_base::oct) return ios_base::oct;
    if (base == std::ios_base::dec) return ios_base::dec;
    return static_cast<impl::IosFmtflags>(0);
}

// Pairs around the int and 64-bit unsigned limits sit next to incomplete numbers such as "0x",
// "1e+" and "-". Values too large for a double are left out, because there the two libraries are
// expected to differ; they have their own test below.
const char* const numericInputs[] = {
    "0", "42", "  42", "\t\n7 rest", "-17", "+5", "2147483647", "2147483648", "-2147483648", "-2147483649",
    "99999999999", "18446744073709551615", "18446744073709551616", "-1", "0x1F", "1f", "017", "089", "x",
    "", "   ", "12abc", "3.25", "-0.5e3", "1e-400", ".5", "5.", "-", "+", "0x", "inf", "nan", "1e", "1e+",
    "123456789012345678901234567890", "4.9e-324", "1.7976931348623157e308", "0.1", "00000000000000000000000001",
};

const std::ios_base::fmtflags numericBases[] = {std::ios_base::dec, std::ios_base::hex, std::ios_base::oct,
                                                std::ios_base::fmtflags(0)};

template <class T>
void compareExtraction(const std::string& input, std::ios_base::fmtflags base, bool skipws) {
    T expected{};
    const StdOutcome o = standardExtract(input, base, skipws, expected);
    ChunkBuf<char> buf(input, 3);
    IS is(&buf, ios_base::goodbit);
    is.setf(ourBase(base), ios_base::basefield);
    if (!skipws) is.unsetf(ios_base::skipws);
    T got{};
    is >> got;
    const std::string what = "input '" + input + "' base " + std::to_string(static_cast<int>(base)) +
                             (skipws ? "" : " noskipws");
    EXPECT_EQ(is.fail(), o.fail) << what;
    EXPECT_EQ(is.eof(), o.eof) << what;
    EXPECT_FALSE(is.bad()) << what;
    // Comparing the unread text checks how far the parser went, not just its value: "\t\n7 rest"
    // must leave " rest".
    EXPECT_EQ(buf.rest(), o.rest) << what;
    if (!o.fail) {
        if constexpr (std::is_floating_point_v<T>) {
            // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << what << " " << got << " vs " << expected;
        } else {
            EXPECT_EQ(got, expected) << what;
        }
    }
}

TEST(IstreamExtractTest, UnsignedLongAndDoubleAgreeWithTheStandardLibrary) {
    for (const char* in : numericInputs) {
        for (std::ios_base::fmtflags base : numericBases) {
            for (bool skipws : {true, false}) {
                compareExtraction<unsigned long>(in, base, skipws);
                compareExtraction<double>(in, base, skipws);
            }
        }
    }
}

// The int extractor reads a long and narrows it itself. Unlike the standard
// library, a value outside the int range leaves the target unchanged.
TEST(IstreamExtractTest, IntAgreesExceptThatOutOfRangeKeepsTheTarget) {
    for (const char* in : numericInputs) {
        for (std::ios_base::fmtflags base : numericBases) {
            int expected = 0;
            const StdOutcome o = standardExtract(in, base, true, expected);
            ChunkBuf<char> buf(in, 2);
            IS is(&buf, ios_base::goodbit);
            is.setf(ourBase(base), ios_base::basefield);
            // A start value that no input yields makes an untouched target recognisable.
            int got = 12345;
            is >> got;
            const std::string what = std::string("input '") + in + "' base " + std::to_string(int(base));
            EXPECT_EQ(is.fail(), o.fail) << what;
            EXPECT_EQ(is.eof(), o.eof) << what;
            EXPECT_EQ(buf.rest(), o.rest) << what;
            // After a failure the standard value tells the two causes apart: it is INT_MAX or
            // INT_MIN when the number was out of range, and 0 when there was no number. Decimal
            // "2147483648" gives INT_MAX there, while got must still be 12345. The target is not
            // checked when no number was found.
            if (!o.fail) {
                EXPECT_EQ(got, expected) << what;
            } else if (expected == INT_MAX || expected == INT_MIN) {
                EXPECT_EQ(got, 12345) << what;
            }
        }
    }
}

// The number-parsing facet turns a value beyond the double range into an
// infinity without an error, where the standard library reports failbit.
TEST(IstreamExtractTest, DoubleBeyondTheRangeIsAnInfinity) {
    ChunkBuf<char> buf("1e400 -1e400");
    IS is(&buf, ios_base::goodbit);
    double a = 0, b = 0;
    is >> a >> b;
    EXPECT_EQ(a, HUGE_VAL);
    EXPECT_EQ(b, -HUGE_VAL);
    EXPECT_FALSE(is.fail());
}

TEST(IstreamExtractTest, FailureMaskDecidesWhatReachesTheCaller) {
    {
        // Not a number: the failure raised inside the rule is caught.
        ChunkBuf<char> buf("x");
        // Only failbit is in the mask, so the badbit added when the failure is caught raises
        // nothing further. The caller sees no exception, but both bits are set.
        IS is(&buf, ios_base::failbit);
        int n = 1;
        EXPECT_NO_THROW(is >> n);
        EXPECT_EQ(is.rdstate(), ios_base::failbit | ios_base::badbit);
        EXPECT_EQ(n, 1);
    }
    {
        ChunkBuf<char> buf("x");
        // The same input with badbit in the mask as well: now the caught failure is passed on to
        // the caller.
        IS is(&buf, ios_base::failbit | ios_base::badbit);
        int n = 1;
        EXPECT_THROW(is >> n, ios_base::failure);
    }
    {
        // End of input in the sentry raises outside the rule: no badbit.
        ChunkBuf<char> buf("");
        IS is(&buf, ios_base::failbit);
        int n = 1;
        EXPECT_THROW(is >> n, ios_base::failure);
        EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
    }
    {
        // Out of the int range: raised after the rule, so it always propagates.
        ChunkBuf<char> buf("99999999999");
        IS is(&buf, ios_base::failbit);
        int n = 1;
        EXPECT_THROW(is >> n, ios_base::failure);
        // The digits run to the end of the input, so eofbit is masked out. What matters is that
        // badbit is absent, which shows that the failure did not pass through the rule.
        EXPECT_EQ(is.rdstate() & ~ios_base::eofbit, ios_base::failbit);
        EXPECT_EQ(n, 1);
    }
}

TEST(IstreamExtractTest, SeveralValuesAndWideStreams) {
    ChunkBuf<char> buf(" 12 0x1f 2.5 ", 1);
    IS is(&buf, ios_base::goodbit);
    int a = 0;
    unsigned long b = 0;
    double c = 0;
    is >> a;
    // Clearing the base lets the 0x prefix choose hexadecimal, so the next field is read as 31.
    // The double after it ignores this setting.
    is.setf(static_cast<impl::IosFmtflags>(0), ios_base::basefield);
    is >> b >> c;
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 31u);
    EXPECT_EQ(c, 2.5);
    // The blank after 2.5 ends the number before the end of input is met, so not even eofbit is
    // set. The wide input below has no such blank and ends with eofbit.
    EXPECT_TRUE(is.good());
    ChunkBuf<wchar_t> wbuf(L"  -40 7.75", 2);
    WIS wis(&wbuf, ios_base::goodbit);
    int wa = 0;
    double wc = 0;
    wis >> wa >> wc;
    EXPECT_EQ(wa, -40);
    EXPECT_EQ(wc, 7.75);
    EXPECT_TRUE(wis.eof());
    EXPECT_FALSE(wis.fail());
}

} // namespace
} // namespace ubxc

namespace ubxc {
namespace {

// --- missing facets and targets that cannot grow --------------------------

TEST(IstreamFacetTest, MissingFacetsAreReportedByTheirRule) {
    {
        // Skipping needs the classification facet; its absence escapes sentry.
        ChunkBuf<char> buf(" 1");
        IS is(&buf, ios_base::goodbit);
        // The mask is empty, yet null_pointer reaches the caller, because the sentry runs before
        // the failure rule and nothing there turns the exception into badbit.
        is.ctype_ = nullptr;
        int n = 0;
        EXPECT_THROW(is >> n, null_pointer);
    }
    {
        // The number-parsing facet is asked for inside the failure rule.
        ChunkBuf<char> buf("1");
        IS is(&buf, ios_base::goodbit);
        is.num_get_ = nullptr;
        int n = 7;
        EXPECT_NO_THROW(is >> n);
        EXPECT_TRUE(is.bad());
        EXPECT_EQ(n, 7);
    }
    {
        ChunkBuf<char> buf("1");
        // With badbit in the mask the rule passes on the original null_pointer instead of
        // replacing it with ios_base::failure.
        IS is(&buf, ios_base::badbit);
        is.num_get_ = nullptr;
        double x = 0;
        EXPECT_THROW(is >> x, null_pointer);
    }
}

TEST(IstreamStringTargetTest, NonOwningStringMarksTheStreamBad) {
    for (bool word : {true, false}) {
        ChunkBuf<char> buf("text\n");
        IS is(&buf, ios_base::goodbit);
        // The string refers to text it does not own, so storing into it fails. The stream reports
        // this as badbit, and as failbit because no character was stored, and the text must stay
        // "fixed".
        basic_string<char> view(impl::string_view_tag{}, "fixed");
        if (word)
            getstring(is, view);
        else
            getline(is, view, '\n');
        EXPECT_EQ(is.rdstate(), ios_base::badbit | ios_base::failbit) << word;
        EXPECT_STREQ(view.c_str(), "fixed");
    }
    ChunkBuf<char> buf("text\n");
    IS is(&buf, ios_base::badbit);
    basic_string<char> view(impl::string_view_tag{}, "fixed");
    // With badbit in the mask the string's own rvalue_error comes through, which shows what caused
    // the badbit in the loop above.
    EXPECT_THROW(getline(is, view, '\n'), rvalue_error);
}

} // namespace
} // namespace ubxc
