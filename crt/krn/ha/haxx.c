/* The dispatching hash framework: one context for every algorithm, the
   digest's text forms and the algorithm names. */
#include "crt/krn/ha/haxx.h"

#include "crt/krn/ha/hacoder.h"

#include <string.h>

/* Runs any of the supported algorithms through one context, choosing the routine by the alg value
   stored there. haInit sets up the context, haUpdate feeds it, and haFinal leaves the binary
   digest in the context, from which the hex and base64 encoders read; they therefore have to run
   after it. The table below supplies sizes and names and decides which algorithms are known.
   haHashAll chains the whole sequence and stops at the first error. */
typedef struct haAlgInfo {
  haHashAlgorithm_e alg;
  uint32_t blocksize;
  uint32_t hashsize;
  const char* name;
  const char* letters;  /* the name split for the hyphenated spelling */
  const char* digits;
} haAlgInfo;

/* Sizes are in bytes. HA_ALG_INVALID has no row, so looking up a zeroed context fails. A new
   algorithm needs a row here and a case in each of the three switches. */
static const haAlgInfo haAlgorithms[] = {
    {HA_ALG_MD5, 64, 16, "MD5", "MD", "5"},
    {HA_ALG_SHA1, 64, 20, "SHA1", "SHA", "1"},
    {HA_ALG_SHA256, 64, 32, "SHA256", "SHA", "256"},
    {HA_ALG_SHA512, 128, 64, "SHA512", "SHA", "512"},
    {HA_ALG_SHA384, 128, 48, "SHA384", "SHA", "384"},
    {HA_ALG_CRC32, 4, 4, "CRC32", "CRC", "32"},
};

/* Returns a pointer into the static table, or NULL for an unknown value; callers must not free it. */
static const haAlgInfo* haFindAlgorithm(haHashAlgorithm_e alg)
{
  for (size_t i = 0; i < sizeof(haAlgorithms) / sizeof(haAlgorithms[0]); i++) {
    if (haAlgorithms[i].alg == alg) {
      return &haAlgorithms[i];
    }
  }
  return NULL;
}

uint32_t haInit(haxx_CTX* ctx, haHashAlgorithm_e alg)
{
  if (ctx == NULL) {
    return haNull;
  }
  const haAlgInfo* info = haFindAlgorithm(alg);
  if (info == NULL) {
    return haUnknownAlg;
  }
  /* Wipes any earlier digest and text forms too. It also sets alg to 0, HA_ALG_INVALID, so
     haUpdate and haFinal refuse the context if the setup below fails. An unknown algorithm returns
     before this and leaves the context as it was. */
  memset(ctx, 0, sizeof(*ctx));
  ctx->blocksize = info->blocksize;
  ctx->hashsize = info->hashsize;
  int rc = 0;
  switch (alg) {
  case HA_ALG_MD5: haMD5Init(&ctx->alg_ctx.md5); break;
  case HA_ALG_SHA1: rc = haSHA1Reset(&ctx->alg_ctx.sha1); break;
  case HA_ALG_SHA256: rc = haSHA256Reset(&ctx->alg_ctx.sha256); break;
  case HA_ALG_SHA384: rc = haSHA384Reset(&ctx->alg_ctx.sha384); break;
  case HA_ALG_SHA512: rc = haSHA512Reset(&ctx->alg_ctx.sha512); break;
  case HA_ALG_CRC32: haCRC32Init(&ctx->alg_ctx.crc32); break;
  default: return haUnknownAlg;
  }
  if (rc == 0) {
    ctx->alg = alg;
  }
  return (uint32_t)rc;
}

uint32_t haUpdate(haxx_CTX* ctx, const uint8_t* message, uint32_t length)
{
  /* Checked before the pointers, so an empty piece may come with a null message. */
  if (length == 0) {
    return haSuccess;
  }
  if (ctx == NULL || message == NULL) {
    return haNull;
  }
  switch (ctx->alg) {
  case HA_ALG_MD5: haMD5Update(&ctx->alg_ctx.md5, message, length); return haSuccess;
  case HA_ALG_SHA1: return (uint32_t)haSHA1Input(&ctx->alg_ctx.sha1, message, length);
  case HA_ALG_SHA256: return (uint32_t)haSHA256Input(&ctx->alg_ctx.sha256, message, length);
  case HA_ALG_SHA384: return (uint32_t)haSHA384Input(&ctx->alg_ctx.sha384, message, length);
  case HA_ALG_SHA512: return (uint32_t)haSHA512Input(&ctx->alg_ctx.sha512, message, length);
  case HA_ALG_CRC32: haCRC32Update(&ctx->alg_ctx.crc32, message, length); return haSuccess;
  default: return haUnknownAlg;
  }
}

uint32_t haFinal(haxx_CTX* ctx)
{
  if (ctx == NULL) {
    return haNull;
  }
  /* Looked up before the switch, since the sizes are written back from this row at the end. */
  const haAlgInfo* info = haFindAlgorithm(ctx->alg);
  if (info == NULL) {
    return haUnknownAlg;
  }
  int rc = 0;
  switch (ctx->alg) {
  case HA_ALG_MD5: haMD5Final(ctx->digest.md5, &ctx->alg_ctx.md5); break;
  case HA_ALG_SHA1: rc = haSHA1Result(&ctx->alg_ctx.sha1, ctx->digest.sha1); break;
  case HA_ALG_SHA256: rc = haSHA256Result(&ctx->alg_ctx.sha256, ctx->digest.sha256); break;
  case HA_ALG_SHA384: rc = haSHA384Result(&ctx->alg_ctx.sha384, ctx->digest.sha384); break;
  case HA_ALG_SHA512: rc = haSHA512Result(&ctx->alg_ctx.sha512, ctx->digest.sha512); break;
  case HA_ALG_CRC32: haCRC32Final(&ctx->alg_ctx.crc32, ctx->digest.crc32); break;
  default: return haUnknownAlg;
  }
  ctx->blocksize = info->blocksize;
  ctx->hashsize = info->hashsize;
  return (uint32_t)rc;
}

uint32_t haFinalEncode(haxx_CTX* ctx, uint8_t hexEncode, uint8_t base64Encode)
{
  uint32_t rc = haFinal(ctx);
  /* Each step runs only while rc is still 0, so a failed digest is never encoded. */
  if (rc == 0 && hexEncode == 1) {
    rc = haHexEncodeDigest(ctx);
  }
  if (rc == 0 && base64Encode == 1) {
    rc = haBase64EncodeDigest(ctx);
  }
  return rc;
}

uint32_t haHashAll(haxx_CTX* ctx, const uint8_t* input, uint32_t length, haHashAlgorithm_e alg,
                   uint8_t hexEncode, uint8_t base64Encode)
{
  uint32_t rc = haInit(ctx, alg);
  if (rc == 0) {
    /* With length 0 this succeeds even for a null input, and the result is the digest of the empty
       message. */
    rc = haUpdate(ctx, input, length);
  }
  if (rc == 0) {
    rc = haFinalEncode(ctx, hexEncode, base64Encode);
  }
  return rc;
}

uint32_t haHexEncodeBlob(const uint8_t* src, uint32_t length, char* dst, uint32_t spacing)
{
  static const char digits[] = "0123456789ABCDEF";
  uint32_t written = 0;
  for (uint32_t i = 0; i < length; i++) {
    dst[written++] = digits[src[i] >> 4];
    dst[written++] = digits[src[i] & 0x0F];
    /* The bytes 0A FF 10 with spacing 2 give "0AFF 10", 7 characters. A length that is a multiple
       of spacing ends in a blank, so dst needs 2 * length + length / spacing characters. */
    if (spacing > 0 && (i + 1) % spacing == 0) {
      dst[written++] = ' ';
    }
  }
  return written;
}

uint32_t haHexEncodeDigest(haxx_CTX* ctx)
{
  if (ctx == NULL) {
    return haNull;
  }
  if (haFindAlgorithm(ctx->alg) == NULL) {
    return haUnknownAlg;
  }
  /* The largest digest, 64 bytes, gives 128 digits, and the terminator takes the last of the 129
     places. */
  ctx->hex_encoded_len = haHexEncodeBlob(ctx->digest.generic, ctx->hashsize,
                                         ctx->hex_encoded_digest, 0);
  ctx->hex_encoded_digest[ctx->hex_encoded_len] = '\0';
  return haSuccess;
}

uint32_t haBase64EncodeDigest(haxx_CTX* ctx)
{
  if (ctx == NULL) {
    return haNull;
  }
  memset(ctx->base64_encoded_digest, 0, sizeof(ctx->base64_encoded_digest));
  /* Stays 0 if the encoding fails. A 64-byte digest needs 88 base64 characters, which fit the
     89-byte buffer. */
  ctx->base64_encoded_len = 0;
  uint64_t written = 0;
  /* A digest is at most 64 bytes, so its hashsize always fits the union. */
  uint32_t size = ctx->hashsize <= sizeof(ctx->digest) ? ctx->hashsize : 0;
  int rc = haEncBase64UC(ctx->digest.generic, size, ALPHABET_UC_BASE64, 0, NULL,
                         ctx->base64_encoded_digest, sizeof(ctx->base64_encoded_digest),
                         &written);
  if (rc != 0) {
    return haBase64Error;
  }
  ctx->base64_encoded_len = (uint32_t)written;
  return haSuccess;
}

const char* haGetAlgorithmName(haHashAlgorithm_e alg)
{
  const haAlgInfo* info = haFindAlgorithm(alg);
  return info != NULL ? info->name : NULL;
}

/* Only text is folded, and only ASCII letters, so upper must already be in capitals. Both must
   hold at least count characters. */
static int haMatchesIgnoringCase(const char* text, const char* upper, size_t count)
{
  for (size_t i = 0; i < count; i++) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') {
      c = (char)(c - 'a' + 'A');
    }
    if (c != upper[i]) {
      return 0;
    }
  }
  return 1;
}

/* Accepts "SHA256" and "SHA-256" with letters in either case; name needs no terminator. For
   "sha-256", length 7 equals 3 + 1 + 3 and name[3] is the hyphen. */
haHashAlgorithm_e haGetAlgorithm(const char* name, uint64_t length)
{
  if (name == NULL || length < 3) {
    return HA_ALG_INVALID;
  }
  for (size_t i = 0; i < sizeof(haAlgorithms) / sizeof(haAlgorithms[0]); i++) {
    const haAlgInfo* info = &haAlgorithms[i];
    size_t letters = strlen(info->letters);
    size_t digits = strlen(info->digits);
    if (!haMatchesIgnoringCase(name, info->letters, letters < length ? letters : (size_t)length)) {
      continue;
    }
    /* The exact length is tested first, which keeps memcmp inside name and rejects trailing
       characters. The SHA rows share their letters, so a mismatch in the digits moves on to the
       next row. */
    if (length == letters + digits && memcmp(name + letters, info->digits, digits) == 0) {
      return info->alg;
    }
    if (length == letters + 1 + digits && name[letters] == '-' &&
        memcmp(name + letters + 1, info->digits, digits) == 0) {
      return info->alg;
    }
  }
  return HA_ALG_INVALID;
}
