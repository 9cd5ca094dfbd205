// Digests, HMAC and PBKDF2 against Python's hashlib, hmac and zlib and the
// published vectors.
#include "crt/krn/ha/haxx.h"

#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using keldor::test::bytesOf;
using keldor::test::fromHex;
using keldor::test::pattern;
using keldor::test::pythonPattern;
using keldor::test::runPython;
using keldor::test::toHex;

namespace {

// Checks the digest, HMAC and PBKDF2 routines against values Python computes at run time and
// against fixed vectors. A Python-backed test builds one script that prints one line per case,
// runs it once, splits the output and walks the same table again, so both walks must visit the
// cases in the same order and skip the same ones. Small helpers wrap the C calls, expect a zero
// return and hand back lowercase hex, the form hashlib prints. The other tests pin the return
// codes, the behaviour of a context after a result or an overflow, and the exact layout of the
// text forms.
struct Algorithm {
  haHashAlgorithm_e alg;
  const char* python;  // hashlib name, or "crc32"
};

// The order here fixes the order of the script lines and so of the expected rows. CRC-32 is no
// hashlib constructor, so the digest tests branch on its name and the HMAC test leaves it out.
const Algorithm kAlgorithms[] = {{HA_ALG_MD5, "md5"},       {HA_ALG_SHA1, "sha1"},
                                 {HA_ALG_SHA256, "sha256"}, {HA_ALG_SHA384, "sha384"},
                                 {HA_ALG_SHA512, "sha512"}, {HA_ALG_CRC32, "crc32"}};

// Lengths around the padding and block boundaries of 64- and 128-byte blocks.
const std::size_t kLengths[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 111, 112, 113, 127, 128, 129, 1000, 70000};

// getline drops the newline and yields no extra entry for a final one, so "a\nb\n" gives two
// entries and the size can be compared with the number of cases.
std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// Reads hashsize bytes through the generic view of the digest, so one helper serves all
// algorithms. It uses EXPECT because a gtest ASSERT returns without a value and does not compile
// in a function that returns a string.
std::string digestOf(haHashAlgorithm_e alg, const std::vector<std::uint8_t>& data)
{
  haxx_CTX ctx;
  EXPECT_EQ(0u, haHashAll(&ctx, data.data(), static_cast<uint32_t>(data.size()), alg, 0, 0));
  return toHex(ctx.digest.generic, ctx.hashsize);
}

// The lengths sit where padding changes the block count. With 64-byte blocks, 55 bytes plus the
// 0x80 byte and the 8-byte length fill one block exactly, and 56 spills into a second. With
// 128-byte blocks and a 16-byte length the same step lies between 111 and 112.
TEST(HashDigest, MatchesPythonAcrossBlockBoundaries)
{
  std::string program = "import hashlib, zlib\n";
  for (const auto& a : kAlgorithms) {
    for (std::size_t n : kLengths) {
      // The seed n % 7 must be the same in the comparison loop below, or the two sides hash
      // different bytes; for n = 64 both use 1.
      std::string data = pythonPattern(n, n % 7);
      if (std::string(a.python) == "crc32") {
        // zlib.crc32 returns an integer, so %08x is needed to keep leading zeros and match the
        // eight digits of a four-byte digest.
        program += "print('%08x' % zlib.crc32(" + data + "))\n";
      } else {
        program += "print(hashlib." + std::string(a.python) + "(" + data + ").hexdigest())\n";
      }
    }
  }
  std::vector<std::string> expected = lines(runPython(program));
  // The loop below indexes the rows without a check, so a failed or short Python run has to stop
  // here. Six algorithms times 17 lengths make 102 lines.
  ASSERT_EQ(std::size(kAlgorithms) * std::size(kLengths), expected.size());
  std::size_t row = 0;
  for (const auto& a : kAlgorithms) {
    for (std::size_t n : kLengths) {
      EXPECT_EQ(expected[row++], digestOf(a.alg, pattern(n, n % 7)))
          << a.python << " over " << n << " bytes";
    }
  }
}

// Splitting the input must not change the digest, which tests the bytes a context carries over
// between updates.
TEST(HashDigest, PiecewiseInputEqualsOneShot)
{
  const std::vector<std::uint8_t> data = pattern(1000, 3);
  // The running totals are 1, 64, 128, 193, 200, 328, 628 and 1000. So a piece completes a partial
  // block exactly, another is one whole block, and 65 leaves one byte over for the next call.
  const uint32_t pieces[] = {1, 63, 64, 65, 7, 128, 300, 372};
  for (const auto& a : kAlgorithms) {
    haxx_CTX ctx;
    ASSERT_EQ(0u, haInit(&ctx, a.alg));
    uint32_t at = 0;
    for (uint32_t piece : pieces) {
      ASSERT_EQ(0u, haUpdate(&ctx, data.data() + at, piece));
      at += piece;
    }
    // Guards the table itself: if the pieces no longer add up to the data, the digest comparison
    // would fail for the wrong reason.
    ASSERT_EQ(data.size(), at);
    ASSERT_EQ(0u, haFinal(&ctx));
    EXPECT_EQ(digestOf(a.alg, data), toHex(ctx.digest.generic, ctx.hashsize)) << a.python;
  }
}

TEST(HashDigest, PublishedVectors)
{
  // The input is a std::string so that a long message can be built in place. The million letters
  // are exactly 15,625 blocks of 64 bytes, which puts the padding in a block of its own.
  struct Case {
    haHashAlgorithm_e alg;
    std::string input;
    const char* digest;
  } cases[] = {
      // RFC 1321
      {HA_ALG_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {HA_ALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {HA_ALG_MD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180
      {HA_ALG_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HA_ALG_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {HA_ALG_SHA1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {HA_ALG_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HA_ALG_SHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {HA_ALG_SHA512,
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      // The CRC-32 check value, digest bytes most significant first.
      {HA_ALG_CRC32, "123456789", "cbf43926"},
  };
  // The 56-byte SHA-1 message and the 112-byte SHA-512 message are each one byte too long for
  // their padding to fit in the same block, so both take the two-block path.
  for (const auto& c : cases) {
    EXPECT_EQ(c.digest, digestOf(c.alg, bytesOf(c.input))) << haGetAlgorithmName(c.alg);
  }
}

TEST(HashDigest, TextFormsMatchPython)
{
  const std::vector<std::uint8_t> data = bytesOf("123456789");
  std::string program = "import hashlib, base64, zlib\nd = b'123456789'\n";
  for (const auto& a : kAlgorithms) {
    // The CRC is turned into big-endian bytes first, so its hex and base64 forms cover the same
    // byte order as the digest in the context.
    std::string digest = std::string(a.python) == "crc32"
                             ? "zlib.crc32(d).to_bytes(4, 'big')"
                             : "hashlib." + std::string(a.python) + "(d).digest()";
    // Each line is the uppercase hex, a space and the base64 text. Neither alphabet contains a
    // space, so the joined string compared below is unambiguous.
    program += "print(" + digest + ".hex().upper(), base64.b64encode(" + digest + ").decode())\n";
  }
  std::vector<std::string> expected = lines(runPython(program));
  ASSERT_EQ(std::size(kAlgorithms), expected.size());
  for (std::size_t i = 0; i < std::size(kAlgorithms); i++) {
    haxx_CTX ctx;
    // The two trailing ones request the text forms, which digestOf turns off with zeros.
    ASSERT_EQ(0u, haHashAll(&ctx, data.data(), 9, kAlgorithms[i].alg, 1, 1));
    EXPECT_EQ(expected[i], std::string(ctx.hex_encoded_digest) + " " + ctx.base64_encoded_digest);
    // Both lengths leave out the terminator: a 32-byte digest gives 64 hex digits and 44 base64
    // characters.
    EXPECT_EQ(2 * ctx.hashsize, ctx.hex_encoded_len);
    EXPECT_EQ(std::strlen(ctx.base64_encoded_digest), ctx.base64_encoded_len);
  }
}

TEST(HashDigest, HexBlobSpacing)
{
  const uint8_t bytes[] = {0x01, 0xAB, 0xCD, 0xEF, 0x99};
  // The spacing counts bytes per group, and a space follows each full group, even the last one.
  // Four bytes in twos end in a space, five end in the lone "99" without one, and spacing 0 writes
  // no spaces.
  struct Case {
    uint32_t length;
    uint32_t spacing;
    const char* text;
  } cases[] = {{4, 2, "01AB CDEF "}, {5, 2, "01AB CDEF 99"}, {4, 0, "01ABCDEF"}, {3, 1, "01 AB CD "},
               {0, 2, ""}};
  for (const auto& c : cases) {
    char out[32];
    uint32_t n = haHexEncodeBlob(bytes, c.length, out, c.spacing);
    // Builds the string from the returned count, so the test also proves that the count includes a
    // trailing space.
    EXPECT_EQ(c.text, std::string(out, n)) << c.length << "/" << c.spacing;
  }
}

// Pins the codes callers can tell apart: 1 for a null argument, 4 for an unknown algorithm and 3
// for a context used after its result.
TEST(HashDigest, ArgumentAndStateErrors)
{
  haxx_CTX ctx;
  const uint8_t byte = 'x';
  EXPECT_EQ(0u, haUpdate(nullptr, nullptr, 0));  // a zero length wins over null pointers
  EXPECT_EQ(1u, haUpdate(nullptr, &byte, 1));
  EXPECT_EQ(1u, haInit(nullptr, HA_ALG_SHA1));
  EXPECT_EQ(4u, haInit(&ctx, static_cast<haHashAlgorithm_e>(4711)));
  EXPECT_EQ(1u, haFinal(nullptr));
  // Null data is refused only because the length is non-zero; compare the first check, where
  // length 0 succeeds.
  EXPECT_EQ(1u, haHashAll(&ctx, nullptr, 1, HA_ALG_MD5, 0, 0));

  // A context whose init failed has no algorithm.
  std::memset(&ctx, 0, sizeof(ctx));
  EXPECT_EQ(4u, haUpdate(&ctx, &byte, 1));
  EXPECT_EQ(4u, haFinal(&ctx));
  EXPECT_EQ(4u, haHexEncodeDigest(&ctx));

  // Input after the result poisons a SHA context for good.
  ASSERT_EQ(0u, haInit(&ctx, HA_ALG_SHA256));
  ASSERT_EQ(0u, haUpdate(&ctx, &byte, 1));
  ASSERT_EQ(0u, haFinal(&ctx));
  // The late update reports the state error itself, and both later finals must keep reporting it
  // instead of returning the old digest.
  EXPECT_EQ(3u, haUpdate(&ctx, &byte, 1));
  EXPECT_EQ(3u, haFinal(&ctx));
  EXPECT_EQ(3u, haFinal(&ctx));

  // A repeated result without new input gives the same digest again.
  haSHA1Context sha1;
  uint8_t first[20];
  uint8_t second[20];
  // These calls go straight to the SHA-1 layer, which has its own context type and returns a
  // signed 0 or 1.
  ASSERT_EQ(0, haSHA1Reset(&sha1));
  ASSERT_EQ(0, haSHA1Input(&sha1, &byte, 1));
  ASSERT_EQ(0, haSHA1Result(&sha1, first));
  // The second call must copy the finished digest without padding and processing the block again,
  // or the two buffers would differ.
  ASSERT_EQ(0, haSHA1Result(&sha1, second));
  EXPECT_EQ(0, std::memcmp(first, second, 20));
  EXPECT_EQ(1, haSHA1Result(nullptr, first));
  EXPECT_EQ(1, haSHA1Reset(nullptr));
}

// The two length words form one 64-bit count of bits. Reaching its end by hashing would take 2^61
// bytes, so the test sets the words directly.
TEST(HashDigest, LengthCounterOverflowPoisonsContext)
{
  haSHA1Context ctx;
  ASSERT_EQ(0, haSHA1Reset(&ctx));
  // The count stands 8 below 2^64, so the first of the two bytes already carries it past the end.
  ctx.Length_Low = 0xFFFFFFF8u;
  ctx.Length_High = 0xFFFFFFFFu;
  const uint8_t bytes[2] = {1, 2};
  EXPECT_EQ(0, haSHA1Input(&ctx, bytes, 2));  // the call that overflows still reports 0
  // The flag is the only sign of the overflow at this point; the next input and the result then
  // both return 1.
  EXPECT_EQ(1, ctx.Corrupted);
  EXPECT_EQ(1, haSHA1Input(&ctx, bytes, 1));
  uint8_t digest[20];
  EXPECT_EQ(1, haSHA1Result(&ctx, digest));
}

TEST(HashNames, LookupAndNames)
{
  // The length decides how much of the name is read: "SHA256" with length 5 is "SHA25" and matches
  // nothing.
  struct Case {
    const char* name;
    uint64_t length;
    haHashAlgorithm_e alg;
  } cases[] = {
      {"SHA256", 6, HA_ALG_SHA256}, {"sha-256", 7, HA_ALG_SHA256}, {"SHA256", 5, HA_ALG_INVALID},
      {"md5", 3, HA_ALG_MD5},       {"Md-5", 4, HA_ALG_MD5},       {"SHA1", 4, HA_ALG_SHA1},
      {"sha-384", 7, HA_ALG_SHA384}, {"SHA512", 6, HA_ALG_SHA512}, {"crc-32", 6, HA_ALG_CRC32},
      {"CRC32", 5, HA_ALG_CRC32},   {"SHA-", 4, HA_ALG_INVALID},   {"SHA2566", 7, HA_ALG_INVALID},
      {"SH", 2, HA_ALG_INVALID},    {"", 0, HA_ALG_INVALID},       {nullptr, 6, HA_ALG_INVALID},
      {"SHA--256", 8, HA_ALG_INVALID}, {"XSHA1", 5, HA_ALG_INVALID},
  };
  // Case is ignored and one dash may stand before the digits, but the whole given length must
  // match. A second dash, an extra digit or a leading letter gives HA_ALG_INVALID, as do a null
  // and an empty name.
  for (const auto& c : cases) {
    EXPECT_EQ(c.alg, haGetAlgorithm(c.name, c.length)) << (c.name ? c.name : "null") << "/" << c.length;
  }
  EXPECT_STREQ("SHA512", haGetAlgorithmName(HA_ALG_SHA512));
  EXPECT_STREQ("SHA384", haGetAlgorithmName(HA_ALG_SHA384));
  EXPECT_STREQ("CRC32", haGetAlgorithmName(HA_ALG_CRC32));
  // An invalid algorithm has no name and yields a null pointer, so callers must check before
  // printing it.
  EXPECT_EQ(nullptr, haGetAlgorithmName(HA_ALG_INVALID));
}

// ---- HMAC ----

std::string hmacOf(haHashAlgorithm_e alg, const std::vector<std::uint8_t>& key,
                   const std::vector<std::uint8_t>& text)
{
  haxx_CTX ctx;
  // haHMACAll takes the text before the key, the reverse of this helper's own order. Both are byte
  // pointers with a length, so a swap would compile.
  EXPECT_EQ(0u, haHMACAll(alg, text.data(), static_cast<uint32_t>(text.size()), key.data(),
                          static_cast<uint32_t>(key.size()), 0, 0, &ctx));
  return toHex(ctx.digest.generic, ctx.hashsize);
}

TEST(Hmac, PublishedVectors)
{
  // 131 bytes exceed both the 64-byte and the 128-byte block, so this one key forces the
  // hash-the-key path for SHA-256 and SHA-512 alike.
  const std::vector<std::uint8_t> aa131(131, 0xaa);
  struct Case {
    haHashAlgorithm_e alg;
    std::vector<std::uint8_t> key;
    std::string text;
    const char* mac;
  } cases[] = {
      // RFC 2202
      {HA_ALG_MD5, std::vector<std::uint8_t>(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {HA_ALG_MD5, bytesOf("Jefe"), "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {HA_ALG_SHA1, std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {HA_ALG_SHA1, std::vector<std::uint8_t>(80, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      // RFC 4231, cases 1 and 6
      {HA_ALG_SHA256, std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {HA_ALG_SHA384, std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {HA_ALG_SHA512, std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {HA_ALG_SHA256, aa131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {HA_ALG_SHA512, aa131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mac, hmacOf(c.alg, c.key, bytesOf(c.text))) << haGetAlgorithmName(c.alg);
  }
}

TEST(Hmac, MatchesPythonForKeysAroundTheBlockSize)
{
  // 63 to 65 and 127 to 129 surround the two block sizes, where a key goes from zero-filled to
  // used whole to hashed first.
  const std::size_t keyLengths[] = {1, 20, 63, 64, 65, 127, 128, 129, 200};
  // Starts at 1 because the HMAC calls refuse an empty text, as ArgumentErrors shows.
  const std::size_t textLengths[] = {1, 64, 300};
  std::string program = "import hmac, hashlib\n";
  for (const auto& a : kAlgorithms) {
    if (a.alg == HA_ALG_CRC32) {
      continue;
    }
    for (std::size_t k : keyLengths) {
      for (std::size_t t : textLengths) {
        program += "print(hmac.new(" + pythonPattern(k, 1) + ", " + pythonPattern(t, 2) +
                   ", hashlib." + a.python + ").hexdigest())\n";
      }
    }
  }
  std::vector<std::string> expected = lines(runPython(program));
  std::size_t row = 0;
  for (const auto& a : kAlgorithms) {
    // Must mirror the skip in the loop that builds the script, or the rows shift against the
    // algorithms.
    if (a.alg == HA_ALG_CRC32) {
      continue;
    }
    for (std::size_t k : keyLengths) {
      for (std::size_t t : textLengths) {
        // Takes the place of a count check before the loop: with fewer than the 135 expected lines
        // the test stops here and does not read past the end.
        ASSERT_LT(row, expected.size());
        EXPECT_EQ(expected[row++], hmacOf(a.alg, pattern(k, 1), pattern(t, 2)))
            << a.python << " key " << k << " text " << t;
      }
    }
  }
}

TEST(Hmac, StepwiseTextFormsAndFixedSizeHelpers)
{
  const std::vector<std::uint8_t> key = pattern(33, 4);
  const std::vector<std::uint8_t> text = pattern(150, 5);
  haxx_CTX ctx;
  ASSERT_EQ(0u, haHMACInit(HA_ALG_SHA256, key.data(), 33, &ctx));
  ASSERT_EQ(0u, haHMACUpdate(text.data(), 100, &ctx));
  // The split at 100 falls inside a 64-byte block, so the second call has to continue a partly
  // filled one.
  ASSERT_EQ(0u, haHMACUpdate(text.data() + 100, 50, &ctx));
  ASSERT_EQ(0u, haHMACFinal(1, 1, &ctx));
  const std::string expected = hmacOf(HA_ALG_SHA256, key, text);
  EXPECT_EQ(expected, toHex(ctx.digest.generic, 32));
  std::string upper = expected;
  for (char& c : upper) {
    // The context holds uppercase hex while toHex gives lowercase. The cast to unsigned char
    // matters because toupper is undefined for negative values other than EOF.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(upper, ctx.hex_encoded_digest);
  // 32 bytes make 11 groups of three, the last one padded, and so 44 characters.
  EXPECT_EQ(44u, ctx.base64_encoded_len);
  // After the final step all 128 bytes of the prepared key block must read zero, so no key stays
  // behind in the context.
  EXPECT_EQ(std::vector<std::uint8_t>(128, 0), std::vector<std::uint8_t>(ctx.hmacKey0, ctx.hmacKey0 + 128));

  // The fixed-size helpers share one signature and write only the raw digest, so the caller must
  // know its size; 64 bytes hold the largest, SHA-512.
  struct Helper {
    uint32_t (*fn)(const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint8_t*);
    haHashAlgorithm_e alg;
    std::size_t size;
  } helpers[] = {{haHMACAll_MD5, HA_ALG_MD5, 16},       {haHMACAll_SHA1, HA_ALG_SHA1, 20},
                 {haHMACAll_SHA256, HA_ALG_SHA256, 32}, {haHMACAll_SHA384, HA_ALG_SHA384, 48},
                 {haHMACAll_SHA512, HA_ALG_SHA512, 64}};
  for (const auto& h : helpers) {
    uint8_t out[64];
    ASSERT_EQ(0u, h.fn(text.data(), 150, key.data(), 33, out));
    EXPECT_EQ(hmacOf(h.alg, key, text), toHex(out, h.size));
  }
}

TEST(Hmac, KeyBlockPreparation)
{
  // A key longer than the block is hashed and zero-filled; one block long is used as it is.
  const std::vector<std::uint8_t> longKey = pattern(65, 6);
  uint8_t key0[128];
  ASSERT_EQ(0u, haIHMAC_DetermineKey0(HA_ALG_SHA256, longKey.data(), 65, key0));
  // In hex digits: 64 for the 32-byte digest, 64 zeros to fill the 64-byte block and 128 zeros for
  // the rest of the 128-byte buffer.
  std::string expected = digestOf(HA_ALG_SHA256, longKey) + std::string(64, '0') + std::string(128, '0');
  EXPECT_EQ(expected, toHex(key0, 128));

  const std::vector<std::uint8_t> blockKey = pattern(64, 7);
  ASSERT_EQ(0u, haIHMAC_DetermineKey0(HA_ALG_SHA256, blockKey.data(), 64, key0));
  EXPECT_EQ(toHex(blockKey) + std::string(128, '0'), toHex(key0, 128));
}

TEST(Hmac, ArgumentErrors)
{
  haxx_CTX ctx;
  const uint8_t byte = 1;
  EXPECT_EQ(1u, haHMACInit(HA_ALG_SHA1, &byte, 0, &ctx));
  EXPECT_EQ(1u, haHMACInit(HA_ALG_SHA1, nullptr, 1, &ctx));
  EXPECT_EQ(1u, haHMACInit(HA_ALG_SHA1, &byte, 1, nullptr));
  EXPECT_EQ(4u, haHMACInit(static_cast<haHashAlgorithm_e>(1), &byte, 1, &ctx));
  // Unlike haUpdate, which accepts a zero length, the HMAC update refuses it.
  EXPECT_EQ(1u, haHMACUpdate(&byte, 0, &ctx));
  EXPECT_EQ(1u, haHMACFinal(0, 0, nullptr));
  EXPECT_EQ(1u, haHMACAll(HA_ALG_SHA1, &byte, 0, &byte, 1, 0, 0, &ctx));
  EXPECT_EQ(1u, haHMACAll(HA_ALG_SHA1, &byte, 1, &byte, 0, 0, 0, &ctx));
}

// ---- PBKDF2 ----

std::string pbkdf2(haHashAlgorithm_e alg, const std::string& password, const std::string& salt,
                   uint32_t iterations, uint32_t length)
{
  // The vector is sized to the requested length, and password and salt go in with explicit
  // lengths, so embedded zero bytes take part.
  std::vector<std::uint8_t> out(length);
  EXPECT_EQ(0u, haPBKDF2(alg, reinterpret_cast<const uint8_t*>(password.data()),
                         static_cast<uint32_t>(password.size()),
                         reinterpret_cast<const uint8_t*>(salt.data()),
                         static_cast<uint32_t>(salt.size()), iterations, length, out.data()));
  return toHex(out);
}

TEST(Pbkdf2, Rfc6070Vectors)
{
  using namespace std::string_literals;
  EXPECT_EQ("0c0420aeb2698345cf5eac70bf2d83c965ad8ee6", pbkdf2(HA_ALG_SHA1, "password", "salt", 1, 20));
  EXPECT_EQ("ea600e44311f192490414fa62d3027f05da0c066", pbkdf2(HA_ALG_SHA1, "password", "salt", 2, 20));
  EXPECT_EQ("4b26e5f19ecd8cad1b1bff6b7839d8b12183b633", pbkdf2(HA_ALG_SHA1, "password", "salt", 4096, 20));
  // 25 bytes: two blocks, five bytes of the second.
  EXPECT_EQ("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038",
            pbkdf2(HA_ALG_SHA1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25));
  // The s suffix keeps the zero bytes: the password is 9 bytes long here, while a plain literal
  // would end after "pass".
  EXPECT_EQ("56fa6aa75548099dcc37d7f03425e0c3", pbkdf2(HA_ALG_SHA1, "pass\0word"s, "sa\0lt"s, 4096, 16));
}

TEST(Pbkdf2, MatchesPython)
{
  // The lengths end inside a block on purpose: 65 is two SHA-256 blocks and one byte, 130 is two
  // SHA-512 blocks and two bytes, and 7 is part of a single SHA-384 block.
  struct Case {
    haHashAlgorithm_e alg;
    const char* python;
    uint32_t iterations;
    uint32_t length;
  } cases[] = {{HA_ALG_SHA256, "sha256", 1, 32},  {HA_ALG_SHA256, "sha256", 3, 65},
               {HA_ALG_SHA512, "sha512", 10, 130}, {HA_ALG_SHA384, "sha384", 2, 7},
               {HA_ALG_MD5, "md5", 5, 40},         {HA_ALG_SHA256, "sha256", 0, 20}};
  std::string program = "import hashlib\n";
  for (const auto& c : cases) {
    // Python refuses 0 iterations; the routine treats 0 like 1.
    program += "print(hashlib.pbkdf2_hmac('" + std::string(c.python) + "', b'secret pw', b'NaCl and more', " +
               std::to_string(c.iterations == 0 ? 1 : c.iterations) + ", " + std::to_string(c.length) +
               ").hex())\n";
  }
  std::vector<std::string> expected = lines(runPython(program));
  ASSERT_EQ(std::size(cases), expected.size());
  for (std::size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    EXPECT_EQ(expected[i], pbkdf2(c.alg, "secret pw", "NaCl and more", c.iterations, c.length)) << c.python;
  }
}

TEST(Pbkdf2, Refusals)
{
  // Only 32 bytes, so the over-long request below must be refused before anything is written.
  uint8_t out[32];
  const uint8_t pw[] = {'p'};
  EXPECT_EQ(2u, haPBKDF2(HA_ALG_SHA1, pw, 1, pw, 1, 1, 0, out));
  // 65,535 blocks of 20 bytes give 1,310,700, so this length is the first that needs one block
  // more than is allowed.
  EXPECT_EQ(2u, haPBKDF2(HA_ALG_SHA1, pw, 1, pw, 1, 1, 1310701, out));  // 65,536 blocks
  EXPECT_EQ(1u, haPBKDF2(HA_ALG_SHA1, pw, 0, pw, 1, 1, 20, out));       // empty password
  EXPECT_EQ(1u, haPBKDF2(HA_ALG_SHA1, pw, 1, pw, 0, 1, 20, out));       // empty salt
  EXPECT_EQ(4u, haPBKDF2(static_cast<haHashAlgorithm_e>(9), pw, 1, pw, 1, 1, 20, out));
}

}  // namespace
