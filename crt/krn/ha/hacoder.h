/* Configurable base64 and base16 coder: standard and URL-safe alphabets,
   optional line breaks on encoding, tolerant or strict decoding. The
   coder never writes beyond the capacity it is given. */
#ifndef CRT_KRN_HA_HACODER_H
#define CRT_KRN_HA_HACODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ha_alphabet_e {
  ALPHABET_B7_BASE64 = 1,
  ALPHABET_B7_BASE64URL = 2,
  ALPHABET_UTF8_BASE64 = 3,
  ALPHABET_UTF8_BASE64URL = 4,
  ALPHABET_UC_BASE64 = 5,
  ALPHABET_UC_BASE64URL = 6,
  ALPHABET_B7_BASE16 = 7,
  ALPHABET_UTF8_BASE16 = 8,
  ALPHABET_UC_BASE16 = 9
} ha_alphabet_e;

/* Decoder flags. */
enum {
  HA_DEC_TOLERATE_WHITESPACE = 1,  /* also ends base64 decoding at the padding */
  HA_DEC_SKIP_FOREIGN = 2,         /* with 1: skip characters outside the alphabet */
  HA_DEC_OPTIONAL_PADDING = 4      /* with 1: single-byte base64 accepts a missing padding */
};

/* Result codes. */
enum {
  HA_CODER_OK = 0,
  HA_CODER_BAD_ARGUMENT = -1,   /* null source with a length, line length without break */
  HA_CODER_BAD_ALPHABET = -2,
  HA_CODER_TOO_SMALL = -3,
  HA_CODER_BAD_CHARACTER = -4,
  HA_CODER_INCOMPLETE = -5
};

/* The "UC" routines work on the platform character type (one byte here), the
   "SB" routines on single bytes; both use the same character values. Every
   routine sets *written to 0 first; stop (optional) receives the position
   after the last completed group. */
int haEncBase64UC(const uint8_t* src, uint64_t srcLength, ha_alphabet_e alphabet,
                  uint64_t lineLength, const char* lineBreak, char* dst, uint64_t capacity,
                  uint64_t* written);
int haEncBase64SB(const uint8_t* src, uint64_t srcLength, ha_alphabet_e alphabet,
                  uint64_t lineLength, const char* lineBreak, uint8_t* dst, uint64_t capacity,
                  uint64_t* written);
int haDecBase64UC(const char* src, uint64_t srcLength, ha_alphabet_e alphabet, int flags,
                  uint8_t* dst, uint64_t capacity, uint64_t* written, const char** stop);
int haDecBase64SB(const uint8_t* src, uint64_t srcLength, ha_alphabet_e alphabet, int flags,
                  uint8_t* dst, uint64_t capacity, uint64_t* written, const uint8_t** stop);
int haDecBase16UC(const char* src, uint64_t srcLength, ha_alphabet_e alphabet, int flags,
                  uint8_t* dst, uint64_t capacity, uint64_t* written, const char** stop);
int haDecBase16SB(const uint8_t* src, uint64_t srcLength, ha_alphabet_e alphabet, int flags,
                  uint8_t* dst, uint64_t capacity, uint64_t* written, const uint8_t** stop);
/* Builds the reverse tables once per process; later calls do nothing. */
void ha_initialize_rtables(void);

#ifdef __cplusplus
}
#endif

#endif
