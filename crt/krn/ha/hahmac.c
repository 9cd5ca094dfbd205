/* HMAC (RFC 2104) over the hash framework and PBKDF2 (RFC 2898) over HMAC.
   Pads, inner digests and the prepared key are wiped once used. */
#include "crt/krn/ha/haxx.h"

#include <string.h>

/* Stores that the optimiser may not drop, for wiping key material. */
static void haWipe(void* p, size_t n)
{
  volatile unsigned char* v = (volatile unsigned char*)p;
  while (n-- > 0) {
    *v++ = 0;
  }
}

/* Brings a key of any length to one hash block. With SHA-256 and its 64-byte block, a 64-byte key
   is copied as it is, while one of 65 bytes is hashed to 32 bytes and followed by zeros. */
uint32_t haIHMAC_DetermineKey0(haHashAlgorithm_e alg, const uint8_t* key, uint32_t keyLength,
                               uint8_t key0[128])
{
  haxx_CTX local;
  uint32_t rc = haInit(&local, alg);
  if (rc != 0) {
    return rc;
  }
  uint32_t block = local.blocksize;
  /* Clearing first supplies the zero padding behind a short key or a digest; 128 bytes is the
     largest block, that of SHA-384 and SHA-512. */
  memset(key0, 0, 128);
  if (keyLength > block) {
    rc = haHashAll(&local, key, keyLength, alg, 0, 0);
    if (rc == 0) {
      memcpy(key0, local.digest.generic, local.hashsize);
    }
  } else {
    memcpy(key0, key, keyLength);
  }
  haWipe(&local, sizeof(local));
  return rc;
}

/* Starts the inner hash by feeding it the key block XORed with 0x36. An empty key is refused with
   haNull. */
uint32_t haHMACInit(haHashAlgorithm_e alg, const uint8_t* key, uint32_t keyLength, haxx_CTX* ctx)
{
  if (key == NULL || ctx == NULL || keyLength == 0) {
    return haNull;
  }
  uint32_t rc = haInit(ctx, alg);
  if (rc != 0) {
    return rc;
  }
  /* Kept in the context because haHMACFinal needs the same key block for the outer pad. */
  rc = haIHMAC_DetermineKey0(alg, key, keyLength, ctx->hmacKey0);
  if (rc != 0) {
    return rc;
  }
  uint8_t pad[128];
  for (uint32_t i = 0; i < ctx->blocksize; i++) {
    pad[i] = (uint8_t)(ctx->hmacKey0[i] ^ 0x36);
  }
  rc = haUpdate(ctx, pad, ctx->blocksize);
  haWipe(pad, sizeof(pad));
  return rc;
}

/* Empty text is an error here, not a no-op, so callers with optional parts must skip the call. */
uint32_t haHMACUpdate(const uint8_t* text, uint32_t textLength, haxx_CTX* ctx)
{
  if (text == NULL || ctx == NULL || textLength == 0) {
    return haNull;
  }
  return haUpdate(ctx, text, textLength);
}

/* Finishes the inner hash, then reuses the same context for the outer one over the 0x5C pad and
   the inner digest. The key block is wiped on success and failure alike, so the next MAC needs a
   new haHMACInit. */
uint32_t haHMACFinal(uint8_t hexEncode, uint8_t base64Encode, haxx_CTX* ctx)
{
  if (ctx == NULL) {
    return haNull;
  }
  uint8_t pad[128];
  uint8_t inner[64];
  uint32_t rc = haFinal(ctx);
  if (rc == 0) {
    /* The algorithm, sizes, inner digest and outer pad are all taken out before haInit restarts
       the context. */
    haHashAlgorithm_e alg = ctx->alg;
    uint32_t hashsize = ctx->hashsize;
    uint32_t blocksize = ctx->blocksize;
    memcpy(inner, ctx->digest.generic, hashsize);
    for (uint32_t i = 0; i < blocksize; i++) {
      pad[i] = (uint8_t)(ctx->hmacKey0[i] ^ 0x5C);
    }
    rc = haInit(ctx, alg);
    if (rc == 0) {
      rc = haUpdate(ctx, pad, blocksize);
    }
    if (rc == 0) {
      rc = haUpdate(ctx, inner, hashsize);
    }
    if (rc == 0) {
      /* Only the outer digest is encoded; the inner one has to enter the outer hash as raw bytes. */
      rc = haFinalEncode(ctx, hexEncode, base64Encode);
    }
  }
  haWipe(pad, sizeof(pad));
  haWipe(inner, sizeof(inner));
  haWipe(ctx->hmacKey0, sizeof(ctx->hmacKey0));
  return rc;
}

uint32_t haHMACAll(haHashAlgorithm_e alg, const uint8_t* text, uint32_t textLength,
                   const uint8_t* key, uint32_t keyLength, uint8_t hexEncode,
                   uint8_t base64Encode, haxx_CTX* ctx)
{
  if (text == NULL || key == NULL || ctx == NULL || textLength == 0 || keyLength == 0) {
    return haNull;
  }
  uint32_t rc = haHMACInit(alg, key, keyLength, ctx);
  if (rc == 0) {
    rc = haHMACUpdate(text, textLength, ctx);
  }
  if (rc == 0) {
    rc = haHMACFinal(hexEncode, base64Encode, ctx);
  }
  return rc;
}

/* Computes in a private context and hands out raw digest bytes. size must not exceed the digest
   length of alg; the wrappers below pair the two. */
static uint32_t haHMACAllInto(haHashAlgorithm_e alg, const uint8_t* text, uint32_t textLength,
                              const uint8_t* key, uint32_t keyLength, uint8_t* out, size_t size)
{
  haxx_CTX ctx;
  uint32_t rc = haHMACAll(alg, text, textLength, key, keyLength, 0, 0, &ctx);
  if (rc == 0) {
    memcpy(out, ctx.digest.generic, size);
  }
  haWipe(&ctx, sizeof(ctx));
  return rc;
}

uint32_t haHMACAll_SHA512(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                          uint32_t keyLength, uint8_t out[64])
{
  return haHMACAllInto(HA_ALG_SHA512, text, textLength, key, keyLength, out, 64);
}

uint32_t haHMACAll_SHA384(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                          uint32_t keyLength, uint8_t out[48])
{
  return haHMACAllInto(HA_ALG_SHA384, text, textLength, key, keyLength, out, 48);
}

uint32_t haHMACAll_SHA256(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                          uint32_t keyLength, uint8_t out[32])
{
  return haHMACAllInto(HA_ALG_SHA256, text, textLength, key, keyLength, out, 32);
}

uint32_t haHMACAll_SHA1(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                        uint32_t keyLength, uint8_t out[20])
{
  return haHMACAllInto(HA_ALG_SHA1, text, textLength, key, keyLength, out, 20);
}

uint32_t haHMACAll_MD5(const uint8_t* text, uint32_t textLength, const uint8_t* key,
                       uint32_t keyLength, uint8_t out[16])
{
  return haHMACAllInto(HA_ALG_MD5, text, textLength, key, keyLength, out, 16);
}

/* Each output block is the XOR of a chain of HMACs keyed with the password, the first over salt
   and block number. An empty password or salt fails with haNull from the HMAC calls. On failure,
   blocks already finished remain in derivedKey. */
uint32_t haPBKDF2(haHashAlgorithm_e alg, const uint8_t* password, uint32_t passwordLength,
                  const uint8_t* salt, uint32_t saltLength, uint32_t iterations,
                  uint32_t derivedLength, uint8_t* derivedKey)
{
  haxx_CTX ctx;
  uint32_t rc = haInit(&ctx, alg);
  if (rc != 0) {
    return rc;
  }
  uint32_t h = ctx.hashsize;
  /* A derived length of 0 wraps to a huge block count and is refused here. */
  uint32_t blocks = (derivedLength - 1) / h + 1;
  /* The block number below fills only the two low bytes of its big-endian field, so 65535 is the
     highest it can express. */
  if (blocks > 65535) {
    return haBadParam;
  }
  uint8_t u[64];
  uint8_t t[64];
  for (uint32_t i = 1; i <= blocks && rc == 0; i++) {
    uint8_t index[4] = {0, 0, (uint8_t)(i >> 8), (uint8_t)(i & 0xFF)};
    rc = haHMACInit(alg, password, passwordLength, &ctx);
    if (rc == 0) {
      rc = haHMACUpdate(salt, saltLength, &ctx);
    }
    if (rc == 0) {
      rc = haHMACUpdate(index, sizeof(index), &ctx);
    }
    if (rc == 0) {
      rc = haHMACFinal(0, 0, &ctx);
    }
    if (rc != 0) {
      break;
    }
    memcpy(u, ctx.digest.generic, h);
    memcpy(t, u, h);
    /* The first HMAC is already in t, so the loop adds iterations - 1 more; 0 and 1 give the same
       key. */
    for (uint32_t k = 1; k < iterations && rc == 0; k++) {
      /* Each round passes the password again because haHMACFinal has wiped the prepared key. */
      rc = haHMACAll(alg, u, h, password, passwordLength, 0, 0, &ctx);
      if (rc == 0) {
        memcpy(u, ctx.digest.generic, h);
        for (uint32_t b = 0; b < h; b++) {
          t[b] ^= u[b];
        }
      }
    }
    if (rc == 0) {
      /* For 40 bytes from SHA-256 there are 2 blocks and the last gives 39 % 32 + 1 = 8 bytes.
         Subtracting 1 first makes an exact multiple such as 64 give a full 32, not 0. */
      uint32_t size = (i == blocks) ? (derivedLength - 1) % h + 1 : h;
      memcpy(derivedKey + (uint64_t)(i - 1) * h, t, size);
    }
  }
  haWipe(u, sizeof(u));
  haWipe(t, sizeof(t));
  haWipe(&ctx, sizeof(ctx));
  return rc;
}
