// The character-array buffer, ostrstream and the message-argument stream.
#include "ubx/strstream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/FaultAllocator.hpp"

namespace ubxc {
namespace {

// Republishes the constructors and the virtual functions of the buffer, so that the tests can call
// them directly and see their return values.
class Buf : public strstreambuf {
public:
    using strstreambuf::strstreambuf;
    using strstreambuf::overflow;
    using strstreambuf::pbackfail;
    using strstreambuf::underflow;
};

// Turns a stream position into a plain number that the expectations can compare and print.
streamoff off(fpos<mbstate_t> p) { return static_cast<streamoff>(p); }

TEST(StrstreamTest, DynamicBufferStartsInlineAndDoubles) {
    keldor::test::FaultAllocator fa;
    ostrstream os(fa);
    EXPECT_EQ(os.pcount(), 0);
    // Exactly 16 characters fill the inline buffer, so no block is needed yet.
    os << "0123456789abcdef";
    EXPECT_EQ(fa.allocations(), 0u);
    // The 17th character forces the first block, of 2 * 16 = 32 bytes.
    os << "g";
    EXPECT_EQ(fa.allocations(), 1u);
    EXPECT_EQ(fa.liveBytes(), 32u);
    // 17 + 15 = 32 characters fill that block, and the 33rd doubles it to 64. Had the first block
    // been kept, 96 bytes would be live.
    os << std::string(15, 'h').c_str() << "i";
    EXPECT_EQ(fa.allocations(), 2u);
    EXPECT_EQ(fa.liveBytes(), 64u) << "the block of 32 went back";
    EXPECT_EQ(os.pcount(), 33);
    basic_string<char> s(fa);
    os.c_str(s);
    std::string expected("0123456789abcdefg");
    expected.append(15, 'h').push_back('i');
    EXPECT_EQ(std::string(s.c_str()), expected);
    EXPECT_EQ(std::string(os.str(fa).c_str()), s.c_str());
}

TEST(StrstreamTest, AllBlocksGoBackAtDestruction) {
    keldor::test::FaultAllocator fa;
    {
        // The inner scope destroys the stream before the blocks are counted. 100 characters take
        // it through blocks of 32, 64 and 128.
        ostrstream os(fa);
        os << std::string(100, 'x').c_str();
    }
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

TEST(StrstreamTest, CallersArrayNeverGrows) {
    char array[8];
    // Only 4 of the 8 characters are offered, so a write past the given size would still land
    // inside the array.
    ostrstream os(array, 4, ios_base::goodbit, ios_base::out);
    os << "abcdef";
    EXPECT_TRUE(os.bad());
    EXPECT_EQ(os.pcount(), 4);
    // The array holds no terminator, hence the explicit length.
    EXPECT_EQ(std::string(array, 4), "abcd");
}

// A size of 0 or less gives an empty area instead of one that might reach
// beyond the caller's array.
TEST(StrstreamTest, NonPositiveArraySizeGivesAnEmptyArea) {
    for (int n : {0, -1}) {
        char array[4] = {'a', 'b', 'c', 'd'};  // not terminated
        ostrstream os(array, n, ios_base::goodbit, ios_base::out);
        os << "x";
        EXPECT_TRUE(os.bad());
        EXPECT_EQ(os.pcount(), 0);
        // An unchanged first character shows that the failed write did not reach the array.
        EXPECT_EQ(array[0], 'a');
    }
    // A null array gives an empty area even when the size is positive.
    ostrstream none(nullptr, 10, ios_base::goodbit, ios_base::out);
    none << "x";
    EXPECT_TRUE(none.bad());
    EXPECT_EQ(none.pcount(), 0);
}

TEST(StrstreamTest, ReadingCatchesUpWithWriting) {
    Buf b(allocator::internal_global_allocator());
    // -1 is end-of-file: the call succeeds with 0 and stores nothing, so the text below starts at
    // offset 0.
    EXPECT_EQ(b.overflow(-1), 0);
    b.sputn("xyz", 3);
    // The get area is still empty here; this call extends it over the three characters written.
    EXPECT_EQ(b.underflow(), 'x');
    EXPECT_EQ(b.sbumpc(), 'x');
    // 'q' differs from the 'x' just read, so it overwrites it in the buffer, and the next read
    // returns it.
    EXPECT_EQ(b.pbackfail('q'), 'q');
    EXPECT_EQ(b.sbumpc(), 'q');
    // Steps back over 'q' to the start, which leaves the next call nothing to step back over.
    EXPECT_EQ(b.pbackfail(-1), 0);
    EXPECT_EQ(b.pbackfail(-1), -1) << "at the start of the get area";
}

TEST(StrstreamTest, Positioning) {
    Buf b(allocator::internal_global_allocator());
    b.sputn("hello", 5);
    EXPECT_EQ(off(b.pubseekoff(2, ios_base::beg, ios_base::out)), 0);
    EXPECT_EQ(off(b.pubseekoff(0, ios_base::cur, ios_base::out)), 2);
    // Offsets run from 0 to the 16 characters of the inline buffer, so -1 and 17 are both refused.
    // The write position stays at 2, as pcount() confirms.
    EXPECT_EQ(off(b.pubseekoff(-1, ios_base::beg, ios_base::out)), -1);
    EXPECT_EQ(off(b.pubseekoff(17, ios_base::beg, ios_base::out)), -1);
    EXPECT_EQ(b.pcount(), 2);
    // Replaces the character at offset 2 and moves the write position to 3; the rest of "hello"
    // stays in the buffer.
    b.sputc('L');
    // From the current position, asking for both areas moves only reading: from 0 to 1, where the
    // 'e' is.
    EXPECT_EQ(off(b.pubseekoff(1, ios_base::cur, ios_base::in | ios_base::out)), 0);
    EXPECT_EQ(b.sgetc(), 'e');
    EXPECT_EQ(b.pcount(), 3) << "only the read position moved";
    EXPECT_EQ(off(b.pubseekpos(streampos(0), ios_base::in)), 0);
    EXPECT_EQ(b.sgetc(), 'h');
    char c;
    // The offered array is ignored and the buffer returns itself.
    EXPECT_EQ(b.pubsetbuf(&c, 1), &b);
    EXPECT_EQ(b.pubsync(), 0);
}

TEST(MsgargStreamTest, AttachesTheTextWrittenSoFar) {
    struct Case {
        const char* what;
        int size;  // 0: growing buffer
        const char* text;
        // Given explicitly because one text contains a NUL, where strlen() would stop too early.
        size_t textLength;
        const char* attached;
    };
    const Case cases[] = {
        {"growing", 0, "some value", 10, "some value"},
        {"array cut", 16, "01234567890123456789", 20, "0123456789012345"},
        {"NUL ends the text", 0, "ab\0cd", 5, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than the 16 used below, so the cut at 16 comes from the size passed and not from
        // the array.
        char array[32];
        exception e(__FILE__, __LINE__, 1, "value $V$", nullptr);
        auto attach = [&](msgarg_stream& s) {
            // In the cut case this write fails halfway; the stream is attached all the same, with
            // the characters that fitted.
            s.write(c.text, static_cast<streamsize>(c.textLength));
            e << s;
        };
        if (c.size) {
            msgarg_stream s("V", array, c.size);
            attach(s);
        } else {
            msgarg_stream s("V");
            attach(s);
        }
        ASSERT_NE(e.get_msgarg_by_name("V"), nullptr);
        EXPECT_STREQ(e.get_msgarg_by_name("V"), c.attached);
    }
}

TEST(MsgargStreamTest, NullArrayAttachesTheEmptyText) {
    exception e(__FILE__, __LINE__, 1, "value $V$", nullptr);
    // The size of 8 is ignored for a null array, so the argument is attached, but with an empty
    // text.
    msgarg_stream s("V", nullptr, 8);
    s << "x";
    EXPECT_TRUE(s.bad());
    e << s;
    ASSERT_NE(e.get_msgarg_by_name("V"), nullptr);
    EXPECT_STREQ(e.get_msgarg_by_name("V"), "");
}

} // namespace
} // namespace ubxc
