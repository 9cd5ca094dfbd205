/* Base64 and base16 encoding and decoding over process-wide reverse tables
   that are built once. */
#include "crt/krn/ha/hacoder.h"

#include <pthread.h>
#include <stddef.h>
#include <string.h>

/* Turns bytes into base64 text, and base64 or base16 text back into bytes, in buffers the caller
   supplies. An encoder picks a digit string by selector and goes through haEncode; the whole
   output is sized before any of it is written. A decoder picks a reverse table and goes through
   haDecode, which has the tables built first and then walks the source with a haDecodeState. The
   outcome is a return code plus a length in written, which stays 0 on failure; decoders also
   report where they stopped. */
static const char b64Standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char b64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/* The marks are negative so that one test, v >= 0, separates digits from all other characters. */
enum { RT_FOREIGN = -1, RT_WHITESPACE = -2, RT_PAD = -3 };

/* One table per alphabet selector; the three forms of an alphabet agree. */
static signed char rtable_b64_b7[256], rtable_b64_uc[256], rtable_b64_utf8[256];
static signed char rtable_b64url_b7[256], rtable_b64url_uc[256], rtable_b64url_utf8[256];
static signed char rtable_b16_b7[256], rtable_b16_uc[256], rtable_b16_utf8[256];
static int rtables_initialized;
static pthread_once_t rtablesOnce = PTHREAD_ONCE_INIT;

static void haBuildReverseTable(signed char* table, const char* digits, int withPad)
{
  signed char local[256];
  memset(local, RT_FOREIGN, sizeof(local));
  for (int i = 0; digits[i] != '\0'; i++) {
    local[(unsigned char)digits[i]] = (signed char)i;
  }
  /* Sixteen digits mean base16, which also takes lower case: both A and a give 10. */
  if (strlen(digits) == 16) {
    for (int i = 10; i < 16; i++) {
      local[(unsigned char)("abcdef"[i - 10])] = (signed char)i;
    }
  }
  local[' '] = local['\t'] = local['\r'] = local['\n'] = RT_WHITESPACE;
  if (withPad) {
    local['='] = RT_PAD;
  }
  memcpy(table, local, sizeof(local));
}

static void haBuildReverseTables(void)
{
  haBuildReverseTable(rtable_b64_b7, b64Standard, 1);
  haBuildReverseTable(rtable_b64_uc, b64Standard, 1);
  haBuildReverseTable(rtable_b64_utf8, b64Standard, 1);
  haBuildReverseTable(rtable_b64url_b7, b64Url, 1);
  haBuildReverseTable(rtable_b64url_uc, b64Url, 1);
  haBuildReverseTable(rtable_b64url_utf8, b64Url, 1);
  haBuildReverseTable(rtable_b16_b7, "0123456789ABCDEF", 0);
  haBuildReverseTable(rtable_b16_uc, "0123456789ABCDEF", 0);
  haBuildReverseTable(rtable_b16_utf8, "0123456789ABCDEF", 0);
  rtables_initialized = 1;
}

/* pthread_once lets one thread build the tables while others that arrive meanwhile wait. haDecode
   calls this before each decoding, so no lookup sees a half-built table. */
void ha_initialize_rtables(void)
{
  pthread_once(&rtablesOnce, haBuildReverseTables);
}

/* ---- encoding ---- */

static int haEncBase64(const uint8_t* src, uint64_t n, const char* digits, uint64_t lineLength,
                       const char* lineBreak, unsigned char* dst, uint64_t capacity,
                       uint64_t* written)
{
  if (src == NULL) {
    return n == 0 ? HA_CODER_OK : HA_CODER_BAD_ARGUMENT;
  }
  /* The sizes are worked out by division so that no source or line length,
     however large, wraps them: a line length near the maximum means one line. */
  uint64_t groups = n / 3 + (n % 3 != 0);
  /* Each started group of three bytes takes four characters: 5 bytes make 2 groups and 8
     characters, so a capacity of 7 fails because 7 / 4 is 1. Passing this test also means that 4 *
     groups cannot wrap. */
  if (groups > capacity / 4) {
    return HA_CODER_TOO_SMALL;
  }
  uint64_t encoded = 4 * groups;
  size_t breakLength = 0;
  if (lineLength > 0) {
    if (lineBreak == NULL) {
      return HA_CODER_BAD_ARGUMENT;
    }
    breakLength = strlen(lineBreak);
    /* An upper bound on the breaks written, as a break comes only after a whole group. With 100
       characters, a line length of 76 and a two-character break, lines is 2 and the capacity must
       be at least 104. An empty source gives 0 lines, hence the test before the division. */
    uint64_t lines = encoded / lineLength + (encoded % lineLength != 0);
    if (lines > 0 && breakLength > (capacity - encoded) / lines) {
      return HA_CODER_TOO_SMALL;
    }
  }
  uint64_t out = 0;
  uint64_t inLine = 0;
  uint64_t i = 0;
  /* From here on nothing checks capacity; the tests above cover all output. No terminating null is
     written. */
  for (; i + 3 <= n; i += 3) {
    uint32_t v = ((uint32_t)src[i] << 16) | ((uint32_t)src[i + 1] << 8) | src[i + 2];
    dst[out++] = (unsigned char)digits[(v >> 18) & 0x3F];
    dst[out++] = (unsigned char)digits[(v >> 12) & 0x3F];
    dst[out++] = (unsigned char)digits[(v >> 6) & 0x3F];
    dst[out++] = (unsigned char)digits[v & 0x3F];
    if (lineLength > 0) {
      inLine += 4;
      /* Lines end on a group boundary: a line length of 6 breaks after 8 characters. */
      if (inLine >= lineLength) {
        memcpy(dst + out, lineBreak, breakLength);
        out += breakLength;
        inLine = 0;
      }
    }
  }
  if (n - i == 1) {
    /* The byte fills the first digit and two bits of the second, the other bits being zero: 0x4D
       gives TQ==. */
    uint32_t v = (uint32_t)src[i] << 16;
    dst[out++] = (unsigned char)digits[(v >> 18) & 0x3F];
    dst[out++] = (unsigned char)digits[(v >> 12) & 0x3F];
    dst[out++] = '=';
    dst[out++] = '=';
    inLine += 4;
  } else if (n - i == 2) {
    uint32_t v = ((uint32_t)src[i] << 16) | ((uint32_t)src[i + 1] << 8);
    dst[out++] = (unsigned char)digits[(v >> 18) & 0x3F];
    dst[out++] = (unsigned char)digits[(v >> 12) & 0x3F];
    dst[out++] = (unsigned char)digits[(v >> 6) & 0x3F];
    dst[out++] = '=';
    inLine += 4;
  }
  /* A line still open gets its break too. When the loop has just ended a line, inLine is 0 and no
     second break follows. */
  if (lineLength > 0 && inLine > 0) {
    memcpy(dst + out, lineBreak, breakLength);
    out += breakLength;
  }
  *written = out;
  return HA_CODER_OK;
}

/* Common frame of the two encoders; digits is null for a selector that the
   routine does not accept. */
static int haEncode(const uint8_t* src, uint64_t n, const char* digits, uint64_t lineLength,
                    const char* lineBreak, unsigned char* dst, uint64_t capacity,
                    uint64_t* written)
{
  if (written == NULL) {
    return HA_CODER_BAD_ARGUMENT;
  }
  *written = 0;
  if (digits == NULL) {
    /* A null source is judged before the selector: with length 0 it is accepted even for an
       unsupported alphabet, with any other length it is a bad argument. */
    return src == NULL && n == 0 ? HA_CODER_OK
           : src == NULL         ? HA_CODER_BAD_ARGUMENT
                                 : HA_CODER_BAD_ALPHABET;
  }
  return haEncBase64(src, n, digits, lineLength, lineBreak, dst, capacity, written);
}

int haEncBase64UC(const uint8_t* src, uint64_t srcLength, ha_alphabet_e alphabet,
                  uint64_t lineLength, const char* lineBreak, char* dst, uint64_t capacity,
                  uint64_t* written)
{
  const char* digits = alphabet == ALPHABET_UC_BASE64      ? b64Standard
                       : alphabet == ALPHABET_UC_BASE64URL ? b64Url
                                                           : NULL;
  return haEncode(src, srcLength, digits, lineLength, lineBreak, (unsigned char*)dst, capacity,
                  written);
}

int haEncBase64SB(const uint8_t* src, uint64_t srcLength, ha_alphabet_e alphabet,
                  uint64_t lineLength, const char* lineBreak, uint8_t* dst, uint64_t capacity,
                  uint64_t* written)
{
  const char* digits = NULL;
  switch (alphabet) {
  case ALPHABET_B7_BASE64:
  case ALPHABET_UTF8_BASE64: digits = b64Standard; break;
  case ALPHABET_B7_BASE64URL:
  case ALPHABET_UTF8_BASE64URL: digits = b64Url; break;
  default: break;
  }
  return haEncode(src, srcLength, digits, lineLength, lineBreak, dst, capacity, written);
}

/* ---- decoding ---- */

typedef struct haDecodeState {
  const unsigned char* src;
  uint64_t n;
  uint64_t pos;        /* next character to read */
  uint64_t completed;  /* position after the last completed group */
  uint8_t* dst;
  uint64_t capacity;
  /* Bytes stored so far. It never exceeds capacity, so capacity - out cannot wrap. */
  uint64_t out;
} haDecodeState;

/* Ends a decoding whose pending digits are settled. Text left after the padding is an error unless
   whitespace is tolerated; in that case the rest stays unread, whatever it holds. Either way stop
   points at the first unread character, not at the end of the last full group. */
static int haDecBase64Finish(haDecodeState* s, int flags, uint64_t* written, uint64_t* stop)
{
  *stop = s->pos;
  if ((flags & HA_DEC_TOLERATE_WHITESPACE) || s->pos == s->n) {
    *written = s->out;
    return HA_CODER_OK;
  }
  return HA_CODER_BAD_CHARACTER;
}

static int haDecBase64(haDecodeState* s, const signed char* table, int flags, int singleByte,
                       uint64_t* written, uint64_t* stop)
{
  const int tolerant = (flags & HA_DEC_TOLERATE_WHITESPACE) != 0;
  const int skipForeign = (flags & 3) == 3;
  /* Bits 0 and 2 together let the single-byte decoder accept a source that ends without full
     padding. */
  const int lenientEnd = singleByte && (flags & 5) == 5;
  unsigned int group[4];
  int digits = 0;
  int padding = 0;
  *stop = 0;
  while (s->pos < s->n) {
    int v = table[s->src[s->pos]];
    if (v >= 0) {
      group[digits++] = (unsigned int)v;
      s->pos++;
      if (digits == 4) {
        /* Checked before storing, so a group is written whole or not at all; stop then marks the
           end of the last group that fitted. */
        if (s->capacity - s->out < 3) {
          *stop = s->completed;
          return HA_CODER_TOO_SMALL;
        }
        /* Four six-bit values make 24 bits: TWFu is 19, 22, 5 and 46, which gives 0x4D616E. */
        uint32_t bits = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
        s->dst[s->out++] = (uint8_t)(bits >> 16);
        s->dst[s->out++] = (uint8_t)(bits >> 8);
        s->dst[s->out++] = (uint8_t)bits;
        digits = 0;
        s->completed = s->pos;
      }
    } else if (v == RT_PAD) {
      s->pos++;
      padding = 1;
      break;
    } else if ((v == RT_WHITESPACE && tolerant) || (v == RT_FOREIGN && skipForeign)) {
      s->pos++;
    } else {
      *stop = s->completed;
      return HA_CODER_BAD_CHARACTER;
    }
  }
  if (!padding) {
    if (digits == 0) {
      return haDecBase64Finish(s, flags, written, stop);
    }
    if (!lenientEnd) {
      *stop = s->completed;
      return HA_CODER_INCOMPLETE;
    }
  }
  /* Padding, or the end of the source taken as its start. */
  if (digits <= 1) {
    /* Fewer than two digits hold less than eight bits, so no byte is stored. */
    return haDecBase64Finish(s, flags, written, stop);
  }
  /* Three digits give two bytes and two digits give one; the leftover low bits are dropped,
     whatever their value. group[2] is read only when it was set. */
  uint32_t bits = (group[0] << 18) | (group[1] << 12) | (digits == 3 ? group[2] << 6 : 0);
  if (digits == 3) {
    if (s->capacity - s->out < 2) {
      *stop = s->completed;
      return HA_CODER_TOO_SMALL;
    }
    s->dst[s->out++] = (uint8_t)(bits >> 16);
    s->dst[s->out++] = (uint8_t)(bits >> 8);
    return haDecBase64Finish(s, flags, written, stop);
  }
  if (s->capacity - s->out < 1) {
    *stop = s->completed;
    return HA_CODER_TOO_SMALL;
  }
  s->dst[s->out++] = (uint8_t)(bits >> 16);
  /* Two digits call for two pads, and the second must follow the first directly, since no
     whitespace is skipped here. Without it the decoding is incomplete unless lenientEnd is set. */
  if (padding && s->pos < s->n && table[s->src[s->pos]] == RT_PAD) {
    s->pos++;
    return haDecBase64Finish(s, flags, written, stop);
  }
  if (lenientEnd) {
    return haDecBase64Finish(s, flags, written, stop);
  }
  *stop = s->completed;
  return HA_CODER_INCOMPLETE;
}

static int haDecBase16(haDecodeState* s, const signed char* table, int flags, uint64_t* written,
                       uint64_t* stop)
{
  const int tolerant = (flags & HA_DEC_TOLERATE_WHITESPACE) != 0;
  const int skipForeign = (flags & 3) == 3;
  /* High half of the byte being read, or -1 between bytes. For 4D it holds 4 until the 13 arrives,
     and 0x4D is stored. */
  int pending = -1;
  int rc = HA_CODER_OK;
  while (s->pos < s->n && rc == HA_CODER_OK) {
    int v = table[s->src[s->pos]];
    if (v >= 0) {
      s->pos++;
      if (pending < 0) {
        pending = v;
      } else if (s->capacity - s->out < 1) {
        rc = HA_CODER_TOO_SMALL;
      } else {
        s->dst[s->out++] = (uint8_t)((pending << 4) | v);
        pending = -1;
        s->completed = s->pos;
      }
    } else if ((v == RT_WHITESPACE && tolerant) || (v != RT_WHITESPACE && skipForeign)) {
      s->pos++;
    } else {
      rc = HA_CODER_BAD_CHARACTER;
    }
  }
  /* An odd number of digits is incomplete. stop is the position after the last full pair, so
     skipped characters behind it are not included even on success. */
  if (rc == HA_CODER_OK && pending >= 0) {
    rc = HA_CODER_INCOMPLETE;
  }
  *stop = s->completed;
  if (rc == HA_CODER_OK) {
    *written = s->out;
  }
  return rc;
}

/* Common frame of the four decoders: selector, argument and empty-source checks. */
static int haDecode(const unsigned char* src, uint64_t n, const signed char* table, int base64,
                    int singleByte, int flags, uint8_t* dst, uint64_t capacity,
                    uint64_t* written, uint64_t* stop)
{
  ha_initialize_rtables();
  *stop = 0;
  if (table == NULL) {
    return HA_CODER_BAD_ALPHABET;
  }
  if (n == 0) {
    return HA_CODER_OK;
  }
  if (src == NULL) {
    return HA_CODER_BAD_ARGUMENT;
  }
  /* A null dst is given capacity 0, so the first byte to store ends in HA_CODER_TOO_SMALL instead
     of a write. */
  haDecodeState s = {src, n, 0, 0, dst, dst != NULL ? capacity : 0, 0};
  return base64 ? haDecBase64(&s, table, flags, singleByte, written, stop)
                : haDecBase16(&s, table, flags, written, stop);
}

/* Only the address of a table is taken here, so this may run before haDecode has the contents
   built. Null marks a selector that the routine does not accept. */
static const signed char* haDecodeTable(ha_alphabet_e alphabet, int base64, int singleByte)
{
  if (base64 && !singleByte) {
    return alphabet == ALPHABET_UC_BASE64      ? rtable_b64_uc
           : alphabet == ALPHABET_UC_BASE64URL ? rtable_b64url_uc
                                               : NULL;
  }
  if (base64) {
    switch (alphabet) {
    case ALPHABET_B7_BASE64: return rtable_b64_b7;
    case ALPHABET_UTF8_BASE64: return rtable_b64_utf8;
    case ALPHABET_B7_BASE64URL: return rtable_b64url_b7;
    case ALPHABET_UTF8_BASE64URL: return rtable_b64url_utf8;
    default: return NULL;
    }
  }
  if (!singleByte) {
    return alphabet == ALPHABET_UC_BASE16 ? rtable_b16_uc : NULL;
  }
  return alphabet == ALPHABET_B7_BASE16     ? rtable_b16_b7
         : alphabet == ALPHABET_UTF8_BASE16 ? rtable_b16_utf8
                                            : NULL;
}

/* written is required, while stop may be null. stop is set on failure too, as a pointer into the
   source, and becomes null for a null source. */
#define HA_DECODER(name, charType, base64, singleByte)                                      \
  int name(const charType* src, uint64_t srcLength, ha_alphabet_e alphabet, int flags,      \
           uint8_t* dst, uint64_t capacity, uint64_t* written, const charType** stop)       \
  {                                                                                         \
    if (written == NULL) {                                                                  \
      return HA_CODER_BAD_ARGUMENT;                                                         \
    }                                                                                       \
    *written = 0;                                                                           \
    uint64_t at = 0;                                                                        \
    int rc = haDecode((const unsigned char*)src, srcLength,                                 \
                      haDecodeTable(alphabet, base64, singleByte), base64, singleByte,      \
                      flags, dst, capacity, written, &at);                                  \
    if (stop != NULL) {                                                                     \
      *stop = src != NULL ? src + at : NULL;                                                \
    }                                                                                       \
    return rc;                                                                              \
  }

HA_DECODER(haDecBase64UC, char, 1, 0)
HA_DECODER(haDecBase64SB, uint8_t, 1, 1)
HA_DECODER(haDecBase16UC, char, 0, 0)
HA_DECODER(haDecBase16SB, uint8_t, 0, 1)
