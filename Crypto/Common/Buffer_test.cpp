// Crypto::Buffer: exact growth, bounds checks, ownership moves, comparison,
// stream output, and the wiping of bytes it gives up.
#include "Crypto/Common/Buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/sstream.hpp"

namespace {

using Crypto::Buffer;

// Checks the buffer through its public interface, comparing content, sizes and block addresses
// after each operation. Two helpers carry the comparisons: content copies the used bytes into a
// std::string, and thrown turns an exception into its text so that a refusal can be compared like
// a value. Several tests run a table of cases on a fresh buffer per row and name the row on
// failure. The wiping test also reads bytes beyond the used size, within the reserved block.
std::string content(const Buffer& b) { return std::string(static_cast<const char*>(b.get()), b.size_used()); }

// The text of the exception that call throws, "" when it throws none.
template <class Call>
std::string thrown(Call call) {
    try {
        call();
    } catch (const ubxc::exception& e) {
        return e.what();
    }
    return "";
}

TEST(CryptoBufferTest, ReserveAppendAndExactGrowth) {
    Buffer b(16);
    EXPECT_EQ(b.size_reserved(), 16u);
    EXPECT_EQ(b.size_used(), 0u);
    EXPECT_FALSE(b.is_valid());
    const void* block = b.get();
    // Four bytes fit into the 16 reserved, so the block must stay at the same address.
    b.append("abcd", 4);
    EXPECT_EQ(b.get(), block);
    EXPECT_EQ(b.size_reserved(), 16u);

    Buffer exact("abcd", 4);
    EXPECT_EQ(exact.size_reserved(), 4u);
    // The full block of 4 grows to the 8 bytes needed and no further, without spare room.
    exact.append("efgh", 4);
    EXPECT_EQ(exact.size_reserved(), 8u);
    EXPECT_EQ(content(exact), "abcdefgh");
}

TEST(CryptoBufferTest, ResizeForms) {
    // Each row starts from "abcd" in a block of 4 and gives the content and reserved size after
    // one call. An empty content means that the call replaced or freed the block without keeping
    // the data.
    struct Case {
        const char* name;
        void (*step)(Buffer&);
        std::string content;
        size_t reserved;
    } cases[] = {
        {"resize_keepdata(2)", [](Buffer& b) { b.resize_keepdata(2); }, "ab", 2},
        {"reserve(2)", [](Buffer& b) { b.reserve(2); }, "abcd", 4},
        {"resize(4)", [](Buffer& b) { b.resize(4); }, "abcd", 4},
        {"resize(8)", [](Buffer& b) { b.resize(8); }, "", 8},
        {"resize(0)", [](Buffer& b) { b.resize(0); }, "", 0},
        {"reserve_keepdata(6)", [](Buffer& b) { b.reserve_keepdata(6); }, "abcd", 6},
    };
    for (const Case& c : cases) {
        Buffer b("abcd", 4);
        c.step(b);
        EXPECT_EQ(b.size_reserved(), c.reserved) << c.name;
        EXPECT_EQ(b.size_used(), c.content.size()) << c.name;
        // The used size above already proves emptiness; after resize(0) there is also no block to
        // read from.
        if (!c.content.empty()) {
            EXPECT_EQ(content(b), c.content) << c.name;
        }
        if (c.reserved == 0) {
            EXPECT_EQ(b.get(), nullptr) << c.name;
        }
    }
}

TEST(CryptoBufferTest, OverwriteAndTrim) {
    Buffer b("abcd", 4);
    // Offset 3 is the last used byte: 'X' replaces 'd' and 'Y' extends the content to 5 bytes.
    b.overwriteAt("XY", 2, 3);
    EXPECT_EQ(content(b), "abcXY");
    EXPECT_EQ(b.size_reserved(), 5u);
    // Offset 5 is now the end of the content, and writing there is refused; adding at the end is
    // the job of append.
    EXPECT_EQ(thrown([&] { b.overwriteAt("Z", 1, 5); }), "offset >= size_used");
    Buffer empty;
    EXPECT_EQ(thrown([&] { empty.overwriteAt("Z", 1, 0); }), "offset >= size_used");
    EXPECT_EQ(thrown([&] { b.overwriteAt(b, 0); }), "self overwrite!");

    Buffer t("abcd", 4);
    t.trimFront(1);
    EXPECT_EQ(content(t), "bcd");
    EXPECT_EQ(thrown([&] { t.trimBack(5); }), "size > size_used");
    // Trimming all three remaining bytes empties the buffer but keeps its block of 4.
    t.trimFront(3);
    EXPECT_EQ(t.size_used(), 0u);
    EXPECT_EQ(t.size_reserved(), 4u);
}

TEST(CryptoBufferTest, AccessChecksAndSizeUsed) {
    Buffer b("abc", 3);
    EXPECT_EQ(b[2], 'c');
    EXPECT_EQ(thrown([&] { (void)b[3]; }), "offset >= size_used");
    EXPECT_EQ(thrown([&] { (void)(b + 3); }), "offset >= size_used");
    Buffer r(4);
    EXPECT_EQ(r.size_used(4), 4u);
    // This exception is created without a text of its own, so the test asks only that something
    // was thrown. The next line shows that the refused call left the used size at 4.
    EXPECT_NE(thrown([&] { r.size_used(5); }), "");
    EXPECT_EQ(r.size_used(), 4u);
}

TEST(CryptoBufferTest, SelfAppendAssignAndOwnership) {
    Buffer b("abc", 3);
    b.append(b);
    b.assign(b);
    EXPECT_EQ(content(b), "abc");

    // Reserves more than it uses, to show that the adopter counts only the 3 used bytes as
    // reserved.
    Buffer other(8);
    other.append("xyz", 3);
    Buffer taker;
    taker.takeOwnership(other);
    EXPECT_EQ(content(taker), "xyz");
    EXPECT_EQ(taker.size_reserved(), 3u);
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_EQ(other.size_reserved(), 0u);

    // The adopter is made first: a released block has no owner until it is
    // adopted.
    Buffer adopter("old", 3);
    void* block = taker.release();
    EXPECT_EQ(taker.get(), nullptr);
    adopter.takeOwnership(block, 3);
    EXPECT_EQ(content(adopter), "xyz");
}

TEST(CryptoBufferTest, Compare) {
    struct Case {
        std::string left, right;
        // The "\x80" row tells unsigned from signed comparison: as signed characters 0x80 would be
        // -128 and sort below 0x7f.
        int result;
    } cases[] = {{"ab", "abc", -1}, {"abc", "ab", 1}, {"\x80", "\x7f", 1}, {"", "", 0}, {"abd", "abc", 1}};
    for (const Case& c : cases) {
        Buffer l(c.left.data(), c.left.size()), r(c.right.data(), c.right.size());
        EXPECT_EQ(l.compare(r), c.result) << c.left << " vs " << c.right;
        EXPECT_EQ(l == r, c.result == 0);
    }
}

TEST(CryptoBufferTest, StreamForms) {
    // The two bytes cover padding and full width: 0x0a is "0a" in hex and "012" in octal, 0xff is
    // "ff" and "377".
    Buffer b("\x0a\xff", 2), empty;
    struct Case {
        const Buffer* buffer;
        int form;
        std::string text;
    } cases[] = {{&b, 0, "\x0a\xff"}, {&b, 1, "0aff"}, {&b, 2, "012377"}, {&empty, 0, ""}, {&empty, 1, ""},
                 {&empty, 2, ""}};
    for (const Case& c : cases) {
        ubxc::basic_ostringstream<char> out(ubxc::exception::default_allocator());
        // Starts the stream in hex, so the octal form has to switch the base and then put hex
        // back.
        out.setf(ubxc::ios_base::hex, ubxc::ios_base::basefield);
        const auto flagsBefore = out.flags();
        if (c.form == 0) c.buffer->toStream(out);
        if (c.form == 1) c.buffer->toStreamHex(out);
        if (c.form == 2) c.buffer->toStreamOct(out);
        EXPECT_EQ(std::string(out.str().c_str(), out.str().size()), c.text) << c.form;
        EXPECT_EQ(out.flags(), flagsBefore);
    }
}

// The digits do not depend on how the caller's stream aligns or marks
// numbers: a left-adjusted stream would otherwise pad 0x0A to "a0", and a
// stream showing the base would write "0xa".
TEST(CryptoBufferTest, DigitFormsIgnoreTheStreamsAdjustmentAndBase) {
    const Buffer b("\x0a\xff", 2);
    const struct {
        const char* name;
        ubxc::impl::IosFmtflags flags;
        ubxc::impl::IosFmtflags mask;
    } streams[] = {{"left", ubxc::ios_base::left, ubxc::ios_base::adjustfield},
                   {"internal", ubxc::ios_base::internal, ubxc::ios_base::adjustfield},
                   {"showbase", ubxc::ios_base::showbase, ubxc::ios_base::showbase}};
    for (const auto& s : streams) {
        for (int form = 1; form <= 2; ++form) {
            ubxc::basic_ostringstream<char> out(ubxc::exception::default_allocator());
            out.setf(s.flags, s.mask);
            const auto flagsBefore = out.flags();
            if (form == 1) b.toStreamHex(out);
            if (form == 2) b.toStreamOct(out);
            EXPECT_EQ(std::string(out.str().c_str(), out.str().size()), form == 1 ? "0aff" : "012377") << s.name;
            EXPECT_EQ(out.flags(), flagsBefore) << s.name;
        }
    }
}

// A size whose sum with the content's end passes the largest size_t is
// refused as an impossible allocation, before any byte is copied: the sum
// must not wrap to a small size that the block seems to hold.
TEST(CryptoBufferTest, SizesWhoseEndWrapsAreRefused) {
    const char source[4] = {'w', 'x', 'y', 'z'};
    // Both sums would wrap to a small number: 4 used bytes plus SIZE_MAX - 1 gives 2, and offset 2
    // plus SIZE_MAX - 1 gives 0.
    const struct {
        const char* name;
        void (*call)(Buffer&, const char*);
    } calls[] = {
        {"append", [](Buffer& b, const char* p) { b.append(p, SIZE_MAX - 1); }},
        {"overwriteAt", [](Buffer& b, const char* p) { b.overwriteAt(p, SIZE_MAX - 1, 2); }},
    };
    for (const auto& c : calls) {
        // The 8 reserved bytes would hold either wrapped sum, so only the overflow check can stop
        // the copy.
        Buffer b(8);
        b.append("abcd", 4);
        bool refused = false;
        try {
            c.call(b, source);
        } catch (const ubxc::bad_alloc&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << c.name;
        EXPECT_EQ(content(b), "abcd") << c.name;
        EXPECT_EQ(b.size_reserved(), 8u) << c.name;
    }
}

// Secrets do not stay behind in a block the buffer keeps: cleared content,
// trimmed bytes and the tail of a shorter assignment read as zero.
TEST(CryptoBufferTest, GivenUpBytesAreWiped) {
    const std::string secret = "top secret key!!";
    // Reads the whole reserved block, not just the used part, because the wiped bytes lie past the
    // used size.
    auto blockBytes = [](const Buffer& b) {
        return std::string(static_cast<const char*>(b.get()), b.size_reserved());
    };
    Buffer cleared(secret.data(), secret.size());
    cleared.clear(false);
    EXPECT_EQ(blockBytes(cleared), std::string(secret.size(), '\0'));

    Buffer back(secret.data(), secret.size());
    // Of the 16 bytes the first 10 stay, and the 6 behind them must read as zero.
    back.trimBack(6);
    EXPECT_EQ(blockBytes(back), secret.substr(0, 10) + std::string(6, '\0'));

    Buffer front(secret.data(), secret.size());
    // The 12 remaining bytes move to the front, which leaves 4 old bytes at the end to be wiped.
    front.trimFront(4);
    EXPECT_EQ(blockBytes(front), secret.substr(4) + std::string(4, '\0'));

    Buffer shorter(secret.data(), secret.size());
    // Two bytes fit the existing block of 16, so it is reused and the other 14 bytes must be zero.
    shorter.assign("ab", 2);
    EXPECT_EQ(blockBytes(shorter), "ab" + std::string(secret.size() - 2, '\0'));
}

} // namespace
