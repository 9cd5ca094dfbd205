/* Message digests (MD5, SHA-1, SHA-2, CRC-32), HMAC, PBKDF2 and the text
   forms of a digest. Every context belongs to the caller; nothing here
   allocates, locks or keeps process-wide state, so separate contexts may be
   used on any number of threads at once. */
#ifndef CRT_KRN_HA_HAXX_H
#define CRT_KRN_HA_HAXX_H

#include <stdint.h>

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum haHashAlgorithm_e {
  HA_ALG_INVALID = 0,
  HA_ALG_MD5 = 42241,
  HA_ALG_SHA1 = 42242,
  HA_ALG_SHA256 = 42243,
  HA_ALG_SHA512 = 42244,
  HA_ALG_SHA384 = 42245,
  HA_ALG_CRC32 = 49952
} haHashAlgorithm_e;

/* Result codes of the SHA family (RFC 3174 style) and of the framework. */
enum {
  haSuccess = 0,
  haNull = 1,            /* null pointer, or zero length where one is needed */
  haBadParam = 2,        /* PBKDF2 output length out of range */
  haStateError = 3,      /* input after the digest was computed */
  haUnknownAlg = 4,
  haBase64Error = 6
};

typedef struct haMD5_CTX {
  uint32_t state[4];
  uint32_t count[2];     /* message length in bits, low word first */
  unsigned char buffer[64];
} haMD5_CTX;

typedef struct haSHA1Context {
  uint32_t Intermediate_Hash[5];
  uint32_t Length_Low;
  uint32_t Length_High;
  int Message_Block_Index;
  uint8_t Message_Block[64];
  int Computed;
  int Corrupted;         /* sticky error code */
} haSHA1Context;

typedef struct haSHA256Context {
  uint32_t Intermediate_Hash[8];
  uint32_t Length_Low;
  uint32_t Length_High;
  int Message_Block_Index;
  uint8_t Message_Block[64];
  int Computed;
  int Corrupted;
} haSHA256Context;

typedef struct haSHA512Context {
  uint64_t Intermediate_Hash[8];
  uint64_t Length_Low;
  uint64_t Length_High;
  int Message_Block_Index;
  uint8_t Message_Block[128];
  int Computed;
  int Corrupted;
} haSHA512Context;

typedef struct haSHA384Context {
  uint64_t Intermediate_Hash[8];
  uint64_t Length_Low;
  uint64_t Length_High;
  int Message_Block_Index;
  uint8_t Message_Block[128];
  int Computed;
  int Corrupted;
} haSHA384Context;

typedef struct haCRC32Context {
  uint32_t Hash;         /* running CRC, 0 after initialisation */
  int Computed;
} haCRC32Context;

/* One running computation of any algorithm. */
typedef struct haxx_CTX_s {
  uint32_t blocksize;
  uint32_t hashsize;
  haHashAlgorithm_e alg;  /* set only once the algorithm's own init succeeded */
  union {
    haMD5_CTX md5;
    haCRC32Context crc32;
    haSHA1Context sha1;
    haSHA256Context sha256;
    haSHA384Context sha384;
    haSHA512Context sha512;
  } alg_ctx;
  union {
    uint8_t generic[64];
    uint8_t sha512[64];
    uint8_t sha384[48];
    uint8_t sha256[32];
    uint8_t sha1[20];
    uint8_t md5[16];
    uint8_t crc32[4];
  } digest;
  char hex_encoded_digest[129];
  uint32_t hex_encoded_len;
  uint8_t hmacKey0[128];  /* HMAC key brought to one block; cleared at the end */
  char base64_encoded_digest[89];
  uint32_t base64_encoded_len;
} haxx_CTX;

/* Per-algorithm routines. */
CRT_EXPORT void haMD5Init(haMD5_CTX* context);
CRT_EXPORT void haMD5Update(haMD5_CTX* context, const unsigned char* input, uint32_t inputLen);
CRT_EXPORT void haMD5Final(unsigned char digest[16], haMD5_CTX* context);
CRT_EXPORT void haMD5Transform(uint32_t state[4], const unsigned char block[64]);

CRT_EXPORT int haSHA1Reset(haSHA1Context* context);
CRT_EXPORT int haSHA1Input(haSHA1Context* context, const uint8_t* message, uint32_t length);
CRT_EXPORT int haSHA1Result(haSHA1Context* context, uint8_t digest[20]);
CRT_EXPORT void haSHA1ProcessMessageBlock(haSHA1Context* context);

int haSHA256Reset(haSHA256Context* context);
int haSHA256Input(haSHA256Context* context, const uint8_t* message, uint32_t length);
int haSHA256Result(haSHA256Context* context, uint8_t digest[32]);
void haSHA256ProcessMessageBlock(haSHA256Context* context);

int haSHA384Reset(haSHA384Context* context);
int haSHA384Input(haSHA384Context* context, const uint8_t* message, uint32_t length);
int haSHA384Result(haSHA384Context* context, uint8_t digest[48]);
void haSHA384ProcessMessageBlock(haSHA384Context* context);

int haSHA512Reset(haSHA512Context* context);
int haSHA512Input(haSHA512Context* context, const uint8_t* message, uint32_t length);
int haSHA512Result(haSHA512Context* context, uint8_t digest[64]);
void haSHA512ProcessMessageBlock(haSHA512Context* context);

CRT_EXPORT void haCRC32Init(haCRC32Context* context);
CRT_EXPORT void haCRC32Update(haCRC32Context* context, const uint8_t* input, uint32_t length);
CRT_EXPORT void haCRC32Final(haCRC32Context* context, uint8_t digest[4]);

/* Framework. Boolean arguments count as set only when they hold exactly 1. */
uint32_t haInit(haxx_CTX* ctx, haHashAlgorithm_e alg);
uint32_t haUpdate(haxx_CTX* ctx, const uint8_t* message, uint32_t length);
uint32_t haFinal(haxx_CTX* ctx);
/* haFinal, then the hexadecimal and base64 forms of the digest as asked. */
uint32_t haFinalEncode(haxx_CTX* ctx, uint8_t hexEncode, uint8_t base64Encode);
uint32_t haHashAll(haxx_CTX* ctx, const uint8_t* input, uint32_t length, haHashAlgorithm_e alg,
                   uint8_t hexEncode, uint8_t base64Encode);
/* Two upper-case hex digits per byte; with spacing n > 0 a blank after every
   n bytes. Returns the number of characters written; writes no terminator. */
uint32_t haHexEncodeBlob(const uint8_t* src, uint32_t length, char* dst, uint32_t spacing);
uint32_t haHexEncodeDigest(haxx_CTX* ctx);
uint32_t haBase64EncodeDigest(haxx_CTX* ctx);
const char* haGetAlgorithmName(haHashAlgorithm_e alg);
haHashAlgorithm_e haGetAlgorithm(const char* name, uint64_t length);

/* HMAC (RFC 2104) and PBKDF2 (RFC 2898). */
uint32_t haIHMAC_DetermineKey0(haHashAlgorithm_e alg, const uint8_t* key, uint32_t keyLength,
                               uint8_t key0[128]);
uint32_t haHMACInit(haHashAlgorithm_e alg, const uint8_t* key, uint32_t keyLength, haxx_CTX* ctx);
uint32_t haHMACUpdate(const uint8_t* text, uint32_t textLength, haxx_CTX* ctx);
uint32_t haHMACFinal(uint8_t hexEncode, uint8_t base64Encode, haxx_CTX* ctx);
uint32_t haHMACAll(haHashAlgorithm_e alg, const uint8_t* text, uint32_t textLength,
                   const uint8_t* key, uint32_t keyLength, uint8_t hexEncode,
                   uint8_t base64Encode, haxx_CTX* ctx);
uint32_t haHMACAll_SHA512(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                          uint32_t keyLength, uint8_t out[64]);
uint32_t haHMACAll_SHA384(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                          uint32_t keyLength, uint8_t out[48]);
uint32_t haHMACAll_SHA256(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                          uint32_t keyLength, uint8_t out[32]);
uint32_t haHMACAll_SHA1(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                        uint32_t keyLength, uint8_t out[20]);
uint32_t haHMACAll_MD5(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                       uint32_t keyLength, uint8_t out[16]);
uint32_t haPBKDF2(haHashAlgorithm_e alg, const uint8_t* password, uint32_t passwordLength,
                  const uint8_t* salt, uint32_t saltLength, uint32_t iterations,
                  uint32_t derivedLength, uint8_t* derivedKey);

#ifdef __cplusplus
}
#endif

#endif
