// Fixed-length fields, byte search and translation, and 7-bit copies.
#include "crt/krn/rscp/strf.h"

#include "tests/support/CLocale.hpp"
#include "tests/support/GuardPageBuffer.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Checks the fixed-length field routines, the byte search and translation routines and the 7-bit
// copies against small literal inputs with exact results. Output buffers are often filled with a
// marker such as 'Z' or 'x' first, so that a byte written too far, or left unwritten, shows. The
// translation test depends on the process locale and switches it in two stages. The 7-bit test
// depends on a replacement counter that carries over from call to call, so it resets the counter
// before reading it.
TEST(FixedFields, LengthEmptinessAndSearch)
{
  EXPECT_EQ(2, strflen("ab  ", 4));
  EXPECT_EQ(0, strflen("    ", 4));
  EXPECT_EQ(4, strflen(" a b", 4));  // leading blanks count
  // A null field is empty whatever length is given with it.
  EXPECT_EQ(0, strflen(nullptr, 4));
  EXPECT_EQ(0, strflen("ab", -1));
  EXPECT_EQ(1, strfempty("   ", 3));
  EXPECT_EQ(1, strfempty("x", 0));
  EXPECT_EQ(0, strfempty("  x", 3));
  const char* field = "abcabc";
  EXPECT_EQ(field + 2, strfchr(field, 'c', 6));
  // Length 2 covers just "ab"; the 'c' at index 2 lies outside the field and must not be found.
  EXPECT_EQ(nullptr, strfchr(field, 'c', 2));
  EXPECT_EQ(nullptr, strfchr(field, 'c', 0));
  EXPECT_EQ(1, strfall("----", '-', 4));
  EXPECT_EQ(0, strfall("---x", '-', 4));
  // No byte contradicts the filler in an empty field, so the answer is 1 although 'x' is not '-'.
  EXPECT_EQ(1, strfall("x", '-', 0));
  const unsigned char raw[] = {0xFF, 0xFF, 0xFE};
  EXPECT_EQ(1, strfallR(raw, 0xFF, 2));
  EXPECT_EQ(0, strfallR(raw, 0xFF, 3));
}

TEST(FixedFields, CopiesIntoAndOutOfFields)
{
  char out[16];
  std::memset(out, 'Z', sizeof out);
  EXPECT_STREQ("ab", strzcpy(out, "ab  ", 4));
  EXPECT_STREQ("", strzcpy(out, "    ", 4));

  // The size includes the terminator. "abc  " has 3 significant bytes, so 4 is the smallest size
  // that fits; size 3 gives "ab" with fits 0, and size 1 has room for the terminator alone.
  struct Z3 {
    int size;
    const char* expected;  // null: nothing written
    int fits;
  } z3[] = {{3, "ab", 0}, {4, "abc", 1}, {6, "abc", 1}, {1, "", 0}, {0, nullptr, 0}};
  for (const auto& c : z3) {
    std::memset(out, 'Z', sizeof out);
    // Neither valid answer is -1, so a call that forgets to set the flag fails the check below.
    int fits = -1;
    strz3cpy(out, c.size, "abc  ", 5, &fits);
    if (c.expected == nullptr) {
      EXPECT_EQ('Z', out[0]);
    } else {
      EXPECT_STREQ(c.expected, out) << c.size;
    }
    EXPECT_EQ(c.fits, fits) << c.size;
  }

  // The copy ends at the first blank or after max bytes, and the count copied is returned. The
  // terminator comes on top of max: the call with max 2 writes three bytes.
  EXPECT_EQ(3, strz2cpy(out, "abc def", 10));
  EXPECT_STREQ("abc", out);
  EXPECT_EQ(2, strz2cpy(out, "abc", 2));
  EXPECT_STREQ("ab", out);
  EXPECT_EQ(0, strz2cpy(out, "abc", 0));
  EXPECT_STREQ("", out);
  unsigned char rawOut[8];
  const unsigned char rawIn[] = {0xE4, 0x41, 0x20, 0x42, 0};
  // 0xE4 and 0x41 are copied and the blank 0x20 ends the copy, hence 2; a byte above 0x7F is
  // ordinary data.
  EXPECT_EQ(2, strz2cpyR(rawOut, rawIn, 8));

  keldor::test::GuardPageBuffer five(5);  // no terminator may follow the field
  strfcpy(reinterpret_cast<char*>(five.data()), "abc", 5);
  EXPECT_EQ("abc  ", std::string(reinterpret_cast<char*>(five.data()), 5));
  keldor::test::GuardPageBuffer two(2);
  strfcpy(reinterpret_cast<char*>(two.data()), "abc", 2);
  EXPECT_EQ("ab", std::string(reinterpret_cast<char*>(two.data()), 2));
  strfcpy(reinterpret_cast<char*>(five.data()), nullptr, 5);
  EXPECT_EQ("     ", std::string(reinterpret_cast<char*>(five.data()), 5));
  // There is nothing to compare here: the check is that a null destination returns without a
  // write.
  strfcpy(nullptr, "abc", 5);

  char dst[6];
  std::memcpy(dst, "xxxxxx", 6);
  strffcpy(dst, 6, "ab", 2);
  EXPECT_EQ("ab    ", std::string(dst, 6));
  // Just the first three bytes are written this time; the three blanks behind them remain from the
  // call before.
  strffcpy(dst, 3, "abcdef", 6);
  EXPECT_EQ("abc   ", std::string(dst, 6));
  std::memcpy(dst, "xxxxxx", 6);
  // A null source of length 0 leaves the destination alone, while a null source with a positive
  // length blanks all of it.
  strffcpy(dst, 6, nullptr, 0);
  EXPECT_EQ("xxxxxx", std::string(dst, 6));
  strffcpy(dst, 6, nullptr, 3);
  EXPECT_EQ("      ", std::string(dst, 6));
}

TEST(FixedFields, EqualityAndComparison)
{
  EXPECT_EQ(1, strfeql("ab  ", "ab", 4));
  EXPECT_EQ(0, strfeql("ab  ", "a", 4));
  // Trailing blanks are dropped from the field but not from the terminated string, so "ab "
  // differs from a field holding "ab".
  EXPECT_EQ(0, strfeql("ab  ", "ab ", 4));
  EXPECT_EQ(1, strfeql(nullptr, nullptr, 4));
  EXPECT_EQ(0, strfeql("ab", nullptr, 2));

  EXPECT_EQ(1, strffeql("ab", 2, "ab  ", 4));
  EXPECT_EQ(0, strffeql("ab", 2, "abx ", 4));
  EXPECT_EQ(1, strffeql("ab  ", 4, "ab", 2));
  EXPECT_EQ(0, strffeql("ab c", 4, "ab d", 4));
  EXPECT_EQ(1, strffeql(nullptr, 0, nullptr, 3));
  EXPECT_EQ(0, strffeql("ab", 2, nullptr, 0));

  // The result has two forms. Where both sides still have a byte and the bytes differ, it is 1 or
  // -1. Where one side has run out, it is the other side's next byte, negated if that byte is the
  // string's: "ab  " has 2 significant bytes, so against "abc" it gives -'c'.
  struct Cmp {
    const char* field;
    int length;
    const char* string;
    int result;
  } cmp[] = {
      {"ab  ", 4, "ab", 0},
      {"ab  ", 4, "abc", -'c'},
      {"abc ", 4, "ab", 'c'},
      {"abd", 3, "abc", 1},
      {"abb", 3, "abc", -1},
      {"xy", 2, nullptr, 'x'},
      {nullptr, 2, nullptr, 0},
      {nullptr, 2, "q", -'q'},
      {"xy", 0, "q", -'q'},
      {"\xE4", 1, "a", 1},  // bytes compare unsigned
  };
  for (const auto& c : cmp) {
    EXPECT_EQ(c.result, strfcmp(c.field, c.string, c.length)) << (c.field ? c.field : "null") << " vs "
                                                             << (c.string ? c.string : "null");
  }
  EXPECT_EQ(0, strffcmp("ab  ", 4, "ab", 2));
  EXPECT_EQ(-'c', strffcmp("ab", 2, "abc ", 4));
  EXPECT_EQ('c', strffcmp("abc", 3, "ab ", 3));
  EXPECT_EQ(-1, strffcmp("abb", 3, "abc", 3));
  EXPECT_EQ('x', strffcmp("x", 1, nullptr, 0));
  EXPECT_EQ(-'y', strffcmp(nullptr, 0, "y", 1));
  EXPECT_EQ(-'y', strffcmp("x", 0, "y", -1));  // a negative length counts as given
  EXPECT_EQ(0, strffcmp(nullptr, 0, "y", 0));
}

TEST(ByteRoutines, TranslationUnderscoresAndSearch)
{
  // The table upper-cases ASCII letters and turns bytes from 0x80 up into '?', so a translated
  // high byte is easy to tell from one left alone.
  unsigned char upper[256];
  for (int i = 0; i < 256; i++) {
    upper[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : (i >= 0x80 ? '?' : i));
  }
  unsigned char dst[4];
  const unsigned char src[] = {'a', 'B', 0xC3, 0xA4};
  // A single-byte locale translates every byte.
  std::optional<keldor::test::CLocaleScope> singleByte(std::in_place);
  memctr(dst, src, 4, upper);
  EXPECT_EQ(std::string("AB??"), std::string(reinterpret_cast<char*>(dst), 4));

  unsigned char buf[4];
  std::memcpy(buf, src, 4);
  memtr(buf, 4, upper);
  EXPECT_EQ(std::string("AB??"), std::string(reinterpret_cast<char*>(buf), 4));
  singleByte.reset();
  // In a multibyte locale a two-byte character is left alone.
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  // A later setlocale call may overwrite the string it returned earlier, so the name is copied
  // before the locale changes.
  std::string savedLocale = saved ? saved : "C";
  // Where the system lacks this locale the block is skipped and the test still passes.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    std::memcpy(buf, src, 4);
    memtr(buf, 4, upper);
    EXPECT_EQ(std::string("AB\xC3\xA4"), std::string(reinterpret_cast<char*>(buf), 4));
    std::setlocale(LC_CTYPE, savedLocale.c_str());
  }

  // The underscore routines change the text in place, so they get writable arrays instead of
  // literals.
  char s1[] = "a_b_";
  EXPECT_STREQ("a b ", strca_(s1));
  char s2[] = "a__";
  EXPECT_STREQ("a  ", strct_(s2));
  char s3[] = "___";
  EXPECT_STREQ("   ", strct_(s3));
  // strct_ replaces just the run of underscores at the end; a leading one stays.
  char s4[] = "_a";
  EXPECT_STREQ("_a", strct_(s4));
  char s5[] = "";
  EXPECT_STREQ("", strct_(s5));

  const char* seq = "abcabcab";
  EXPECT_EQ(seq + 1, UcaFindUca(seq, 8, "bc", 2));
  EXPECT_EQ(seq, MemFindMem(seq, 8, "x", 0));
  EXPECT_EQ(nullptr, MemFindMem(seq, 8, "cb", 2));
  EXPECT_EQ(nullptr, MemFindMem(seq, 1, "ab", 2));
  // The match ends flush with the sequence, so the last possible start must be tried too.
  EXPECT_EQ(seq + 6, MemFindMem(seq + 6, 2, "ab", 2));
  EXPECT_EQ(seq + 4, MemFindRevMem(seq, 8, "bc", 2));
  EXPECT_EQ(seq + 6, MemFindRevMem(seq, 8, "ab", 2));
  // An empty pattern matches at the end when searching backwards, but at the start when searching
  // forwards.
  EXPECT_EQ(seq + 8, MemFindRevMem(seq, 8, "", 0));
  EXPECT_EQ(nullptr, MemFindRevMem(seq, 1, "ab", 2));
  EXPECT_EQ(seq + 3, UcsFindRevUcs(seq, "abc"));
  EXPECT_EQ(seq + 8, UcsFindRevUcs(seq, ""));
  EXPECT_EQ(nullptr, UcsFindRevUcs("ab", "abc"));
  EXPECT_EQ(nullptr, UcsFindRevUcs(seq, "cc"));
}

TEST(SevenBit, ReplacementAndCounting)
{
  UcsToA7s_ErrReset();
  EXPECT_EQ('#', UcToA7('\xE4'));
  EXPECT_EQ(1, UcsToA7s_ErrCnt());
  EXPECT_EQ('a', UcToA7('a'));
  EXPECT_EQ('#', B8ToA7(0x80));
  EXPECT_EQ(2, UcsToA7s_ErrCnt());
  char out[16];
  UcnToA7n(out, "\xE4", 1);
  EXPECT_EQ('#', out[0]);
  EXPECT_EQ(2, UcsToA7s_ErrCnt());  // the string routines do not count
  UcsToA7s_ErrReset();
  EXPECT_EQ(0, UcsToA7s_ErrCnt());

  // The substitute 0xA0 is itself not 7-bit, so "#" is used instead. The literal is split because
  // the hex escape would otherwise take in the 'c'.
  EXPECT_STREQ("b#c", UcsToA7sSubst(out, "b\xE4" "c", '\xA0'));
  EXPECT_STREQ("b?c", UcsToA7sSubst(out, "b\xE4" "c", '?'));
  std::memset(out, 'Z', sizeof out);
  UcnToA7nSubst(out, "x\xFFy", 3, '_');
  EXPECT_EQ("x_yZ", std::string(out, 4));
  UcnToA7nSubst(out, "q", 0, '_');
  // A count of 0 writes nothing, so the 'x' of the previous call is still there.
  EXPECT_EQ('x', out[0]);

  EXPECT_EQ(0, UcsToA7sCheck(out, "plain"));
  EXPECT_STREQ("plain", out);
  // The copy stops at the first byte that is not 7-bit and, unlike the counted form below,
  // terminates what it has copied.
  EXPECT_EQ(1, UcsToA7sCheck(out, "pl\xE4in"));
  EXPECT_STREQ("pl", out);
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(1, UcnToA7nCheck(out, "ab\xE4" "c", 4));
  EXPECT_EQ("abZ", std::string(out, 3));  // copied up to it, not terminated
  EXPECT_EQ(0, UcnToA7nCheck(out, "abcd", 4));

  EXPECT_STREQ("text", A7sToUcs(out, "text"));
  std::memset(out, 'Z', sizeof out);
  A7nToUcn(out, "abcdef", 3);
  EXPECT_EQ("abcZ", std::string(out, 4));
}

}  // namespace
