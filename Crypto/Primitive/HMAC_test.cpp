// HMAC against RFC 2202 and RFC 4231 and against Python's hmac module.
#include "Crypto/Primitive/HMAC.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using Crypto::Primitive::HMAC;
using keldor::test::textFromHex;
using keldor::test::toHex;

// Checks the three HMAC variants against fixed vectors and against MACs that a Python script
// computes at run time. Most checks go through macOf, which builds a fresh object, keys it, feeds
// the message in pieces of a chosen size and returns the MAC as hex. The tests on final drive one
// object by hand, because they are about what remains in it between messages. HmacPtr hands each
// object back to HMAC::destroy, so a failed expectation does not leak it.
struct HmacDeleter {
    void operator()(HMAC* h) const { HMAC::destroy(h); }
};
using HmacPtr = std::unique_ptr<HMAC, HmacDeleter>;

// Returns the MAC as lower-case hex for direct comparison with the vectors. A piece of 0 feeds the
// message in one update; outLength is the buffer size given to final, so a value below the digest
// length asks for a truncated MAC.
std::string macOf(HMAC::Type type, const std::string& key, const std::string& message, size_t piece = 0,
                  size_t outLength = 32) {
    HmacPtr h(HMAC::create(type, Crypto::getAllocator()));
    h->initialize(key.data(), key.size());
    // A step of 0 would never advance the loop below, so the whole message length takes its place.
    // An empty message makes no update call at all, which leaves the MAC of just the key.
    if (piece == 0) piece = message.empty() ? 1 : message.size();
    for (size_t at = 0; at < message.size(); at += piece) {
        h->update(message.data() + at, std::min(piece, message.size() - at));
    }
    std::string out(outLength, '\0');
    h->final(out.data(), out.size());
    // final writes at most getLength bytes, so a 32-byte buffer holds only 16 meaningful bytes for
    // MD5; the zero filler after them is left out of the hex.
    return toHex(out.data(), std::min<size_t>(outLength, h->getLength()));
}

// One known answer: mac is the full-length MAC in hex, and its length follows from type.
struct Vector {
    HMAC::Type type;
    std::string key;
    std::string data;
    const char* mac;
};

TEST(HmacTest, RfcVectors) {
    const std::string dd(50, '\xdd'), cd(50, '\xcd');
    // Longer than the 64-byte block, so SHA-256 first reduces it to 32 bytes and the padding step
    // fills the rest of the block.
    const std::string key131(131, '\xaa');
    const std::vector<Vector> vectors = {
        // RFC 2202, HMAC-MD5 cases 1, 2, 3, 6
        {HMAC::TypeMD5, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {HMAC::TypeMD5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {HMAC::TypeMD5, std::string(16, '\xaa'), dd, "56be34521d144c88dbb8c733f0e8b3f6"},
        {HMAC::TypeMD5, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        // RFC 2202, HMAC-SHA-1 cases 1, 2, 4, 6
        {HMAC::TypeSHA1, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {HMAC::TypeSHA1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {HMAC::TypeSHA1, textFromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), cd,
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {HMAC::TypeSHA1, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        // RFC 4231, HMAC-SHA-256 cases 1, 2, 3, 6, 7
        {HMAC::TypeSHA256, std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {HMAC::TypeSHA256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {HMAC::TypeSHA256, std::string(20, '\xaa'), dd,
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {HMAC::TypeSHA256, key131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {HMAC::TypeSHA256, key131,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Vector& v : vectors) {
        // The expected MAC is different in each row, so it identifies the failing vector in the
        // output.
        SCOPED_TRACE(std::string(v.mac));
        EXPECT_EQ(macOf(v.type, v.key, v.data), v.mac);
        // Pieces of 7 do not divide the block size, so updates leave partly filled blocks behind:
        // "Hi There" arrives as 7 bytes and 1, the 28-byte message as four pieces of 7.
        EXPECT_EQ(macOf(v.type, v.key, v.data, 7), v.mac);
    }
    // RFC 4231 case 5: the MAC truncated to 128 bits.
    EXPECT_EQ(macOf(HMAC::TypeSHA256, std::string(20, '\x0c'), "Test With Truncation", 0, 16),
              "a3b6167473100ee06e0c796c2955552b");
}

// Keys of 0, 20, 64 (used directly) and 65 bytes (digested first), messages
// around the block edge fed in pieces, and a 10-byte truncation, against
// Python's hmac.
TEST(HmacTest, AgreesWithPythonHmac) {
    // Both lists are repeated as text in the Python program. They must stay equal and in the same
    // order, or the digests read below belong to other inputs.
    const std::vector<size_t> keyLengths = {0, 20, 64, 65};
    const std::vector<size_t> messageLengths = {0, 1, 63, 64, 65, 200};
    std::ostringstream program;
    program << "import hmac, hashlib\n"
               "for k in [0, 20, 64, 65]:\n"
               "  for n in [0, 1, 63, 64, 65, 200]:\n"
               "    key = bytes((i * 13 + 1) % 256 for i in range(k))\n"
               "    m = bytes((i * 5 + 9) % 256 for i in range(n))\n"
               "    print(*(hmac.new(key, m, h).hexdigest() for h in ('md5', 'sha1', 'sha256')))\n";
    std::istringstream expected(keldor::test::runPython(program.str()));
    for (size_t k : keyLengths) {
        for (size_t n : messageLengths) {
            std::string key, message;
            // The same formula as in the script. The 65-byte key begins with the whole 64-byte
            // key, so those two cases differ by one byte yet take different paths through
            // initialize.
            for (size_t i = 0; i < k; ++i) key.push_back(static_cast<char>((i * 13 + 1) % 256));
            for (size_t i = 0; i < n; ++i) message.push_back(static_cast<char>((i * 5 + 9) % 256));
            std::string md5, sha1, sha256;
            // The script prints one line for each key and message pair, with the digests in the
            // order md5, sha1, sha256; reading by whitespace keeps in step with these nested
            // loops.
            expected >> md5 >> sha1 >> sha256;
            SCOPED_TRACE("key " + std::to_string(k) + ", message " + std::to_string(n));
            // Each digest gets its own piece size: exactly one block, single bytes, and one byte
            // more than a block. A 200-byte message in 64-byte pieces ends with a piece of 8.
            EXPECT_EQ(macOf(HMAC::TypeMD5, key, message, 64), md5);
            EXPECT_EQ(macOf(HMAC::TypeSHA1, key, message, 1), sha1);
            EXPECT_EQ(macOf(HMAC::TypeSHA256, key, message, 65), sha256);
            // Ten bytes are 20 hex digits, so a truncated MAC has to equal the start of the full
            // one.
            EXPECT_EQ(macOf(HMAC::TypeSHA256, key, message, 0, 10), sha256.substr(0, 20));
            EXPECT_EQ(macOf(HMAC::TypeMD5, key, message, 0, 10), md5.substr(0, 20));
        }
    }
}

// The second final runs with no key or message absorbed since the first, so it must not repeat the
// MAC. A separate object then gives the first result again, which shows that the value depends on
// key and message alone.
TEST(HmacTest, FinalClearsStateUntilTheNextInitialize) {
    HmacPtr h(HMAC::create(HMAC::TypeSHA1, Crypto::getAllocator()));
    h->initialize("Jefe", 4);
    h->update("what do ya want for nothing?", 28);
    std::string first(20, '\0'), second(20, '\0');
    h->final(first.data(), 20);
    h->final(second.data(), 20);
    EXPECT_EQ(toHex(first), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_NE(first, second);
    EXPECT_EQ(macOf(HMAC::TypeSHA1, "Jefe", "what do ya want for nothing?"), toHex(first));
}

// A final of no bytes takes no buffer (the sanitizers watch the copy) and
// still ends the computation: the next one starts clean.
TEST(HmacTest, FinalIntoNoBufferWritesNothing) {
    HmacPtr h(HMAC::create(HMAC::TypeSHA256, Crypto::getAllocator()));
    h->initialize("key", 3);
    h->update("data", 4);
    // The null buffer skips the copy, but both digest contexts are still finished and so cleared.
    h->final(nullptr, 0);
    // A different key and message on the same object: leftovers of "key" or "data" in either
    // context would change this MAC.
    h->initialize("Jefe", 4);
    h->update("what do ya want for nothing?", 28);
    std::string mac(32, '\0');
    h->final(mac.data(), mac.size());
    EXPECT_EQ(macOf(HMAC::TypeSHA256, "Jefe", "what do ya want for nothing?"), toHex(mac));
}

TEST(HmacTest, FactoryRefusesUnknownTypes) {
    // Zero matches no case in the factory's switch, so control reaches the null return and nothing
    // is allocated.
    EXPECT_EQ(HMAC::create(static_cast<HMAC::Type>(0), Crypto::getAllocator()), nullptr);
    EXPECT_EQ(HMAC::create(static_cast<HMAC::Type>(4), Crypto::getAllocator()), nullptr);
    HMAC::destroy(nullptr);
}

} // namespace
