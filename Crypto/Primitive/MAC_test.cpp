// The built-in digests against the published vectors and Python's hashlib,
// fed whole and in pieces that end on and around the 64-byte block edge.
#include "Crypto/Primitive/MAC.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using Crypto::Primitive::MAC;
using keldor::test::toHex;

// Checks MD5, SHA-1 and SHA-256 through the common interface, with expected values from fixed
// tables or from a Python script run by the test. digestOf carries most of the work: it creates a
// digest, feeds the message in pieces and returns hex, so one message can be compared under many
// splits. The tests on buffers and reuse call initialize, update and final themselves, because
// they look at what final writes and at the state it leaves. DigestPtr destroys each object
// through MAC::destroy.
struct DigestDeleter {
    void operator()(MAC* mac) const { MAC::destroy(mac); }
};
using DigestPtr = std::unique_ptr<MAC, DigestDeleter>;

// The factory returns a plain pointer that the caller owns; wrapping it at once ties its release
// to the scope.
DigestPtr makeDigest(MAC::Type type) { return DigestPtr(MAC::create(type, Crypto::getAllocator())); }

// The digest of message fed in pieces of piece bytes (0: one update).
std::string digestOf(MAC::Type type, const std::string& message, size_t piece = 0) {
    DigestPtr mac = makeDigest(type);
    mac->initialize();
    // Keeps the step above zero so the loop ends. An empty message skips the loop, and final then
    // pads a block that has no message bytes.
    if (piece == 0) piece = message.size() == 0 ? 1 : message.size();
    for (size_t at = 0; at < message.size(); at += piece) {
        mac->update(message.data() + at, std::min(piece, message.size() - at));
    }
    std::string out(mac->getLength(), '\0');
    mac->final(out.data(), out.size());
    return toHex(out);
}

// One known answer: digest is the complete digest of message in hex.
struct Vector {
    MAC::Type type;
    std::string message;
    const char* digest;
};

TEST(DigestTest, PublishedVectors) {
    // A million bytes is exactly 15625 blocks, so fed whole the message leaves nothing over and
    // final works on padding alone.
    const std::string million(1000000, 'a');
    // 56 bytes, or 448 bits: with the 0x80 byte and the 8-byte length that makes 65, one too many
    // for a single block, so the padding spills into a second.
    const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::vector<Vector> vectors = {
        // RFC 1321 A.5
        {MAC::TypeMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {MAC::TypeMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {MAC::TypeMD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {MAC::TypeMD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // RFC 3174 / FIPS 180
        {MAC::TypeSHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {MAC::TypeSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {MAC::TypeSHA1, abc448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {MAC::TypeSHA1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // FIPS 180-4
        {MAC::TypeSHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {MAC::TypeSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {MAC::TypeSHA256, abc448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {MAC::TypeSHA256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(std::to_string(v.type) + ": message of " + std::to_string(v.message.size()) + " bytes");
        EXPECT_EQ(digestOf(v.type, v.message), v.digest);
        // With pieces of 63 the fill level shifts at every call: the first leaves 63 bytes
        // waiting, and the second completes the block with its first byte and leaves 62.
        EXPECT_EQ(digestOf(v.type, v.message, 63), v.digest);
    }
}

// Lengths around the block and padding edges, each fed whole and in pieces
// of 1, 55, 56, 63, 64 and 65 bytes, against hashlib.
TEST(DigestTest, AgreesWithHashlibForChunkedInput) {
    // 55 is the longest message whose padding fits in one block (55 + 1 + 8 = 64), and 56 needs
    // another. 119 and 120 are the same pair one block later.
    const std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
    keldor::test::ClassicOStringStream program;
    program << "import hashlib\n"
               "for n in [";
    // This leaves a comma after the last number, which Python accepts in a list.
    for (size_t n : lengths) program << n << ",";
    program << "]:\n"
               "    m = bytes((i * 7 + 3) % 256 for i in range(n))\n"
               "    print(hashlib.md5(m).hexdigest(), hashlib.sha1(m).hexdigest(), hashlib.sha256(m).hexdigest())\n";
    keldor::test::ClassicIStringStream expected(keldor::test::runPython(program.str()));
    for (size_t n : lengths) {
        std::string message;
        // Must match the formula in the script. Neighbouring bytes differ, so a byte dropped or
        // stored at the wrong offset changes the digest.
        for (size_t i = 0; i < n; ++i) message.push_back(static_cast<char>((i * 7 + 3) % 256));
        std::string md5, sha1, sha256;
        // The script prints one line for each length, in list order, so this read must happen once
        // in each pass of the outer loop and not inside the loop over pieces.
        expected >> md5 >> sha1 >> sha256;
        for (size_t piece : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65)}) {
            SCOPED_TRACE("length " + std::to_string(n) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(digestOf(MAC::TypeMD5, message, piece), md5);
            EXPECT_EQ(digestOf(MAC::TypeSHA1, message, piece), sha1);
            EXPECT_EQ(digestOf(MAC::TypeSHA256, message, piece), sha256);
        }
    }
}

// A short output buffer: MD5 and SHA-1 write the leading bytes, SHA-256
// writes nothing; a long buffer receives only the digest.
TEST(DigestTest, FinalIntoShortAndLongBuffers) {
    struct Case {
        MAC::Type type;
        const char* full;
        // Whether final fills a buffer shorter than the digest with the leading bytes or leaves it
        // untouched.
        bool writesShort;
    };
    const Case cases[] = {
        {MAC::TypeMD5, "900150983cd24fb0d6963f7d28e17f72", true},
        {MAC::TypeSHA1, "a9993e364706816aba3e25717850c26c9cd0d89d", true},
        {MAC::TypeSHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        DigestPtr mac = makeDigest(c.type);
        mac->initialize();
        mac->update("abc", 3);
        // The filler shows which bytes final wrote. Eight bytes make 16 hex digits, hence the 16
        // characters taken from full below.
        std::string shortOut(8, '\x5a');
        mac->final(shortOut.data(), shortOut.size());
        EXPECT_EQ(toHex(shortOut), c.writesShort ? std::string(c.full, 16) : std::string("5a5a5a5a5a5a5a5a"));

        // The short final has already cleared the state, even where it wrote nothing, so the
        // message is fed again from the start.
        mac->initialize();
        mac->update("abc", 3);
        // Longer than the largest digest, 32 bytes, so at least 16 filler bytes remain to be
        // checked for every type.
        std::string longOut(48, '\x5a');
        mac->final(longOut.data(), longOut.size());
        EXPECT_EQ(toHex(longOut.data(), mac->getLength()), c.full);
        EXPECT_EQ(longOut.substr(mac->getLength()), std::string(48 - mac->getLength(), '\x5a'));
    }
}

TEST(DigestTest, NullOrEmptyUpdateIsIgnoredAndReuseRepeatsTheDigest) {
    for (MAC::Type type : {MAC::TypeMD5, MAC::TypeSHA1, MAC::TypeSHA256}) {
        DigestPtr mac = makeDigest(type);
        mac->initialize();
        // A null pointer with a length and a valid pointer without one take the same early exit.
        // Neither may add to the byte count, or the result would differ from the digest of the
        // empty message.
        mac->update(nullptr, 5);
        mac->update("x", 0);
        std::string first(mac->getLength(), '\0');
        mac->final(first.data(), first.size());
        EXPECT_EQ(toHex(first), digestOf(type, ""));
        // No update follows, so the second digest matches the first only if initialize restores
        // the full starting state.
        mac->initialize();
        std::string second(mac->getLength(), '\0');
        mac->final(second.data(), second.size());
        EXPECT_EQ(first, second);
    }
}

TEST(DigestTest, FactoryRefusesUnknownTypes) {
    // Zero is no enumerator; the switch has no case for it and create returns null before
    // allocating.
    EXPECT_EQ(MAC::create(static_cast<MAC::Type>(0), Crypto::getAllocator()), nullptr);
    EXPECT_EQ(MAC::create(static_cast<MAC::Type>(4), Crypto::getAllocator()), nullptr);
    MAC::destroy(nullptr);
}

} // namespace
