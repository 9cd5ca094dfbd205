// DES, triple DES and the record cipher against OpenSSL and FIPS 81, the
// in-place base64 coder and the default-key codec with its key setting.
#include "crt/krn/kstl/kstl.h"

#include "tests/support/Hex.hpp"
#include "crt/krn/kstl/kstlkey.h"
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using keldor::test::bytesOf;
using keldor::test::fromHex;
using keldor::test::pattern;
using keldor::test::runCommand;
using keldor::test::toHex;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the in-place DES modes and the record cipher by running the same data through the openssl
// command, and the base64 coder against Python. Because version-1 mode treats a tail in its own
// way, the tests compute whole blocks with OpenSSL and rebuild the tail by XOR. The helpers take
// the data by value, so the in-place routines change a copy and the caller keeps the plain text.
// Tests of the default keys set or clear an environment variable that names a key file, so they
// depend on the process environment and state it explicitly before relying on it.
std::string octalEscaped(const Bytes& data)
{
  std::string out;
  char buf[8];
  for (std::uint8_t b : data) {
    // Three digits for each byte keep a following digit from joining the escape, and hiding all
    // characters this way stops the shell or printf from acting on quotes, percent signs or zero
    // bytes.
    std::snprintf(buf, sizeof buf, "\\%03o", b);
    out += buf;
  }
  return out;
}

// Runs `openssl enc` over the data with a zero IV and no padding; `cipher`
// is "des-cbc", "des-ecb" or "des-ede-cbc"; decrypt for -d.
Bytes openssl(const std::string& cipher, const Bytes& key, const Bytes& data, bool decrypt = false)
{
  // OpenSSL 3 keeps single DES in its legacy provider, while triple DES stays in the default one.
  // Naming a provider turns off automatic loading, so the default one is listed as well.
  std::string legacy = cipher.rfind("des-ede", 0) == 0 ? "" : " -provider legacy -provider default";
  // ECB has no chaining and so takes no IV; the other modes get the zero chain that version-1 mode
  // starts from.
  std::string iv = cipher.find("ecb") != std::string::npos ? "" : " -iv 0000000000000000";
  // With -nopad the data must be whole blocks, so callers cut off any tail first. The -v keeps od
  // from folding repeated rows into an asterisk, which would not parse as hex.
  std::string command = "printf '" + octalEscaped(data) + "' | openssl enc -" + cipher + (decrypt ? " -d" : "") +
                        legacy + " -nopad -K " + toHex(key) + iv + " | od -An -tx1 -v | tr -d ' \\n'";
  return fromHex(runCommand(command));
}

Bytes v1Encode(const Bytes& key, Bytes data)
{
  kstlebv1__encode_block_v1(key.data(), static_cast<uint16_t>(key.size()), data.data(), static_cast<uint32_t>(data.size()));
  return data;
}

Bytes v1Decode(const Bytes& key, Bytes data)
{
  kstldbv1__decode_block_v1(key.data(), static_cast<uint16_t>(key.size()), data.data(), static_cast<uint32_t>(data.size()));
  return data;
}

// Does no bounds check: from + count must not exceed the size.
Bytes slice(const Bytes& b, std::size_t from, std::size_t count) { return Bytes(b.begin() + from, b.begin() + from + count); }

TEST(Des, Fips81Vectors)
{
  const Bytes key = fromHex("0123456789abcdef");
  const Bytes text = bytesOf("Now is the time for all ");
  // One block is plain DES; the whole buffer is CBC with a zero chain.
  EXPECT_EQ("3fa40e8a984d4815", toHex(v1Encode(key, slice(text, 0, 8))));
  // Three blocks from a zero chain. The first equals plain DES of that block, and the later ones
  // differ from the single-block results below because of the chaining.
  EXPECT_EQ(toHex(openssl("des-cbc", key, text)), toHex(v1Encode(key, text)));
  // FIPS 81 ECB sample: each block alone.
  EXPECT_EQ("6a271787ab8883f9", toHex(v1Encode(key, slice(text, 8, 8))));
  EXPECT_EQ("893d51ec4b563b53", toHex(v1Encode(key, slice(text, 16, 8))));
}

TEST(Des, VersionOneModeMatchesOpenSsl)
{
  const Bytes keys[] = {fromHex("133457799bbcdff1"), fromHex("fedcba9876543210"), pattern(8, 3)};
  for (const Bytes& key : keys) {
    // Mixes whole blocks with tails: 3 has no full block, 20 is two blocks and 4 bytes, 45 is five
    // blocks and 5 bytes.
    for (std::size_t n : {8u, 16u, 64u, 3u, 20u, 45u}) {
      const Bytes data = pattern(n, static_cast<unsigned>(n));
      const std::size_t whole = n - n % 8;
      // With no whole block OpenSSL is not called, and the expected output starts empty.
      Bytes expected = whole > 0 ? openssl("des-cbc", key, slice(data, 0, whole)) : Bytes{};
      if (n % 8 != 0) {
        // The tail is XORed with the encryption of the last cipher block (zero block when none).
        Bytes last = whole > 0 ? slice(expected, whole - 8, 8) : Bytes(8, 0);
        Bytes stream = openssl("des-ecb", key, last);
        for (std::size_t i = 0; i < n % 8; i++) {
          // Only the first n % 8 bytes of the enciphered block are used, so the output keeps the
          // input's length; for n = 20 that is 4 of the 8.
          expected.push_back(static_cast<std::uint8_t>(data[whole + i] ^ stream[i]));
        }
      }
      const Bytes encrypted = v1Encode(key, data);
      EXPECT_EQ(toHex(expected), toHex(encrypted)) << toHex(key) << " length " << n;
      EXPECT_EQ(toHex(data), toHex(v1Decode(key, encrypted))) << n;
    }
  }
}

// The parity pair 0102030405060708 and 0003020504070609 differs only in bit 0 of each byte (01 and
// 00, 02 and 03, and so on), so both must give the same subkeys.
TEST(Des, ShortKeysAreZeroFilledAndParityIsIgnored)
{
  const Bytes data = pattern(20, 1);
  const Bytes five = fromHex("0102030405");
  EXPECT_EQ(toHex(v1Encode(fromHex("0102030405000000"), data)), toHex(v1Encode(five, data)));
  // Only the first 8 bytes of a longer key take part.
  EXPECT_EQ(toHex(v1Encode(fromHex("0102030405060708"), data)),
            toHex(v1Encode(fromHex("0102030405060708aabbcc"), data)));
  // The low bit of each key byte is a parity bit.
  EXPECT_EQ(toHex(v1Encode(fromHex("0102030405060708"), data)),
            toHex(v1Encode(fromHex("0003020504070609"), data)));
}

TEST(Des, RoundTripsEveryShortLength)
{
  const Bytes key = pattern(16, 8);
  // 0 to 41 covers an empty buffer, tails without a block, and up to five blocks with and without
  // a tail.
  for (uint32_t n = 0; n <= 41; n++) {
    const Bytes data = pattern(n, n + 1);
    Bytes buf = data;
    // One buffer runs through all three modes. Each decode has to restore the data, because the
    // next mode starts from what it left; the key length 8 makes this step use only half of the
    // 16-byte key.
    kstlebv1__encode_block_v1(key.data(), 8, buf.data(), n);
    // An empty buffer cannot change, so only non-empty ones must differ.
    if (n > 0) {
      EXPECT_NE(toHex(data), toHex(buf)) << n;
    }
    kstldbv1__decode_block_v1(key.data(), 8, buf.data(), n);
    EXPECT_EQ(toHex(data), toHex(buf)) << "v1 " << n;
    kstlte__t_encryptoC(key.data(), 16, buf.data(), n);
    kstltd__t_decryptoC(key.data(), 16, buf.data(), n);
    EXPECT_EQ(toHex(data), toHex(buf)) << "outer " << n;
    kstlte__t_encryptiC(key.data(), 16, buf.data(), n);
    kstltd__t_decryptiC(key.data(), 16, buf.data(), n);
    EXPECT_EQ(toHex(data), toHex(buf)) << "inner " << n;
  }
}

TEST(TripleDes, OuterChainingIsEdeCbc)
{
  const Bytes key = fromHex("0123456789abcdeffedcba9876543210");
  for (std::size_t n : {8u, 32u, 21u}) {
    const Bytes data = pattern(n, 2);
    Bytes buf = data;
    kstlte__t_encryptoC(key.data(), 16, buf.data(), static_cast<uint32_t>(n));
    const std::size_t whole = n - n % 8;
    // With a 16-byte key, des-ede-cbc enciphers under k1, deciphers under k2 and enciphers under
    // k1 again, with one chain around the whole triple step.
    Bytes expected = openssl("des-ede-cbc", key, slice(data, 0, whole));
    if (n % 8 != 0) {
      // The tail needs an earlier cipher block here, which holds because all three lengths are at
      // least 8.
      Bytes last = slice(expected, whole - 8, 8);
      Bytes stream = openssl("des-ede-cbc", key, last);  // one block: E(D(E(block)))
      for (std::size_t i = 0; i < n % 8; i++) {
        expected.push_back(static_cast<std::uint8_t>(data[whole + i] ^ stream[i]));
      }
    }
    EXPECT_EQ(toHex(expected), toHex(buf)) << n;
  }
}

TEST(TripleDes, InnerChainingIsThreeCbcPasses)
{
  const Bytes key = fromHex("0123456789abcdeffedcba9876543210");
  const Bytes k1 = slice(key, 0, 8);
  const Bytes k2 = slice(key, 8, 8);
  const Bytes data = pattern(24, 5);
  Bytes buf = data;
  kstlte__t_encryptiC(key.data(), 16, buf.data(), 24);
  // Read from the inside out: encrypt under k1, decrypt under k2, encrypt under k1. Each pass
  // chains over the whole buffer from its own zero IV, so the result differs from outer chaining
  // once there is more than one block.
  const Bytes expected = openssl("des-cbc", k1, openssl("des-cbc", k2, openssl("des-cbc", k1, data), true));
  EXPECT_EQ(toHex(expected), toHex(buf));
  // A 12-byte key leaves the second key half zero.
  Bytes shortKey = slice(key, 0, 12);
  Bytes viaShort = data;
  // Passing 12 as the length makes the routine fill bytes 12 to 15 with zeros itself, which the
  // explicitly padded key below confirms.
  kstlte__t_encryptiC(shortKey.data(), 12, viaShort.data(), 24);
  Bytes padded = shortKey;
  padded.resize(16, 0);
  Bytes viaPadded = data;
  kstlte__t_encryptiC(padded.data(), 16, viaPadded.data(), 24);
  EXPECT_EQ(toHex(viaPadded), toHex(viaShort));
}

// ---- record cipher ----

Bytes recordEncrypt(const Bytes& key, Bytes data, const std::uint8_t* info = nullptr)
{
  // Key length and data length are both 16 bits wide, so a record can be at most 65,535 bytes; a
  // null info leaves the key unmixed.
  KstlPEncrypt(key.data(), static_cast<uint16_t>(key.size()), data.data(), static_cast<uint16_t>(data.size()), info);
  return data;
}

TEST(RecordCipher, ThreePassesUnderThreeKeys)
{
  const Bytes key = pattern(24, 11);
  const Bytes data = pattern(32, 12);
  // Innermost first: encrypt under bytes 0-7, decrypt under bytes 8-15, encrypt under bytes 16-23.
  const Bytes expected = openssl("des-cbc", slice(key, 16, 8),
                                 openssl("des-cbc", slice(key, 8, 8), openssl("des-cbc", slice(key, 0, 8), data), true));
  EXPECT_EQ(toHex(expected), toHex(recordEncrypt(key, data)));

  // Equal keys: the first two passes cancel.
  const Bytes k = fromHex("0123456789abcdef");
  Bytes same = k;
  same.insert(same.end(), k.begin(), k.end());
  same.insert(same.end(), k.begin(), k.end());
  // 29 bytes are three blocks and a 5-byte tail, so the cancelling of the first two passes is
  // tested for the tail as well.
  const Bytes odd = pattern(29, 13);
  EXPECT_EQ(toHex(v1Encode(k, odd)), toHex(recordEncrypt(same, odd)));

  // Key length 16: the third key is all zeros.
  const Bytes sixteen = slice(key, 0, 16);
  Bytes withZeros = sixteen;
  withZeros.resize(24, 0);
  EXPECT_EQ(toHex(recordEncrypt(withZeros, odd)), toHex(recordEncrypt(sixteen, odd)));
}

TEST(RecordCipher, RoundTripsAcrossLengths)
{
  const Bytes key = pattern(24, 21);
  const std::uint8_t info[5] = {0x12, 0x34, 0x56, 0x78, 0x9a};
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 70; n++) {
    lengths.push_back(n);
  }
  lengths.push_back(1001);
  // The largest length the 16-bit parameter can carry.
  lengths.push_back(65535);
  for (uint32_t n : lengths) {
    const Bytes data = pattern(n, n);
    // The cast is needed because a braced list in a range-for must deduce one element type, and a
    // bare nullptr has a type of its own.
    for (const std::uint8_t* i : {static_cast<const std::uint8_t*>(nullptr), info}) {
      Bytes buf = recordEncrypt(key, data, i);
      ASSERT_EQ(data.size(), buf.size());
      KstlPDecrypt(key.data(), 24, buf.data(), static_cast<uint16_t>(n), i);
      ASSERT_EQ(toHex(data), toHex(buf)) << n;
    }
  }
}

TEST(RecordCipher, SupplementaryInformation)
{
  const Bytes key = pattern(24, 31);
  const Bytes data = pattern(40, 32);
  const std::uint8_t info[5] = {0x12, 0x34, 0x56, 0x78, 0x9a};
  const std::uint8_t unusedNibbles[5] = {0x12, 0x34, 0x56, 0x7f, 0x5a};  // low of 4th, high of 5th
  // Bit 0 of a key byte is a parity bit, so the change is in bit 2.
  const std::uint8_t usedNibble[5] = {0x16, 0x34, 0x56, 0x78, 0x9a};
  // Serves as the reference: dropping the information or changing a used nibble must alter it, and
  // changing only the two unused nibbles must not.
  const std::string withInfo = toHex(recordEncrypt(key, data, info));
  EXPECT_NE(toHex(recordEncrypt(key, data)), withInfo);
  EXPECT_EQ(withInfo, toHex(recordEncrypt(key, data, unusedNibbles)));
  EXPECT_NE(withInfo, toHex(recordEncrypt(key, data, usedNibble)));
  // The information is the same as a key changed in those nibbles.
  Bytes mixed = key;
  // Eight nibbles go into eight key bytes, each staying in its own half of the byte. From 0x12 the
  // low 2 goes into byte 6 and the high 1 into byte 1. 0x34 and 0x56 do the same in the second and
  // third key. Of 0x78 only the 7 is used, and of 0x9a only the a.
  mixed[6] ^= 0x02;
  mixed[1] ^= 0x10;
  mixed[8 + 5] ^= 0x04;
  mixed[8 + 2] ^= 0x30;
  mixed[16 + 4] ^= 0x06;
  mixed[16 + 3] ^= 0x50;
  mixed[7] ^= 0x70;
  mixed[16 + 0] ^= 0x0a;
  EXPECT_EQ(withInfo, toHex(recordEncrypt(mixed, data)));
}

// Points a key variable at a temporary key file for the life of the object.
class KeySetting {
public:
  KeySetting(const char* variable, const std::string& content) : variable_(variable)
  {
    // mkstemp writes the chosen name over the X characters, so the path must be a writable array
    // and not a literal.
    char path[] = "/tmp/keldor-key-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
    close(fd);
    path_ = path;
    // The 1 replaces a value already present; setenv copies the text.
    setenv(variable_, path_.c_str(), 1);
  }
  ~KeySetting()
  {
    // Leaves the variable unset whatever it held before, so code after the object's scope sees the
    // built-in key.
    unsetenv(variable_);
    unlink(path_.c_str());
  }

private:
  // Keeps the pointer and not the text, so the name passed in must outlive the object.
  const char* variable_;
  std::string path_;
};

TEST(RecordCipher, ZeroKeyMeansTheDefaultKey)
{
  // Clears a setting from the surrounding environment, which would otherwise replace the built-in
  // key.
  unsetenv(KSTL_RECORD_KEY_FILE_ENV);
  Bytes defaultKey(24);
  kstl_record_default_key(defaultKey.data());
  EXPECT_NE(Bytes(24, 0), defaultKey);
  const Bytes data = pattern(37, 41);
  EXPECT_EQ(toHex(recordEncrypt(defaultKey, data)), toHex(recordEncrypt(Bytes(24, 0), data)));
  // The key length still decides how much of the default key takes part.
  Bytes first16 = slice(defaultKey, 0, 16);
  EXPECT_EQ(toHex(recordEncrypt(first16, data)), toHex(recordEncrypt(Bytes(16, 0), data)));
  // A short key is not read beyond its length: non-zero bytes behind it do not count.
  Bytes zeroThenJunk(24, 0xEE);
  std::memset(zeroThenJunk.data(), 0, 8);
  Bytes viaShort = data;
  // Key length 8, with 0xEE in the 16 bytes behind it: the test for zeros may look only at the
  // first 8.
  KstlPEncrypt(zeroThenJunk.data(), 8, viaShort.data(), static_cast<uint16_t>(viaShort.size()), nullptr);
  EXPECT_EQ(toHex(recordEncrypt(slice(defaultKey, 0, 8), data)), toHex(viaShort));
}

TEST(RecordCipher, KeyFileReplacesTheDefaultKey)
{
  const Bytes own = pattern(24, 51);
  const Bytes data = pattern(30, 52);
  {
    // The leading space and the line breaks show that white space in the file is skipped; the 48
    // hex digits may be spread over several lines.
    KeySetting setting(KSTL_RECORD_KEY_FILE_ENV, " " + toHex(slice(own, 0, 12)) + "\n" + toHex(slice(own, 12, 12)) + "\n");
    Bytes key(24);
    kstl_record_default_key(key.data());
    EXPECT_EQ(toHex(own), toHex(key));
    EXPECT_EQ(toHex(recordEncrypt(own, data)), toHex(recordEncrypt(Bytes(24, 0), data)));
  }
  Bytes builtIn(24);
  // The setting ended with the block above, so this call must return the built-in key again. The
  // key is therefore not fixed at first use.
  kstl_record_default_key(builtIn.data());
  EXPECT_NE(toHex(own), toHex(builtIn));
  // Unusable files leave the built-in key in force.
  for (const std::string& content : {std::string("0011"), toHex(own) + "00", std::string("zz") + toHex(own).substr(2)}) {
    KeySetting setting(KSTL_RECORD_KEY_FILE_ENV, content);
    Bytes key(24);
    // The three contents are too short (2 bytes), too long (25 bytes) and not hex. The reader
    // reports -1, yet the call after it still delivers a usable key, so only this return value or
    // kstl_unusable_key_setting tells an operator that the file was ignored.
    EXPECT_EQ(-1, kstl_read_key_setting(KSTL_RECORD_KEY_FILE_ENV, key.data(), 24));
    kstl_record_default_key(key.data());
    EXPECT_EQ(toHex(builtIn), toHex(key)) << content;
  }
  setenv(KSTL_RECORD_KEY_FILE_ENV, "/nonexistent/key", 1);
  Bytes key(24);
  EXPECT_EQ(-1, kstl_read_key_setting(KSTL_RECORD_KEY_FILE_ENV, key.data(), 24));
  unsetenv(KSTL_RECORD_KEY_FILE_ENV);
  // An unset variable is no error and returns 0, which keeps it apart from a file that was named
  // but could not be used.
  EXPECT_EQ(0, kstl_read_key_setting(KSTL_RECORD_KEY_FILE_ENV, key.data(), 24));
}

TEST(RecordCipher, UnusableKeySettingIsNamedWithoutItsKey)
{
  EXPECT_EQ(nullptr, kstl_unusable_key_setting());
  {
    KeySetting record(KSTL_RECORD_KEY_FILE_ENV, "0011");
    EXPECT_STREQ(KSTL_RECORD_KEY_FILE_ENV, kstl_unusable_key_setting());
    // With both settings unusable, the codec variable is named first, so the record setting shows
    // up only once the codec one is in order.
    KeySetting codec(KSTL_CODEC_KEY_FILE_ENV, "zz");
    EXPECT_STREQ(KSTL_CODEC_KEY_FILE_ENV, kstl_unusable_key_setting());
  }
  // Both bad settings went out of scope above, so this well-formed file is the only one in force.
  KeySetting usable(KSTL_RECORD_KEY_FILE_ENV, toHex(pattern(24, 9)));
  EXPECT_EQ(nullptr, kstl_unusable_key_setting());
}

// ---- default-key codec ----

TEST(DefaultKeyCodec, EnciphersWithTheCodecKey)
{
  unsetenv(KSTL_CODEC_KEY_FILE_ENV);
  Bytes seven = pattern(7, 1);
  Bytes buf = seven;
  // Below 8 bytes both directions return 1 and leave the buffer as it was, although version-1 mode
  // itself could handle a lone tail.
  EXPECT_EQ(1u, kstledv1_encode_default_v1(buf.data(), 7));
  EXPECT_EQ(seven, buf);
  EXPECT_EQ(1u, kstlddv1_decode_default_v1(buf.data(), 7));

  Bytes key(8);
  kstl_codec_default_key(key.data());
  const Bytes data = pattern(16, 2);
  buf = data;
  ASSERT_EQ(0u, kstledv1_encode_default_v1(buf.data(), 16));
  EXPECT_EQ(toHex(v1Encode(key, data)), toHex(buf));
  ASSERT_EQ(0u, kstlddv1_decode_default_v1(buf.data(), 16));
  EXPECT_EQ(data, buf);

  const Bytes own = fromHex("0011223344556677");
  KeySetting setting(KSTL_CODEC_KEY_FILE_ENV, toHex(own));
  buf = data;
  // The file takes effect on the next call in the same process, even though the built-in key was
  // used just before.
  ASSERT_EQ(0u, kstledv1_encode_default_v1(buf.data(), 16));
  EXPECT_EQ(toHex(v1Encode(own, data)), toHex(buf));
}

// ---- in-place base64 ----

TEST(KstlBase64, LengthsAndInPlaceCoding)
{
  uint32_t length = 0;
  EXPECT_EQ(1u, kstleb64l_encbase64_length(0, &length));
  EXPECT_EQ(2u, kstleb64l_encbase64_length(3, nullptr));
  EXPECT_EQ(0u, kstleb64l_encbase64_length(4, &length));
  // Four bytes start a second group of three, and each started group takes four characters.
  EXPECT_EQ(8u, length);

  const unsigned char yq[] = "YQ==";
  EXPECT_EQ(1u, kstldb64l_decbase64_length(3, yq, &length));
  EXPECT_EQ(2u, kstldb64l_decbase64_length(4, nullptr, &length));
  EXPECT_EQ(3u, kstldb64l_decbase64_length(4, yq, nullptr));
  EXPECT_EQ(0u, kstldb64l_decbase64_length(4, yq, &length));
  // One group decodes to three bytes, less one for each of the two padding characters.
  EXPECT_EQ(1u, length);

  unsigned char buf[16] = "YQ==";
  ASSERT_EQ(0u, kstldb64_decode_base64(buf, 4, &length));
  EXPECT_EQ(1u, length);
  EXPECT_EQ('a', buf[0]);
  unsigned char spaced[16] = "YQ ==";
  // White space is not skipped: the space inside the text is refused with 3.
  EXPECT_EQ(3u, kstldb64_decode_base64(spaced, 5, &length));
  EXPECT_EQ(1u, kstldb64_decode_base64(buf, 3, &length));
  EXPECT_EQ(2u, kstldb64_decode_base64(buf, 4, nullptr));
  // Input that is not whole groups reports only the bytes it decoded.
  struct Short {
    // Six characters decode as "abc" from the first four and one byte from "ZA". In the second
    // text the padding ends the data, so the group after it is not decoded and the length is 1.
    const char* text;
    uint32_t length;
    const char* bytes;
  } shorts[] = {{"YWJjZA", 4, "abcd"}, {"YQ==YWJj", 1, "a"}, {"YWJjZGU", 5, "abcde"}};
  for (const auto& s : shorts) {
    unsigned char work[16] = {0};
    std::memcpy(work, s.text, std::strlen(s.text));
    ASSERT_EQ(0u, kstldb64_decode_base64(work, static_cast<uint32_t>(std::strlen(s.text)), &length));
    EXPECT_EQ(s.length, length) << s.text;
    EXPECT_EQ(std::string(s.bytes), std::string(reinterpret_cast<char*>(work), length)) << s.text;
  }

  unsigned char enc[16] = {1, 2, 3, 4};
  // Four bytes need 8 characters and only 7 fit. The refused calls must also leave the buffer
  // alone, because the encode that succeeds below still expects 1, 2, 3, 4 at its front.
  EXPECT_EQ(3u, kstleb64_encode_base64(enc, 4, 7, &length));
  EXPECT_EQ(1u, kstleb64_encode_base64(enc, 1, 3, &length));
  EXPECT_EQ(2u, kstleb64_encode_base64(enc, 0, 8, &length));
  // Six input bytes cannot lie in a buffer of 5, so this counts as a bad input length, as 0 does,
  // and not as a lack of room.
  EXPECT_EQ(2u, kstleb64_encode_base64(enc, 6, 5, &length));
  ASSERT_EQ(0u, kstleb64_encode_base64(enc, 4, 8, &length));
  EXPECT_EQ(8u, length);
  EXPECT_EQ("AQIDBA==", std::string(reinterpret_cast<char*>(enc), 8));
}

TEST(KstlBase64, AgreesWithPythonAndRoundTrips)
{
  for (uint32_t n = 1; n <= 20; n++) {
    const Bytes data = pattern(n, 60 + n);
    // The empty end argument stops print from adding a newline, so the output compares directly
    // with the encoded text.
    const std::string expected =
        keldor::test::runPython("import base64\nprint(base64.b64encode(" + keldor::test::pythonPattern(n, 60 + n) + ").decode(), end='')\n");
    Bytes buf = data;
    uint32_t encoded = 0;
    // Exactly the space needed, with none for a terminator: 4 bytes give 8. Lengths 1 to 20 cover
    // all three remainders modulo 3.
    uint32_t capacity = 4 * ((n + 2) / 3);
    // Grows the buffer after the copy, so the input stays at the front with room behind it, as the
    // in-place encoder requires.
    buf.resize(capacity);
    ASSERT_EQ(0u, kstleb64_encode_base64(buf.data(), n, capacity, &encoded));
    EXPECT_EQ(expected, std::string(buf.begin(), buf.begin() + encoded)) << n;
    uint32_t decoded = 0;
    ASSERT_EQ(0u, kstldb64_decode_base64(buf.data(), encoded, &decoded));
    EXPECT_EQ(n, decoded);
    EXPECT_EQ(toHex(data), toHex(buf.data(), decoded)) << n;
  }
}

}  // namespace
