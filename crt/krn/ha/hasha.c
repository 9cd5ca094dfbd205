/* SHA-1 (RFC 3174) and SHA-256, SHA-384, SHA-512 (FIPS 180-2). Input is
   copied into the block buffer one byte at a time; a context that saw its
   result refuses further input and stays poisoned. */
#include "crt/krn/ha/haxx.h"

#include <string.h>

/* Computes SHA-1, SHA-256, SHA-384 and SHA-512 digests over a message that may arrive in pieces.
   The order of calls is Reset, then Input as often as needed, then Result; Reset comes first
   because the others read the context's index, length and flags. Input gathers bytes until a block
   is full, and the ProcessMessageBlock routine of that size folds the block into Intermediate_Hash
   and sets the index back to 0. The first Result pads and compresses what is left, then writes the
   hash words out big-endian. Both bodies are macros that return from the function they expand in. */
#define ROTL32(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
/* The 32-bit rotations need an unsigned 32-bit x and n from 1 to 31: with n = 0 the other shift
   would be by 32, which C leaves undefined. Both arguments are evaluated twice, so they must have
   no side effects. */
#define ROTR32(x, n) (((x) >> (n)) | ((x) << (32 - (n))))
/* The same rule holds here with n from 1 to 63 and a uint64_t operand; a narrower x would make the
   shift by 64 - n undefined. */
#define ROTR64(x, n) (((x) >> (n)) | ((x) << (64 - (n))))

/* Input, padding and result are the same for every size; only the word type,
   the block size and the compression step differ. */
#define SHA_INPUT_BODY(ctx, message, length, blockBytes, process)                   \
  if ((length) == 0) {                                                               \
    return haSuccess;                                                                \
  }                                                                                  \
  if ((ctx) == NULL || (message) == NULL) {                                          \
    return haNull;                                                                   \
  }                                                                                  \
  if ((ctx)->Computed) {                                                             \
    (ctx)->Corrupted = haStateError;                                                 \
    return haStateError;                                                             \
  }                                                                                  \
  if ((ctx)->Corrupted) {                                                            \
    return (ctx)->Corrupted;                                                         \
  }                                                                                  \
  for (uint32_t i = 0; i < (length) && !(ctx)->Corrupted; i++) {                     \
    (ctx)->Message_Block[(ctx)->Message_Block_Index++] = (message)[i];               \
    (ctx)->Length_Low += 8;                                                          \
    if ((ctx)->Length_Low == 0) {                                                    \
      (ctx)->Length_High++;                                                          \
      if ((ctx)->Length_High == 0) {                                                 \
        (ctx)->Corrupted = 1;                                                        \
      }                                                                              \
    }                                                                                \
    if ((ctx)->Message_Block_Index == (blockBytes)) {                                \
      process(ctx);                                                                  \
    }                                                                                \
  }                                                                                  \
  return haSuccess;

/* Pads the pending block: 0x80, zeros, then the bit length big-endian with
   the high word first; lengthBytes is 8 or 16. */
#define SHA_PAD_BODY(ctx, blockBytes, wordBytes, process)                            \
  int lengthAt = (blockBytes) - 2 * (wordBytes);                                     \
  if ((ctx)->Message_Block_Index >= lengthAt) {                                      \
    (ctx)->Message_Block[(ctx)->Message_Block_Index++] = 0x80;                       \
    while ((ctx)->Message_Block_Index < (blockBytes)) {                              \
      (ctx)->Message_Block[(ctx)->Message_Block_Index++] = 0;                        \
    }                                                                                \
    process(ctx);                                                                    \
  } else {                                                                           \
    (ctx)->Message_Block[(ctx)->Message_Block_Index++] = 0x80;                       \
  }                                                                                  \
  while ((ctx)->Message_Block_Index < lengthAt) {                                    \
    (ctx)->Message_Block[(ctx)->Message_Block_Index++] = 0;                          \
  }                                                                                  \
  for (int b = 0; b < (wordBytes); b++) {                                            \
    (ctx)->Message_Block[lengthAt + b] =                                             \
        (uint8_t)((ctx)->Length_High >> (8 * ((wordBytes) - 1 - b)));                \
    (ctx)->Message_Block[lengthAt + (wordBytes) + b] =                               \
        (uint8_t)((ctx)->Length_Low >> (8 * ((wordBytes) - 1 - b)));                 \
  }                                                                                  \
  process(ctx);                                                                      \
  memset((ctx)->Message_Block, 0, sizeof((ctx)->Message_Block));                     \
  (ctx)->Length_Low = 0;                                                             \
  (ctx)->Length_High = 0;                                                            \
  (ctx)->Computed = 1;

/* Padding runs only on the first call, because SHA_PAD_BODY sets Computed; a later call just
   writes the same Intermediate_Hash again and gives the same digest. With 64-byte blocks the
   length field starts at byte 56. A 3-byte message gets 0x80 at byte 3, zeros up to byte 55 and
   the bit count 24 in byte 63. A 56-byte message has no room for that, so its block is filled with
   zeros and compressed, and the length goes into a second block. */
#define SHA_RESULT_BODY(ctx, digest, digestBytes, wordBytes, blockBytes, process)    \
  if ((ctx) == NULL || (digest) == NULL) {                                           \
    return haNull;                                                                   \
  }                                                                                  \
  if ((ctx)->Corrupted) {                                                            \
    return (ctx)->Corrupted;                                                         \
  }                                                                                  \
  if (!(ctx)->Computed) {                                                            \
    SHA_PAD_BODY(ctx, blockBytes, wordBytes, process)                                \
  }                                                                                  \
  for (int i = 0; i < (digestBytes); i++) {                                          \
    (digest)[i] = (uint8_t)((ctx)->Intermediate_Hash[i / (wordBytes)] >>             \
                            (8 * ((wordBytes) - 1 - (i % (wordBytes)))));            \
  }                                                                                  \
  return haSuccess;

/* ---- SHA-1 ---- */

int haSHA1Reset(haSHA1Context* context)
{
  /* A null context is refused before anything is written, so the later steps may dereference it
     freely. */
  if (context == NULL) {
    return haNull;
  }
  /* These five words are the starting hash value fixed by the standard; changing one changes every
     digest. */
  static const uint32_t init[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  memcpy(context->Intermediate_Hash, init, sizeof(init));
  /* The two words form one bit counter. Input adds 8 per byte, so Length_Low wraps to exactly 0
     after 2^32 bits (512 MiB) and then carries into Length_High. */
  context->Length_Low = context->Length_High = 0;
  /* Message_Block itself needs no clearing: Input and the padding write each of its bytes before
     the block is compressed. */
  context->Message_Block_Index = 0;
  /* Clearing both flags makes a finished or poisoned context usable again; Input and Result do not
     clear them. */
  context->Computed = context->Corrupted = 0;
  return haSuccess;
}

/* Expects Message_Block to hold a full 64 bytes and does not check the index. Input and the
   padding call it at that point, so a direct caller must fill the block first. */
void haSHA1ProcessMessageBlock(haSHA1Context* context)
{
  static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
  uint32_t W[80];
  for (int t = 0; t < 16; t++) {
    /* Words are read big-endian whatever the host's byte order: bytes 61 62 63 80 (hex) become
       0x61626380. The casts come before the shifts because a uint8_t would be promoted to a signed
       int, where a shift by 24 can overflow. */
    W[t] = ((uint32_t)context->Message_Block[t * 4] << 24) |
           ((uint32_t)context->Message_Block[t * 4 + 1] << 16) |
           ((uint32_t)context->Message_Block[t * 4 + 2] << 8) |
           (uint32_t)context->Message_Block[t * 4 + 3];
  }
  /* Each new word depends on words up to 16 places back and as near as 3, so the schedule has to
     be filled in ascending order. The rotation by 1 is what sets SHA-1 apart from the older SHA-0. */
  for (int t = 16; t < 80; t++) {
    W[t] = ROTL32(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
  }
  /* The rounds work on copies, since the old hash value is still needed for the final addition. */
  uint32_t A = context->Intermediate_Hash[0], B = context->Intermediate_Hash[1],
           C = context->Intermediate_Hash[2], D = context->Intermediate_Hash[3],
           E = context->Intermediate_Hash[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f;
    /* The mixing function changes every 20 rounds: B selects between C and D in rounds 0 to 19,
       parity serves rounds 20 to 39 and 60 to 79, and the bitwise majority serves rounds 40 to 59. */
    if (t < 20) {
      f = (B & C) | (~B & D);
    } else if (t < 40 || t >= 60) {
      f = B ^ C ^ D;
    } else {
      f = (B & C) | (B & D) | (C & D);
    }
    /* The sum wraps modulo 2^32 by unsigned arithmetic, as the algorithm requires. K changes at
       the same 20-round steps as f: round 45 gives 45 / 20 = 2 and takes K[2]. */
    uint32_t temp = ROTL32(A, 5) + f + E + W[t] + K[t / 20];
    /* The values move down one place from the far end, so that each is read before it is
       overwritten. temp has to be computed earlier because it uses the old A and E. */
    E = D;
    D = C;
    C = ROTL32(B, 30);
    B = A;
    A = temp;
  }
  /* Adding the working values to the previous hash, rather than replacing it, chains this block to
     the ones before it. */
  context->Intermediate_Hash[0] += A;
  context->Intermediate_Hash[1] += B;
  context->Intermediate_Hash[2] += C;
  context->Intermediate_Hash[3] += D;
  context->Intermediate_Hash[4] += E;
  /* Input and the padding loops rely on this reset. Without it the next byte would be stored at
     index 64, past the end of the block. */
  context->Message_Block_Index = 0;
}

/* A zero length succeeds before the pointers or flags are looked at, so an empty call leaves even
   a finished context unchanged. Real input after Result sets Corrupted to haStateError, and from
   then on Result returns that code instead of the digest. */
int haSHA1Input(haSHA1Context* context, const uint8_t* message, uint32_t length)
{
  SHA_INPUT_BODY(context, message, length, 64, haSHA1ProcessMessageBlock)
}

/* Digest byte i comes from word i / 4, highest byte first: i = 5 takes word 1 shifted right by 16.
   The caller's buffer must hold 20 bytes. */
int haSHA1Result(haSHA1Context* context, uint8_t digest[20])
{
  SHA_RESULT_BODY(context, digest, 20, 4, 64, haSHA1ProcessMessageBlock)
}

/* ---- SHA-256 ---- */

static const uint32_t sha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

/* Works as haSHA1Reset does, but with eight state words and the starting values of SHA-256. */
int haSHA256Reset(haSHA256Context* context)
{
  if (context == NULL) {
    return haNull;
  }
  static const uint32_t init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(context->Intermediate_Hash, init, sizeof(init));
  context->Length_Low = context->Length_High = 0;
  context->Message_Block_Index = 0;
  context->Computed = context->Corrupted = 0;
  return haSuccess;
}

/* Needs a full 64-byte block, like the SHA-1 step, and likewise leaves the index at 0 for the next
   byte. */
void haSHA256ProcessMessageBlock(haSHA256Context* context)
{
  uint32_t W[64];
  for (int t = 0; t < 16; t++) {
    W[t] = ((uint32_t)context->Message_Block[t * 4] << 24) |
           ((uint32_t)context->Message_Block[t * 4 + 1] << 16) |
           ((uint32_t)context->Message_Block[t * 4 + 2] << 8) |
           (uint32_t)context->Message_Block[t * 4 + 3];
  }
  for (int t = 16; t < 64; t++) {
    /* The last term is a plain shift, not a rotation, so its high bits are filled with zeros. The
       same is true of s1 below. */
    uint32_t s0 = ROTR32(W[t - 15], 7) ^ ROTR32(W[t - 15], 18) ^ (W[t - 15] >> 3);
    uint32_t s1 = ROTR32(W[t - 2], 17) ^ ROTR32(W[t - 2], 19) ^ (W[t - 2] >> 10);
    W[t] = W[t - 16] + s0 + W[t - 7] + s1;
  }
  /* h[0] to h[7] stand for the working variables a to h of the standard, which is why the round
     formulas index them by number. */
  uint32_t h[8];
  memcpy(h, context->Intermediate_Hash, sizeof(h));
  for (int t = 0; t < 64; t++) {
    uint32_t S1 = ROTR32(h[4], 6) ^ ROTR32(h[4], 11) ^ ROTR32(h[4], 25);
    uint32_t ch = (h[4] & h[5]) ^ (~h[4] & h[6]);
    /* T1 must be taken before the move below, which overwrites h[7]. */
    uint32_t T1 = h[7] + S1 + ch + sha256K[t] + W[t];
    uint32_t S0 = ROTR32(h[0], 2) ^ ROTR32(h[0], 13) ^ ROTR32(h[0], 22);
    uint32_t maj = (h[0] & h[1]) ^ (h[0] & h[2]) ^ (h[1] & h[2]);
    uint32_t T2 = S0 + maj;
    /* The ranges overlap, so this has to be memmove rather than memcpy. Afterwards h[4] holds the
       old h[3], and adding T1 gives the new e; h[0] still holds its old value until it is
       replaced. */
    memmove(&h[1], &h[0], 7 * sizeof(uint32_t));
    h[4] += T1;
    h[0] = T1 + T2;
  }
  /* The block's result is added word by word to the earlier hash, modulo 2^32. */
  for (int i = 0; i < 8; i++) {
    context->Intermediate_Hash[i] += h[i];
  }
  context->Message_Block_Index = 0;
}

/* Follows the same rules for empty, null and late input as haSHA1Input; the block is also 64
   bytes. */
int haSHA256Input(haSHA256Context* context, const uint8_t* message, uint32_t length)
{
  SHA_INPUT_BODY(context, message, length, 64, haSHA256ProcessMessageBlock)
}

/* Writes all eight words, so digest must have room for 32 bytes. */
int haSHA256Result(haSHA256Context* context, uint8_t digest[32])
{
  SHA_RESULT_BODY(context, digest, 32, 4, 64, haSHA256ProcessMessageBlock)
}

/* ---- SHA-384 and SHA-512 ---- */

static const uint64_t sha512K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

/* Shared by SHA-384 and SHA-512, whose rounds are identical. It takes the hash and block arrays
   because the two context types are distinct, and leaves the index to its callers. */
static void sha512Compress(uint64_t hash[8], const uint8_t block[128])
{
  uint64_t W[80];
  for (int t = 0; t < 16; t++) {
    uint64_t w = 0;
    for (int b = 0; b < 8; b++) {
      /* Shifting in one byte at a time builds a big-endian word: the first byte ends up in bits 56
         to 63, the eighth in bits 0 to 7. */
      w = (w << 8) | block[t * 8 + b];
    }
    W[t] = w;
  }
  /* Same recurrence as SHA-256, but over 80 words of 64 bits and with other rotation counts, so
     the two loops cannot share their constants. */
  for (int t = 16; t < 80; t++) {
    uint64_t s0 = ROTR64(W[t - 15], 1) ^ ROTR64(W[t - 15], 8) ^ (W[t - 15] >> 7);
    uint64_t s1 = ROTR64(W[t - 2], 19) ^ ROTR64(W[t - 2], 61) ^ (W[t - 2] >> 6);
    W[t] = W[t - 16] + s0 + W[t - 7] + s1;
  }
  uint64_t h[8];
  memcpy(h, hash, sizeof(h));
  for (int t = 0; t < 80; t++) {
    uint64_t S1 = ROTR64(h[4], 14) ^ ROTR64(h[4], 18) ^ ROTR64(h[4], 41);
    uint64_t ch = (h[4] & h[5]) ^ (~h[4] & h[6]);
    uint64_t T1 = h[7] + S1 + ch + sha512K[t] + W[t];
    uint64_t S0 = ROTR64(h[0], 28) ^ ROTR64(h[0], 34) ^ ROTR64(h[0], 39);
    uint64_t maj = (h[0] & h[1]) ^ (h[0] & h[2]) ^ (h[1] & h[2]);
    /* As in SHA-256, T1, S0 and maj are all taken from the old values before this overlapping
       move. */
    memmove(&h[1], &h[0], 7 * sizeof(uint64_t));
    h[4] += T1;
    h[0] = T1 + S0 + maj;
  }
  for (int i = 0; i < 8; i++) {
    hash[i] += h[i];
  }
}

void haSHA512ProcessMessageBlock(haSHA512Context* context)
{
  sha512Compress(context->Intermediate_Hash, context->Message_Block);
  /* sha512Compress does not touch the index, so it is reset here; otherwise the next byte would
     land beyond the 128-byte block. */
  context->Message_Block_Index = 0;
}

void haSHA384ProcessMessageBlock(haSHA384Context* context)
{
  sha512Compress(context->Intermediate_Hash, context->Message_Block);
  context->Message_Block_Index = 0;
}

int haSHA512Reset(haSHA512Context* context)
{
  if (context == NULL) {
    return haNull;
  }
  /* Eight 64-bit words, 64 bytes in all, which matches the size of Intermediate_Hash. */
  static const uint64_t init[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL,
                                   0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
                                   0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                   0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
  memcpy(context->Intermediate_Hash, init, sizeof(init));
  context->Length_Low = context->Length_High = 0;
  context->Message_Block_Index = 0;
  context->Computed = context->Corrupted = 0;
  return haSuccess;
}

int haSHA384Reset(haSHA384Context* context)
{
  if (context == NULL) {
    return haNull;
  }
  /* SHA-384 differs from SHA-512 only in these starting values and in the shorter output. Because
     of them its digest is not simply the first 48 bytes of a SHA-512 digest. */
  static const uint64_t init[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL,
                                   0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
                                   0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                   0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
  memcpy(context->Intermediate_Hash, init, sizeof(init));
  context->Length_Low = context->Length_High = 0;
  context->Message_Block_Index = 0;
  context->Computed = context->Corrupted = 0;
  return haSuccess;
}

/* Blocks are 128 bytes, and the bit counter is a pair of 64-bit words, so Length_High moves only
   after 2^64 bits. */
int haSHA512Input(haSHA512Context* context, const uint8_t* message, uint32_t length)
{
  SHA_INPUT_BODY(context, message, length, 128, haSHA512ProcessMessageBlock)
}

int haSHA384Input(haSHA384Context* context, const uint8_t* message, uint32_t length)
{
  SHA_INPUT_BODY(context, message, length, 128, haSHA384ProcessMessageBlock)
}

/* The length field takes 16 bytes here and starts at 128 - 16 = 112, so 112 or more pending bytes
   call for an extra block. Digest byte 9 is word 9 / 8 = 1 shifted right by 48. */
int haSHA512Result(haSHA512Context* context, uint8_t digest[64])
{
  SHA_RESULT_BODY(context, digest, 64, 8, 128, haSHA512ProcessMessageBlock)
}

/* Only the first six of the eight words are written: 48 / 8 = 6. The last two stay in the context. */
int haSHA384Result(haSHA384Context* context, uint8_t digest[48])
{
  SHA_RESULT_BODY(context, digest, 48, 8, 128, haSHA384ProcessMessageBlock)
}
