/* In-place base64 of the kernel security module and the default-key codec. */
#include "crt/krn/kstl/kstl.h"

#include "crt/krn/kstl/kstlkey.h"
#include "crt/krn/kstl/kstlwipe.h"

#include <stddef.h>
#include <string.h>

/* The standard alphabet followed by the padding character at index 64. */
static const char kstlB64Table[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

/* Returns 0 to 63 for a digit, 64 for the padding character and -1 for anything else, white space
   included. */
static int kstlB64Index(unsigned char c)
{
  /* strchr also matches the terminator of its string, so without this test a zero byte would come
     back as index 65. */
  const char* hit = c != '\0' ? strchr(kstlB64Table, c) : NULL;
  return hit != NULL ? (int)(hit - kstlB64Table) : -1;
}

uint32_t kstleb64l_encbase64_length(uint32_t inputLength, uint32_t* encodedLength)
{
  if (inputLength == 0) {
    return 1;
  }
  if (encodedLength == NULL) {
    return 2;
  }
  *encodedLength = 4 * ((inputLength + 2) / 3);
  return 0;
}

/* Reads the last two characters, so n must be at least 2. Twelve characters give 12 - 3 = 9 bytes,
   or 8 when the last one is '='. */
static uint32_t kstlDecodedLength(const unsigned char* input, uint32_t n)
{
  uint32_t length = n - n / 4;
  if (input[n - 1] == '=') {
    length--;
    if (input[n - 2] == '=') {
      length--;
    }
  }
  return length;
}

uint32_t kstldb64l_decbase64_length(uint32_t inputLength, const unsigned char* input,
                                    uint32_t* decodedLength)
{
  if (inputLength < 4) {
    return 1;
  }
  if (input == NULL) {
    return 2;
  }
  if (decodedLength == NULL) {
    return 3;
  }
  *decodedLength = kstlDecodedLength(input, inputLength);
  return 0;
}

/* Works in place: four characters read yield three bytes, so `out` never passes `i`. On return 3
   the front of the buffer may already be overwritten and *decodedLength is not set. */
uint32_t kstldb64_decode_base64(unsigned char* buffer, uint32_t inputLength,
                                uint32_t* decodedLength)
{
  if (buffer == NULL || inputLength < 4) {
    return 1;
  }
  if (decodedLength == NULL) {
    return 2;
  }
  uint32_t out = 0;
  for (uint32_t i = 0; i < inputLength; i++) {
    int v = kstlB64Index(buffer[i]);
    if (v < 0) {
      return 3;
    }
    if (v == 64) {
      /* Whatever follows the first '=' is neither decoded nor checked. */
      break;
    }
    /* A byte that would get only zero bits before the padding is not begun. */
    int nextIsPad = i + 1 >= inputLength || buffer[i + 1] == '=';
    /* "TWFu" has the values 19, 22, 5, 46: 19 << 2 | 22 >> 4 is 77 ('M'), 6 << 4 | 5 >> 2 is 97
       ('a'), and 1 << 6 | 46 is 110 ('n'). */
    switch (i % 4) {
    case 0:
      buffer[out] = (unsigned char)(v << 2);
      break;
    case 1:
      buffer[out++] |= (unsigned char)(v >> 4);
      if (!nextIsPad) {
        buffer[out] = (unsigned char)((v & 0x0F) << 4);
      }
      break;
    case 2:
      buffer[out++] |= (unsigned char)(v >> 2);
      if (!nextIsPad) {
        buffer[out] = (unsigned char)((v & 0x03) << 6);
      }
      break;
    default:
      buffer[out++] |= (unsigned char)v;
      break;
    }
  }
  /* The bytes actually decoded: for well-formed input the length that
     kstldb64l_decbase64_length computes, and never more than was written
     when the input ends early or the padding comes too soon. */
  *decodedLength = out;
  return 0;
}

uint32_t kstleb64_encode_base64(unsigned char* buffer, uint32_t inputLength, uint32_t capacity,
                                uint32_t* encodedLength)
{
  if (buffer == NULL || capacity <= 3) {
    return 1;
  }
  if (inputLength == 0 || capacity < inputLength) {
    return 2;
  }
  /* Computed in 64 bits, because the product can exceed 32 bits for a large input. */
  uint64_t encoded = 4 * (((uint64_t)inputLength + 2) / 3);
  if (capacity < encoded) {
    return 3;
  }
  /* The input moves to the end; writing from the front never overtakes it. */
  unsigned char* input = buffer + (capacity - inputLength);
  /* The regions may overlap, hence memmove. With capacity 8 and 5 input bytes the input moves to
     offsets 3 to 7; the last group reads 6 and 7, then writes 4 to 7, so a group must be loaded
     completely before its output is stored. */
  memmove(input, buffer, inputLength);
  uint32_t out = 0;
  for (uint32_t i = 0; i < inputLength; i += 3) {
    uint32_t left = inputLength - i;
    uint32_t b0 = input[i];
    uint32_t b1 = left > 1 ? input[i + 1] : 0;
    uint32_t b2 = left > 2 ? input[i + 2] : 0;
    uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    buffer[out++] = (unsigned char)kstlB64Table[(v >> 18) & 0x3F];
    buffer[out++] = (unsigned char)kstlB64Table[(v >> 12) & 0x3F];
    buffer[out++] = left > 1 ? (unsigned char)kstlB64Table[(v >> 6) & 0x3F] : '=';
    buffer[out++] = left > 2 ? (unsigned char)kstlB64Table[v & 0x3F] : '=';
  }
  *encodedLength = (uint32_t)encoded;
  return 0;
}

/* Changes the bytes in place and keeps the length; no base64 is involved here. The key is fetched
   anew on each call, so encoding and decoding must run under the same key setting. */
static uint32_t kstlDefaultCodec(unsigned char* buffer, uint32_t length, int decode)
{
  if (buffer == NULL || length < 8) {
    return 1;
  }
  unsigned char key[8];
  kstl_codec_default_key(key);
  if (decode) {
    kstldbv1__decode_block_v1(key, sizeof(key), buffer, length);
  } else {
    kstlebv1__encode_block_v1(key, sizeof(key), buffer, length);
  }
  kstl_wipe(key, sizeof(key));
  return 0;
}

uint32_t kstledv1_encode_default_v1(unsigned char* buffer, uint32_t length)
{
  return kstlDefaultCodec(buffer, length, 0);
}

uint32_t kstlddv1_decode_default_v1(unsigned char* buffer, uint32_t length)
{
  return kstlDefaultCodec(buffer, length, 1);
}
