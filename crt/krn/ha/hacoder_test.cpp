// Base64 and base16 coder against Python's base64 and binascii, including
// the decoder's error results and stop positions.
#include "crt/krn/ha/hacoder.h"

#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using keldor::test::pattern;
using keldor::test::pythonPattern;
using keldor::test::runPython;
using keldor::test::toHex;

namespace {

// Checks the coder in three ways: against text printed by short Python scripts, against tables of
// expected result codes and stop positions, and with destinations that end at an inaccessible
// page. encodeUC turns one encoder call into a string for the encoding tests and the round trip,
// while runDecode plays a table row through one of four decoders, base64 or base16, character or
// single-byte. Both start the written count at a nonzero value, so a routine that fails to set it
// shows up as a wrong result. The tests share no variables and can run in any order.
std::string encodeUC(const std::vector<std::uint8_t>& data, ha_alphabet_e alphabet,
                     uint64_t lineLength = 0, const char* lineBreak = nullptr, int* rc = nullptr)
{
  // 5n + 64 bytes cover the tightest layout, lines of one group with a two-character break: 6
  // characters for every 3 bytes, about 2n + 6.
  std::string out(4 * data.size() + 64 + data.size(), '\0');
  // For empty data a count left at 99 would return the 64 zero bytes of the buffer instead of an
  // empty string, and the comparison would fail.
  uint64_t written = 99;
  int result = haEncBase64UC(data.data(), data.size(), alphabet, lineLength, lineBreak, out.data(),
                             out.size(), &written);
  if (rc != nullptr) {
    *rc = result;
  } else {
    // Callers that pass no rc are promised a successful encoding, so they can compare the text
    // directly.
    EXPECT_EQ(0, result);
  }
  return out.substr(0, written);
}

TEST(Base64Encode, MatchesPythonForBothAlphabets)
{
  // 0 to 5 cover the empty input and every remainder modulo 3, hence all padding forms. 57 bytes
  // fill exactly 76 characters, and 58 and 59 go just past that.
  const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 57, 58, 59, 300};
  std::string program = "import base64\n";
  for (std::size_t n : lengths) {
    // One output line per length, standard and URL-safe text joined by '|', which is in neither
    // alphabet and so splits the line without ambiguity.
    program += "print(base64.b64encode(" + pythonPattern(n, 9) + ").decode() + '|' + base64.urlsafe_b64encode(" +
               pythonPattern(n, 9) + ").decode())\n";
  }
  std::istringstream expected(runPython(program));
  for (std::size_t n : lengths) {
    std::string line;
    // Stops the test if the script printed fewer lines than there are lengths, as when Python
    // fails.
    ASSERT_TRUE(std::getline(expected, line));
    const auto data = pattern(n, 9);
    // For n = 0 the vector may hand over a null pointer, which the encoder accepts because the
    // length is 0 as well.
    EXPECT_EQ(line, encodeUC(data, ALPHABET_UC_BASE64) + "|" + encodeUC(data, ALPHABET_UC_BASE64URL)) << n;
    std::vector<std::uint8_t> sb(4 * n + 4);
    uint64_t written = 0;
    // The single-byte routine has its own selectors, so the same text is requested here with a
    // UTF8 alphabet in place of the UC one.
    ASSERT_EQ(0, haEncBase64SB(data.data(), n, ALPHABET_UTF8_BASE64URL, 0, nullptr, sb.data(), sb.size(), &written));
    EXPECT_EQ(line.substr(line.find('|') + 1), std::string(sb.begin(), sb.begin() + written)) << n;
  }
}

TEST(Base64Encode, LineBreaks)
{
  const auto ab = keldor::test::bytesOf("ab");
  EXPECT_EQ("YWI=", encodeUC(ab, ALPHABET_UC_BASE64));
  // The break follows the last line too, not just the gaps between lines: a single full line of 4
  // characters still ends in a newline.
  EXPECT_EQ("YWI=\n", encodeUC(ab, ALPHABET_UC_BASE64, 4, "\n"));
  // Lines are the line length rounded up to whole groups; Python's
  // encodebytes breaks after 76 characters.
  const auto data = pattern(120, 1);
  // encodebytes ends its output with a newline of its own; end='' keeps print from adding a second
  // one.
  const std::string mime = runPython("import base64\nprint(base64.encodebytes(" + pythonPattern(120, 1) +
                                     ").decode(), end='')\n");
  // 120 bytes give 160 characters, so the lines hold 76, 76 and 8, each followed by a break.
  EXPECT_EQ(mime, encodeUC(data, ALPHABET_UC_BASE64, 76, "\n"));
  // 74 is not a multiple of 4 and rounds up to 19 groups, which is 76 characters again.
  EXPECT_EQ(mime, encodeUC(data, ALPHABET_UC_BASE64, 74, "\n"));
  std::string crlf = mime;
  // After the replacement the newline sits at at + 1, so the search resumes at at + 2; starting
  // any earlier would find the same newline forever.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.replace(at, 1, "\r\n");
  }
  EXPECT_EQ(crlf, encodeUC(data, ALPHABET_UC_BASE64, 76, "\r\n"));
}

TEST(Base64Encode, Errors)
{
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  char dst[16];
  uint64_t written = 7;
  // Pointer and length are separate fields so that a null source can be paired with 0 bytes, which
  // succeeds, and with 3 bytes, which is a bad argument. The capacity rows sit next to the exact
  // need: 6 bytes take 8 characters, so 7 is refused.
  struct Case {
    const uint8_t* src;
    uint64_t length;
    int alphabet;
    uint64_t lineLength;
    const char* lineBreak;
    uint64_t capacity;
    int rc;
  } cases[] = {
      {nullptr, 0, ALPHABET_UC_BASE64, 0, nullptr, 16, 0},
      {nullptr, 3, ALPHABET_UC_BASE64, 0, nullptr, 16, -1},
      {src, 3, ALPHABET_UC_BASE64, 4, nullptr, 16, -1},
      {src, 3, ALPHABET_B7_BASE64, 0, nullptr, 16, -2},  // single-byte selector on the UC routine
      {src, 6, ALPHABET_UC_BASE64, 0, nullptr, 7, -3},
      {src, 6, ALPHABET_UC_BASE64, 4, "\n", 9, -3},  // 8 characters and 2 breaks
      {src, 6, ALPHABET_UC_BASE64, 4, "\n", 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rc, haEncBase64UC(c.src, c.length, static_cast<ha_alphabet_e>(c.alphabet), c.lineLength,
                                  c.lineBreak, dst, c.capacity, &written));
    // The count is checked for refused calls only; a refusal has to report 0 characters.
    if (c.rc != 0) {
      EXPECT_EQ(0u, written);
    }
  }
  uint8_t sb[16];
  // A capacity of 16 is ample for 3 bytes, so the selector alone can cause these refusals: one
  // belongs to the character routine, the other to base16.
  EXPECT_EQ(-2, haEncBase64SB(src, 3, ALPHABET_UC_BASE64, 0, nullptr, sb, 16, &written));
  EXPECT_EQ(-2, haEncBase64SB(src, 3, ALPHABET_B7_BASE16, 0, nullptr, sb, 16, &written));
}

TEST(Base64Encode, HugeLengthsNeverWrapTheSizeCheck)
{
  // The destination ends against an inaccessible page, so a write past the
  // capacity faults. A line length near the maximum (meaning "no line limit")
  // or a source length near the maximum must not wrap the size computations.
  const uint64_t huge = UINT64_MAX;
  // The rows come in pairs around the exact need: two bytes with a huge line length form one line,
  // so 4 characters plus "\n" need 5, and plus "\r\n" need 6. Rounding UINT64_MAX up to whole
  // groups by adding 3 would wrap to 2, which is what these line lengths provoke.
  struct Case {
    uint64_t srcLength;
    uint64_t lineLength;
    const char* lineBreak;
    uint64_t capacity;
    int rc;
    const char* text;
  } cases[] = {
      {2, huge, "\n", 4, -3, ""},
      {2, huge, "\n", 5, 0, "YWI=\n"},
      {2, huge - 1, "\n", 4, -3, ""},
      {2, huge - 2, "\r\n", 5, -3, ""},
      {2, huge - 2, "\r\n", 6, 0, "YWI=\r\n"},
      {2, 0, nullptr, 4, 0, "YWI="},
      {huge, 0, nullptr, 8, -3, ""},      // 4 * ((n + 2) / 3) would be 0
      {huge - 1, 0, nullptr, 8, -3, ""},  // and 4 here
      {huge / 2, 0, nullptr, 8, -3, ""},  // 4 * groups would wrap to a small size
      {huge, 4, "\n", 8, -3, ""},
  };
  // Three real bytes back even the rows that claim a source length near the maximum, so the
  // encoder must refuse those before it reads the source.
  const uint8_t ab[3] = {'a', 'b', 'c'};
  for (const auto& c : cases) {
    SCOPED_TRACE("source length " + std::to_string(c.srcLength) + ", line length " +
                 std::to_string(c.lineLength) + ", capacity " + std::to_string(c.capacity));
    keldor::test::GuardPageBuffer uc(c.capacity);
    uint64_t written = 9;
    EXPECT_EQ(c.rc, haEncBase64UC(ab, c.srcLength, ALPHABET_UC_BASE64, c.lineLength, c.lineBreak,
                                  reinterpret_cast<char*>(uc.data()), c.capacity, &written));
    // A refused row expects an empty string, which comes out only if the encoder has set the count
    // from 9 to 0.
    EXPECT_EQ(c.text, std::string(reinterpret_cast<char*>(uc.data()), written));
    keldor::test::GuardPageBuffer sb(c.capacity);
    // Set again so that the single-byte call has to write the count itself and can't pass on the
    // value left by the first call.
    written = 9;
    EXPECT_EQ(c.rc, haEncBase64SB(ab, c.srcLength, ALPHABET_B7_BASE64, c.lineLength, c.lineBreak,
                                  sb.data(), c.capacity, &written));
    EXPECT_EQ(c.text, std::string(reinterpret_cast<char*>(sb.data()), written));
  }
}

// One decoder call with its expected outcome. On failure bytes stays empty, but stop still counts:
// it tells how far the completed groups reached.
struct DecodeCase {
  const char* input;
  int alphabet;
  int flags;
  bool singleByte;
  int rc;
  const char* bytes;     // hex of the decoded bytes (on success)
  std::size_t stop;      // stop position as an offset into the input
  // Rows may lower this but not raise it above 64, the size of the buffer that runDecode passes.
  uint64_t capacity = 64;
};

// Picks the routine by base16 and singleByte, then compares code, stop offset and bytes. The
// alphabet goes through unchecked, so a row can pair a routine with the wrong selector on purpose.
void runDecode(const DecodeCase& c, bool base16)
{
  // The copy must outlive the call, as the returned stop pointer points into it and is turned into
  // an offset by subtraction.
  std::string in = c.input;
  std::vector<std::uint8_t> out(64, 0);
  uint64_t written = 77;
  int rc;
  std::size_t stop;
  if (c.singleByte) {
    const uint8_t* at = nullptr;
    const auto* src = reinterpret_cast<const uint8_t*>(in.data());
    rc = base16 ? haDecBase16SB(src, in.size(), static_cast<ha_alphabet_e>(c.alphabet), c.flags, out.data(), c.capacity, &written, &at)
                : haDecBase64SB(src, in.size(), static_cast<ha_alphabet_e>(c.alphabet), c.flags, out.data(), c.capacity, &written, &at);
    // The offset has a meaning only if the decoder sets the pointer on failures as well, even for
    // a refused selector, where the tables expect 0.
    stop = static_cast<std::size_t>(at - src);
  } else {
    const char* at = nullptr;
    rc = base16 ? haDecBase16UC(in.data(), in.size(), static_cast<ha_alphabet_e>(c.alphabet), c.flags, out.data(), c.capacity, &written, &at)
                : haDecBase64UC(in.data(), in.size(), static_cast<ha_alphabet_e>(c.alphabet), c.flags, out.data(), c.capacity, &written, &at);
    stop = static_cast<std::size_t>(at - in.data());
  }
  SCOPED_TRACE(std::string("input \"") + c.input + "\" flags " + std::to_string(c.flags));
  EXPECT_EQ(c.rc, rc);
  EXPECT_EQ(c.stop, stop);
  if (rc == 0) {
    EXPECT_EQ(c.bytes, toHex(out.data(), written));
  } else {
    // A failure reports no bytes even when earlier groups were decoded: "YWJjZGVm" with room for 5
    // stops at 4 but has a count of 0.
    EXPECT_EQ(0u, written);
  }
}

TEST(Base64Decode, ResultsAndStopPositions)
{
  // Flags add up: 3 tolerates whitespace and skips foreign characters, 5 tolerates whitespace and
  // a missing padding. "YWJj*ZA==" shows the stop rule: with flag 1 the first group completes and
  // '*' fails at offset 4, with 3 the '*' is skipped and decoding runs to offset 9.
  const DecodeCase cases[] = {
      {"YWI=", ALPHABET_B7_BASE64, 0, true, 0, "6162", 4},
      {"YWI=X", ALPHABET_B7_BASE64, 0, true, -4, "", 4},   // characters after the padding
      {"YWI=X", ALPHABET_B7_BASE64, 1, true, 0, "6162", 4},
      {"YW", ALPHABET_UC_BASE64, 0, false, -5, "", 0},
      {"YW", ALPHABET_B7_BASE64, 5, true, 0, "61", 2},     // missing padding tolerated
      {"YW", ALPHABET_UC_BASE64, 5, false, -5, "", 0},     // but not by the character decoder
      {"YQ=", ALPHABET_B7_BASE64, 5, true, 0, "61", 3},    // missing second "="
      {"YQ=X", ALPHABET_UC_BASE64, 0, false, -5, "", 0},
      {"YQ==", ALPHABET_UC_BASE64, 0, false, 0, "61", 4},
      {"YW I=", ALPHABET_UC_BASE64, 0, false, -4, "", 0},
      {"YW I=", ALPHABET_UC_BASE64, 1, false, 0, "6162", 5},
      {"YWJj\r\nZGVm", ALPHABET_UC_BASE64, 1, false, 0, "616263646566", 10},
      {"YWJj*ZA==", ALPHABET_UC_BASE64, 1, false, -4, "", 4},
      {"YWJj*ZA==", ALPHABET_UC_BASE64, 3, false, 0, "61626364", 9},
      {"-_-_", ALPHABET_UC_BASE64URL, 0, false, 0, "fbffbf", 4},
      {"-_-_", ALPHABET_UC_BASE64, 0, false, -4, "", 0},
      {"+/+/", ALPHABET_UTF8_BASE64, 0, true, 0, "fbffbf", 4},
      {"YWJjZGVm", ALPHABET_UC_BASE64, 0, false, -3, "", 4, 5},  // second group has no room
      {"YWI=", ALPHABET_UC_BASE64, 0, false, -3, "", 0, 1},
      {"Y===", ALPHABET_UC_BASE64, 0, false, -4, "", 2},   // one digit is dropped; "==" follows
      {"", ALPHABET_UC_BASE64, 0, false, 0, "", 0},
      {"YWI=", ALPHABET_B7_BASE64, 0, false, -2, "", 0},   // selector of the other routine
      {"YWI=", ALPHABET_UC_BASE16, 0, false, -2, "", 0},
  };
  for (const auto& c : cases) {
    runDecode(c, false);
  }
}

TEST(Base64Decode, RoundTripAndAgreementWithPython)
{
  // Python's strict decoder and ours agree on what is valid.
  const char* inputs[] = {"QUJD", "QUI=", "QQ==", "QUJDRA==", "QUJ=", "QU==x", "Q", "QUJDR", "QU=JD"};
  std::string program = "import base64, binascii\n";
  for (const char* in : inputs) {
    // Errors are caught per input, so the script goes on and prints exactly one line for each,
    // keeping its output in step with the array.
    program += "try:\n  print(base64.b64decode('" + std::string(in) + "', validate=True).hex())\nexcept binascii.Error:\n  print('error')\n";
  }
  std::istringstream expected(runPython(program));
  for (const char* in : inputs) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line));
    std::string text = in;
    std::vector<std::uint8_t> out(16);
    uint64_t written = 0;
    int rc = haDecBase64UC(text.data(), text.size(), ALPHABET_UC_BASE64, 0, out.data(), out.size(), &written, nullptr);
    // Only success or failure and the bytes are compared, since Python has no counterpart to the
    // separate error codes.
    EXPECT_EQ(line, rc == 0 ? toHex(out.data(), written) : "error") << in;
  }
  for (std::size_t n : {1u, 2u, 3u, 100u}) {
    const auto data = pattern(n, 4);
    // Lines of 8 characters put breaks inside the text and at its end; 100 bytes make 136
    // characters in 17 lines. The decoder below therefore needs flag 1 to pass over them.
    const std::string text = encodeUC(data, ALPHABET_UC_BASE64URL, 8, "\r\n");
    std::vector<std::uint8_t> out(n + 3);
    uint64_t written = 0;
    ASSERT_EQ(0, haDecBase64UC(text.data(), text.size(), ALPHABET_UC_BASE64URL, 1, out.data(), out.size(), &written, nullptr));
    EXPECT_EQ(toHex(data), toHex(out.data(), written));
  }
}

TEST(CoderDecode, ExactCapacityAgainstAGuardPage)
{
  // Each decoder fills a destination of exactly the decoded size and refuses
  // one byte less, without touching the page behind it.
  struct Case {
    const char* input;
    bool base16;
    const char* bytes;
  } cases[] = {
      {"YWJjZA==", false, "61626364"},
      {"YWJjZGU=", false, "6162636465"},
      {"YWJjZGVm", false, "616263646566"},
      {"61626364", true, "61626364"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string in = c.input;
    // Two hex digits stand for one byte, so "61626364" means a destination of 4.
    const std::size_t size = std::strlen(c.bytes) / 2;
    // The padded inputs matter here: the last group of "YWJjZA==" yields one byte, so a decoder
    // that demanded room for three would wrongly refuse a capacity of 4.
    for (std::size_t capacity : {size, size - 1}) {
      keldor::test::GuardPageBuffer out(capacity);
      uint64_t written = 9;
      const int rc = c.base16 ? haDecBase16UC(in.data(), in.size(), ALPHABET_UC_BASE16, 0, out.data(),
                                              capacity, &written, nullptr)
                              : haDecBase64UC(in.data(), in.size(), ALPHABET_UC_BASE64, 0, out.data(),
                                              capacity, &written, nullptr);
      EXPECT_EQ(capacity == size ? 0 : -3, rc) << capacity;
      EXPECT_EQ(capacity == size ? c.bytes : "", toHex(out.data(), written));
    }
  }
}

TEST(Base16Decode, ResultsAndStopPositions)
{
  // Bytes complete in pairs of digits, so "0a1" stops at 2 with an incomplete pair. '=' has no
  // padding role in base16: it is a foreign character, refused with flag 1 and skipped with 3.
  const DecodeCase cases[] = {
      {"0aFf", ALPHABET_UC_BASE16, 0, false, 0, "0aff", 4},
      {"0a1", ALPHABET_UC_BASE16, 0, false, -5, "", 2},
      {"0aFf", ALPHABET_B7_BASE16, 0, false, -2, "", 0},
      {"0aFf", ALPHABET_B7_BASE16, 0, true, 0, "0aff", 4},
      {"0a ff", ALPHABET_UTF8_BASE16, 0, true, -4, "", 2},
      {"0a ff", ALPHABET_UTF8_BASE16, 1, true, 0, "0aff", 5},
      {"0a=ff", ALPHABET_UC_BASE16, 1, false, -4, "", 2},
      {"0a=f f", ALPHABET_UC_BASE16, 3, false, 0, "0aff", 6},
      {"0aff", ALPHABET_UC_BASE16, 0, false, -3, "", 2, 1},
      {"DEADBEEF", ALPHABET_UC_BASE16, 0, false, 0, "deadbeef", 8},
  };
  for (const auto& c : cases) {
    runDecode(c, true);
  }
  // Python's unhexlify reads the same digits.
  EXPECT_EQ("0aff\n", runPython("import binascii\nprint(binascii.unhexlify('0aFf').hex())\n"));
}

TEST(CoderArguments, NullSourceAndOutput)
{
  uint8_t out[4];
  uint64_t written = 1;
  EXPECT_EQ(-1, haDecBase64UC(nullptr, 4, ALPHABET_UC_BASE64, 0, out, 4, &written, nullptr));
  // Null is acceptable when there is nothing to read; the same pointer with a length of 4 is
  // refused above.
  EXPECT_EQ(0, haDecBase64UC(nullptr, 0, ALPHABET_UC_BASE64, 0, out, 4, &written, nullptr));
  // The output count is mandatory, whereas the stop pointer after it may be null.
  EXPECT_EQ(-1, haDecBase16UC("00", 2, ALPHABET_UC_BASE16, 0, out, 4, nullptr, nullptr));
  ha_initialize_rtables();  // a second build is harmless
}

}  // namespace
