// The byte hashes against their published vectors, Perl's Digest::JHash
// (lookup2), the test server's own lookup2 and libstdc++'s string hash.
#include "VornUtils/Hash.hpp"

#include <gtest/gtest.h>

#include <backward/hash_fun.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.hpp"

namespace {

using VornUtils::OsHash;
using VornUtils::RwHash;
using VornUtils::StlHash;

// Two lower-case digits per byte, high half first. The loop variable is unsigned so that bytes of
// 0x80 and above cannot give a negative index into the digits.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Splits a command's output at whitespace. A token that does not start with a number makes
// std::stoul throw, which fails the test instead of comparing against a wrong value.
std::vector<unsigned long> numbersOf(const std::string& text, int base)
{
    std::vector<unsigned long> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) out.push_back(std::stoul(token, nullptr, base));
    return out;
}

TEST(OsHash, PublishedVectors)
{
    struct Case {
        std::string text;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {"", 0xBD49D10Du},          {"abc", 0x251E4793u},        {"0", 0xF18A3536u},
        {"-1", 0xE194B243u},        {"2024", 0x93C2B888u},       {"123.000", 0x7DF4A598u},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0xA8AA28C0u},             {"7", 0x14D0D63Au},
        {"2024-01-15", 0x129C7A89u}, {"12.50", 0x9A6C1783u},     {"-45", 0x240DE9B4u},
        {"123", 0x41A45E05u},
    };
    for (const Case& c : cases) EXPECT_EQ(OsHash(c.text.data(), c.text.size()), c.hash) << c.text;
}

TEST(OsHash, DoesNotDependOnAlignment)
{
    const std::string text = "an unaligned routing value of some length";
    // The three spare bytes leave room for the text at the offsets 0, 1 and 2, of which at most
    // one can be aligned for a four-byte word.
    std::vector<char> shifted(text.size() + 3);
    for (std::size_t offset = 0; offset < 3; ++offset) {
        std::copy(text.begin(), text.end(), shifted.begin() + offset);
        EXPECT_EQ(OsHash(shifted.data() + offset, text.size()), OsHash(text.data(), text.size()));
    }
}

// Digest::JHash reads its bytes as signed chars, so the random inputs stay
// 7-bit; its empty input gives 0 rather than the hash of zero bytes.
TEST(OsHash, AgreesWithPerlJHashOnRandomInputs)
{
    // A fixed seed makes every run hash the same inputs, so a failure can be repeated.
    std::mt19937 random(43);
    std::vector<std::string> inputs;
    // The script turns each hex argument back into bytes and prints one decimal hash per line, in
    // argument order, which is what pairs the answers with the inputs.
    std::string command = "perl -MDigest::JHash=jhash -e 'print jhash(pack(\"H*\", $_)), \"\\n\" for @ARGV'";
    // Lengths 1 to 100 reach every tail length from 0 to 11 as well as inputs of several
    // twelve-byte blocks; two rounds each make 200 inputs.
    for (std::size_t length = 1; length <= 100; ++length) {
        for (int round = 0; round < 2; ++round) {
            std::string bytes(length, '\0');
            for (char& b : bytes) b = static_cast<char>(random() % 128);
            inputs.push_back(bytes);
            // Hex keeps zero bytes, quotes and spaces out of the shell command line.
            command += " " + hex(bytes);
        }
    }
    const std::vector<unsigned long> expected = numbersOf(keldor::test::runCommand(command), 10);
    // This has to be an ASSERT: the loop below indexes expected by the position of the input and
    // would run past its end if the command printed too little.
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(OsHash(inputs[i].data(), inputs[i].size()), expected[i]) << hex(inputs[i]);
}

// The test server's lookup2 hashes UTF-8 bytes, which covers bytes of 0x80
// and above that the Perl module cannot be asked about.
TEST(OsHash, AgreesWithTestServerOnHighBytes)
{
    // The texts are 5, 6 and 14 bytes long, so the last one also takes high bytes through a full
    // twelve-byte block and leaves a tail of two.
    const std::vector<std::string> texts = {"caf\xC3\xA9", "\xE2\x82\xAC 12", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"};
    std::string command = std::string(keldor::test::pythonPath()) + " " + keldor::test::sourceDir() +
                          "/tests/server/routing.py hash";
    // The quotes hold a text with a space together as one argument; a text with a single quote in
    // it would break the command.
    for (const std::string& t : texts) command += " '" + t + "'";
    // The server script's output is read as hexadecimal, unlike the decimal output of the Perl
    // command.
    const std::vector<unsigned long> expected = numbersOf(keldor::test::runCommand(command), 16);
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(OsHash(texts[i].data(), texts[i].size()), expected[i]);
}

TEST(RwHash, PublishedVectors)
{
    EXPECT_EQ(RwHash("abc", 3), 0x00616203u);
    // This value holds for a little-endian processor, as RwHash reads whole words in native order:
    // the start value 4 rotated by 5 is 0x80, and 0x64636261 xor 0x80 is 0x646362E1.
    EXPECT_EQ(RwHash("abcd", 4), 0x646362E1u);
    EXPECT_EQ(RwHash("", 0), 0u);
}

TEST(StlHash, IgnoresLengthAndMatchesLibstdcxxOnSevenBitText)
{
    EXPECT_EQ(StlHash("abc", 3), 3014u);
    EXPECT_EQ(StlHash("abc", 0), 3014u);
    // The hash stops at the embedded zero, so "def" has no effect although the length covers it.
    EXPECT_EQ(StlHash("abc\0def", 7), 3014u);
    // The reference computes in a wider type on 64-bit platforms. Cutting its result to 32 bits is
    // still a fair comparison, because the low 32 bits of 5*h + c depend only on the low 32 bits
    // of h.
    __gnu_cxx::hash<const char*> reference;
    for (const char* text : {"", "a", "routing", "The quick brown fox jumps over the lazy dog 0123456789"})
        EXPECT_EQ(StlHash(text, 0), static_cast<std::uint32_t>(reference(text))) << text;
}

} // namespace
