// The string stream buffer: growth, the text in place, hand-over into a
// string, reading back, positioning and the caller's array.
#include "ubx/sstream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "ubx/base/new.hpp"

namespace ubxc {
namespace {

// Reaches the protected members of the buffer.
class Buf : public basic_stringbuf<char> {
public:
    using basic_stringbuf::basic_stringbuf;
    using basic_stringbuf::overflow;
    using basic_stringbuf::pbackfail;
    using basic_stringbuf::seekoff;
    using basic_stringbuf::seekpos;
    using basic_stringbuf::setbuf;
    using basic_stringbuf::showmanyc;
    using basic_stringbuf::underflow;
    // The size of string_ is the length at the last growth, not the length of the text: characters
    // put straight into the area leave it unchanged until the text is asked for.
    const basic_string<char>& own() const { return string_; }
    // Null until an area has been set, which lets a test tell a refused setbuf() from an accepted
    // one.
    char* putBase() const { return pbase(); }
};

using keldor::test::alloc;

// Turns a position into a plain number, so a refused seek compares as -1.
streamoff off(fpos<mbstate_t> p) { return static_cast<streamoff>(p); }

// The first character finds no put area, so overflow() sizes the string. Twice the inline capacity
// of 39 is 78, which is below the minimum, so 512 is taken.
TEST(StringStreamTest, GrowsTo512ThenDoubles) {
    keldor::test::FaultAllocator fa;
    Buf b(ios_base::out, fa);
    ostream os(&b, ios_base::goodbit);
    EXPECT_STREQ(b.c_str(), "");
    os << "x";
    EXPECT_EQ(b.own().capacity(), 512u);
    EXPECT_EQ(b.own().size(), 1u);
    const size_t blocks = fa.allocations();
    // 1 + 511 characters fill the 512 exactly, so overflow() is not reached. The std::string takes
    // its memory elsewhere and does not disturb the count of fa.
    os << std::string(511, 'y').c_str();
    EXPECT_EQ(fa.allocations(), blocks) << "the put area spans the whole capacity";
    // Character 513 doubles the capacity to 1024. overflow() appends the whole old area of 512 and
    // then this character, which gives the size 513.
    os << "z";
    EXPECT_EQ(b.own().capacity(), 1024u);
    EXPECT_EQ(b.own().size(), 513u);
    std::string expected(1, 'x');
    expected.append(511, 'y').push_back('z');
    EXPECT_EQ(std::string(b.c_str()), expected);
    EXPECT_EQ(b.size(), 513u);
}

TEST(StringStreamTest, OutputStringStreamGivesItsText) {
    keldor::test::FaultAllocator fa;
    {
        // The inner block destroys the stream and the strings it returned before the live blocks
        // of fa are counted.
        basic_ostringstream<char> os(fa);
        EXPECT_STREQ(os.c_str(), "");
        os << "text " << 'x';
        EXPECT_STREQ(os.c_str(), "text x");
        EXPECT_STREQ(os.str().c_str(), "text x");
        // str() without an argument builds its result with the stream's allocator; the next line
        // passes another one, which then wins.
        EXPECT_EQ(&os.str().get_allocator(), &fa);
        EXPECT_EQ(&os.str(alloc()).get_allocator(), &alloc());
    }
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

TEST(StringStreamTest, HandOverIntoAnEmptyStringAndFormatAgain) {
    basic_ostringstream<char> os(alloc());
    os << "hello";
    basic_string<char> s(alloc());
    os.rdbuf()->swap(s);
    EXPECT_STREQ(s.c_str(), "hello");
    EXPECT_EQ(s.capacity(), 39u) << "a short text comes back inline";
    EXPECT_STREQ(os.c_str(), "");
    // swap() has armed the areas over the received empty string with the put position at 0, so the
    // second text starts afresh and holds nothing of "hello".
    os << "abc";
    basic_string<char> t(alloc());
    os.rdbuf()->swap(t);
    EXPECT_STREQ(t.c_str(), "abc");
}

// The buffer never writes through storage that the received string shares
// with other strings.
TEST(StringStreamTest, HandOverOfSharedTextWritesIntoAPrivateCopy) {
    // 100 characters exceed the inline capacity of 39; an inline text would be copied and there
    // would be no sharing to test.
    const std::string long_text(100, 'q');
    basic_string<char> original(long_text.c_str(), alloc());
    basic_string<char> shared(original);
    ASSERT_EQ(shared.data(), original.data()) << "the copy shares the storage";
    basic_ostringstream<char> os(alloc());
    os.rdbuf()->swap(shared);
    // Without app or ate the put position after the hand-over is 0, so three characters are
    // replaced and the other 97 stay part of the text.
    os << "XYZ";
    std::string expected = long_text;
    expected.replace(0, 3, "XYZ");
    EXPECT_EQ(std::string(os.c_str()), expected);
    EXPECT_EQ(std::string(original.c_str()), long_text);
    EXPECT_STREQ(shared.c_str(), "");
}

// A hand-over that fails on the way (a copy of the received text, or of
// this buffer's text for a string of another allocator, that cannot be
// allocated) leaves no area over storage that the buffer gave up: its own
// text went to the inline storage or to s, so later output (written from
// the start) must land in storage of the buffer's own. Every allocation
// fails in turn.
TEST(StringStreamTest, FailedHandOverLeavesNoAreaOverStorageGivenUp) {
    const std::string received(100, 'q');
    // Kind 0 hands over a string that shares its storage with original, kind 1 gives s a text
    // assigned separately, and kind 2 takes original from another allocator than the buffer's.
    for (int kind = 0; kind < 3; ++kind) {
        keldor::test::FaultAllocator fa;
        keldor::test::FaultAllocator other;
        // Counts the failures caught around swap() itself. Without the check after the sweep the
        // test could pass although no hand-over ever failed.
        int failures = 0;
        keldor::test::sweepAllocationFailures(fa, [&] {
            Buf b(ios_base::in | ios_base::out, fa);
            b.sputn("hello", 5);
            basic_string<char> original(received.c_str(), kind == 2 ? other : fa);
            basic_string<char> s(original);  // shared with original
            if (kind == 1) s.assign(received.c_str());
            try {
                b.swap(s);
            } catch (const ubxc::bad_alloc& e) {
                ++failures;
                e.unregister_on_thread();
            }
            // After a failure the areas are null, so this output grows a new string holding just
            // "abc". After a success it overwrites the start of the received text. Both begin with
            // "abc", which is why just three characters are compared.
            b.sputn("abc", 3);
            const std::string text(b.c_str());
            EXPECT_EQ(text.substr(0, 3), "abc") << "kind " << kind;
            EXPECT_EQ(std::string(original.c_str()), received) << "kind " << kind;
        });
        EXPECT_GT(failures, 0) << "kind " << kind;
    }
}

TEST(StringStreamTest, TextInstalledFromAString) {
    basic_string<char> abc("abc", alloc());
    Buf b(abc, ios_base::in | ios_base::out, alloc());
    // An installed text is overwritten from its start: 'X' replaces 'a' and "bc" stays readable
    // behind it.
    EXPECT_EQ(b.sputc('X'), 'X');
    EXPECT_STREQ(b.c_str(), "Xbc");
    std::string read;
    for (int c = b.sbumpc(); c != -1; c = b.sbumpc()) read.push_back(static_cast<char>(c));
    EXPECT_EQ(read, "Xbc");

    // With app the put position starts at the size of the installed text, here 3, so "de" follows
    // "abc".
    Buf app(abc, ios_base::out | ios_base::app, alloc());
    app.sputn("de", 2);
    EXPECT_STREQ(app.c_str(), "abcde");
}

TEST(StringStreamTest, OverwritingALongTextThenGrowingFromItsCapacity) {
    const std::string text(300, 't');
    basic_string<char> s(text.c_str(), alloc());
    keldor::test::FaultAllocator fa;
    // The installed copy has a capacity of exactly 300, so the 300 characters written below fit
    // without an allocation.
    Buf b(s, ios_base::in | ios_base::out, fa);
    const size_t blocks = fa.allocations();
    EXPECT_EQ(b.sputn(std::string(300, 'u').c_str(), 300), 300);
    EXPECT_EQ(fa.allocations(), blocks);
    // Character 301 grows the buffer from its own capacity: 2 * 300 = 600, already above the
    // minimum of 512.
    b.sputc('v');
    EXPECT_EQ(b.own().capacity(), 600u);
}

TEST(StringStreamTest, GrowthFailureLeavesTheBufferAsItWas) {
    keldor::test::FaultAllocator fa;
    basic_ostringstream<char> os(fa);
    // Fills the first capacity to its last character, so that the next one has to allocate.
    os << std::string(512, 'a').c_str();
    fa.failAt(1);
    // The reserve() on the new string throws before string_ and the areas are touched. The stream
    // catches this and sets badbit, as its exception mask is empty.
    os << "b";
    EXPECT_TRUE(os.bad());
    fa.failAt(0);
    EXPECT_EQ(std::string(os.c_str()), std::string(512, 'a'));
}

TEST(StringStreamTest, PositioningTheWriteSide) {
    Buf b(ios_base::out, alloc());
    // No area exists yet. Offset 0 is still accepted on a null start, while any other offset is
    // refused.
    EXPECT_EQ(off(b.seekoff(0, ios_base::beg, ios_base::out)), 0);
    EXPECT_EQ(off(b.seekoff(3, ios_base::beg, ios_base::out)), -1);
    EXPECT_EQ(off(b.seekpos(streampos(0), ios_base::out)), 0);
    b.sputn("hello", 5);
    // Seeking back first records the end of the text at 5, so writing 'J' at 0 does not cut the
    // text to one character.
    EXPECT_EQ(off(b.seekoff(0, ios_base::beg, ios_base::out)), 0);
    b.sputc('J');
    EXPECT_STREQ(b.c_str(), "Jello");
    EXPECT_EQ(off(b.seekoff(0, ios_base::end, ios_base::out)), 5);
    // The end of the text is the limit: 5 is a valid position, 6 is not, whatever the capacity.
    EXPECT_EQ(off(b.seekoff(6, ios_base::beg, ios_base::out)), -1);
    EXPECT_EQ(b.underflow(), -1);
    EXPECT_EQ(b.showmanyc(), -1);
}

TEST(StringStreamTest, PositioningTheReadSide) {
    basic_string<char> abc("abc", alloc());
    Buf b(abc, ios_base::in | ios_base::out, alloc());
    // Moving relative to the current position is refused when both sides are asked for, since the
    // two may stand at different places.
    EXPECT_EQ(off(b.seekoff(0, ios_base::cur, ios_base::in | ios_base::out)), -1);
    // Counted from the end: 3 - 1 = 2, the index of 'c'. An offset of +1 would give 4, past the
    // limit of 3.
    EXPECT_EQ(off(b.seekoff(-1, ios_base::end, ios_base::in)), 2);
    EXPECT_EQ(b.sgetc(), 'c');
    EXPECT_EQ(off(b.seekoff(1, ios_base::end, ios_base::in)), -1);
    EXPECT_EQ(off(b.seekoff(0, ios_base::beg, ios_base::in | ios_base::out)), 0);
    EXPECT_EQ(b.sgetc(), 'a');
    EXPECT_EQ(b.showmanyc(), 3);
    // Moves both sides to 2, so the 'Z' written there replaces 'c' and is the next character read.
    EXPECT_EQ(off(b.seekpos(streampos(2), ios_base::in | ios_base::out)), 2);
    b.sputc('Z');
    EXPECT_STREQ(b.c_str(), "abZ");
    EXPECT_EQ(b.sgetc(), 'Z');
}

TEST(StringStreamTest, PutBack) {
    basic_string<char> abc("abc", alloc());
    Buf b(abc, ios_base::in | ios_base::out, alloc());
    EXPECT_EQ(b.pbackfail(-1), -1) << "nothing before the start";
    b.sbumpc();
    // 'x' differs from the 'a' just read, so it is stored over it, which needs a buffer open for
    // output.
    EXPECT_EQ(b.pbackfail('x'), 'x');
    EXPECT_STREQ(b.c_str(), "xbc");
    b.sbumpc();
    // The end-of-file code means "step back and change nothing"; success is reported as 0, as -1
    // would mean failure.
    EXPECT_EQ(b.pbackfail(-1), 0);
    EXPECT_EQ(b.sgetc(), 'x');

    Buf in(abc, ios_base::in, alloc());
    in.sbumpc();
    // A read-only buffer refuses to store a different character but may step back over the same
    // one.
    EXPECT_EQ(in.pbackfail('y'), -1);
    EXPECT_EQ(in.pbackfail('a'), 'a');
    EXPECT_EQ(b.overflow(-1), 0);
}

// The last character of a caller's array is kept for the terminator.
TEST(StringStreamTest, CallersArrayStopsBeforeItsLastCharacter) {
    // setbuf() with 5 leaves an area of 4 characters and array[4] for the terminator, so four of
    // the six characters are taken and 'g' is refused instead of growing.
    Buf b(ios_base::out, alloc());
    char array[10];
    EXPECT_EQ(b.setbuf(nullptr, 10), &b);
    EXPECT_EQ(b.setbuf(array, -1), &b);
    EXPECT_EQ(b.putBase(), nullptr);
    EXPECT_EQ(b.setbuf(array, 5), &b);
    EXPECT_EQ(b.sputn("abcdef", 6), 4);
    EXPECT_EQ(b.sputc('g'), -1);
    EXPECT_STREQ(b.c_str(), "abcd");
    EXPECT_EQ(b.c_str(), array);
    basic_string<char> s(alloc());
    // The text lies in the array, so s receives a copy of it and not the array itself.
    b.swap(s);
    EXPECT_STREQ(s.c_str(), "abcd");
}

// ---- the input-output string stream ---------------------------------------

TEST(StringStreamTest, WritesOverTheTextAndReadsItBack) {
    basic_string<char> abc("abc", alloc());
    basic_stringstream<char> ss(abc, alloc());
    ss << "X";
    EXPECT_STREQ(ss.c_str(), "Xbc");
    std::string read;
    for (int c = ss.rdbuf()->sbumpc(); c != -1; c = ss.rdbuf()->sbumpc()) read.push_back(static_cast<char>(c));
    EXPECT_EQ(read, "Xbc");
}

TEST(StringStreamTest, NumbersReadFromATextOfItsOwnAllocator) {
    keldor::test::FaultAllocator fa;
    {
        basic_string<char> text("  42 2.5e3", fa);
        basic_stringstream<char> ss(text, text.get_allocator());
        int i = 0;
        double d = 0;
        ss >> i >> d;
        EXPECT_EQ(i, 42);
        EXPECT_EQ(d, 2500.0);
        EXPECT_FALSE(ss.fail());
        // The text is used up after 2.5e3, so a third extraction finds no digits and sets failbit.
        ss >> i;
        EXPECT_TRUE(ss.fail());
    }
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

TEST(StringStreamTest, FormattedFieldsReadBackAsOneText) {
    basic_stringstream<char> ss(alloc());
    // The width applies to one insertion and must be set again for each field, while the fill
    // character stays. The dashes are written at width 0.
    ss << setfill('0') << setw(4) << 987 << '-' << setw(2) << 3u << '-' << setw(2) << 14u;
    EXPECT_STREQ(ss.c_str(), "0987-03-14");
    EXPECT_STREQ(ss.str().c_str(), "0987-03-14");
    basic_stringstream<char> hexes(basic_string<char>("7f00 ffff", alloc()), alloc());
    unsigned long lo = 0, hi = 0;
    hexes.setf(ios_base::hex, ios_base::basefield);
    hexes >> lo >> hi;
    EXPECT_EQ(lo, 0x7f00u);
    EXPECT_EQ(hi, 0xffffu);
}

} // namespace
} // namespace ubxc
