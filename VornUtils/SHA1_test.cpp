// SHA-1 against RFC 3174's vectors and Python's hashlib, the digest read as
// five big-endian words; and the computed/corrupted states.
#include "VornUtils/SHA1.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.hpp"

namespace {

using Words = std::array<unsigned, 5>;

// Eight hex digits make one word, most significant first: "A9993E36..." gives w[0] = 0xA9993E36. A
// string of fewer than 33 digits makes substr or stoul throw instead of yielding a short digest.
Words wordsOfHexDigest(const std::string& hex)
{
    Words w{};
    for (int i = 0; i < 5; ++i) w[i] = static_cast<unsigned>(std::stoul(hex.substr(8 * i, 8), nullptr, 16));
    return w;
}

// Feeds the message `repeat` times into one object, so the digest is that of the concatenation.
Words digest(const std::string& message, int repeat = 1)
{
    VornUtils::SHA1 sha;
    for (int i = 0; i < repeat; ++i) sha.Input(message.data(), static_cast<unsigned>(message.size()));
    Words w{};
    EXPECT_TRUE(sha.Result(w.data()));
    return w;
}

TEST(SHA1, Rfc3174Vectors)
{
    EXPECT_EQ(digest("abc"), wordsOfHexDigest("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    // 56 bytes plus the 0x80 byte and the 8-byte length make 65, so the padding spills into a
    // second block.
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              wordsOfHexDigest("84983E441C3BD26EBAAE4AA1F95129E5E54670F1"));
    // A million one-byte inputs fill exactly 15625 blocks, which leaves the padding a block of its
    // own.
    EXPECT_EQ(digest("a", 1000000), wordsOfHexDigest("34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"));
    EXPECT_EQ(digest("0123456701234567012345670123456701234567012345670123456701234567", 10),
              wordsOfHexDigest("DEA356A2CDDD90C7A7ECEDC5EBB563934F460452"));
    EXPECT_EQ(digest(""), wordsOfHexDigest("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
}

TEST(SHA1, AgreesWithHashlibAcrossBlockBoundaries)
{
    std::mt19937 random(3174);
    std::vector<std::string> messages;
    std::string program = "import hashlib\nfor m in [";
    // 55 and 119 are the longest messages whose padding still fits the last block (55 + 9 = 64,
    // 119 + 9 = 128); 56 and 120 need one more.
    for (std::size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string m(length, '\0');
        for (char& c : m) c = static_cast<char>(random() % 256);
        messages.push_back(m);
        std::ostringstream bytes;
        bytes << "bytes([";
        // The unsigned loop variable keeps bytes above 127 positive, since Python's bytes()
        // rejects negative numbers.
        for (unsigned char c : m) bytes << unsigned(c) << ",";
        program += bytes.str() + "]),";
    }
    program += "]:\n    print(hashlib.sha1(m).hexdigest())\n";
    std::istringstream out(keldor::test::runPython(program));
    // The script prints one digest per message in list order, so lines and messages pair up by
    // position.
    for (const std::string& m : messages) {
        std::string line;
        ASSERT_TRUE(std::getline(out, line));
        EXPECT_EQ(digest(m), wordsOfHexDigest(line)) << m.size();
    }
}

TEST(SHA1, StreamingOperatorsAndStates)
{
    VornUtils::SHA1 sha;
    sha << "a" << 'b' << static_cast<unsigned char>('c');
    Words first{};
    ASSERT_TRUE(sha.Result(first.data()));
    EXPECT_EQ(first, digest("abc"));

    Words again{};
    sha.Input("", 0);  // length 0 changes nothing, even after Result
    ASSERT_TRUE(sha.Result(again.data()));
    EXPECT_EQ(again, first);

    sha.Input('x');  // input after Result corrupts
    EXPECT_FALSE(sha.Result(again.data()));
    sha.Reset();
    sha << "abc";
    ASSERT_TRUE(sha.Result(again.data()));
    EXPECT_EQ(again, first);
}

} // namespace
