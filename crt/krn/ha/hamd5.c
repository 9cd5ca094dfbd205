/* MD5 message digest after RFC 1321: whole blocks are compressed straight
   from the caller's buffer, the rest waits in the context. */
#include "crt/krn/ha/haxx.h"

#include <string.h>

/* Computes MD5 in the order init, update, final. Updates count the message in bits and compress
   each full 64-byte block into the state; a shorter rest stays in the buffer. The bit count also
   gives the fill level of that buffer, so the two must change together. Final sends padding and
   length through the same update path, writes the state as the digest and clears the context,
   which then needs a new init. */
#define F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
/* n must lie between 1 and 31, as a shift by 32 is undefined; the steps use 4 to 23. */
#define ROTL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
/* Changes only its first register. The calls rotate the order of the arguments, a b c d then d a b
   c, instead of moving values between registers. */
#define STEP(f, a, b, c, d, x, s, ac) \
  do { (a) += f((b), (c), (d)) + (x) + (uint32_t)(ac); (a) = ROTL((a), (s)) + (b); } while (0)

/* The longest padding is 64 bytes, so this one block suffices. */
static const unsigned char md5Padding[64] = {0x80};

/* Writes words least significant byte first: 0x67452301 becomes 01 23 45 67. len counts bytes and
   must be a multiple of 4. */
static void md5Encode(unsigned char* out, const uint32_t* in, unsigned int len)
{
  for (unsigned int i = 0, j = 0; j < len; i++, j += 4) {
    out[j] = (unsigned char)(in[i] & 0xff);
    out[j + 1] = (unsigned char)((in[i] >> 8) & 0xff);
    out[j + 2] = (unsigned char)((in[i] >> 16) & 0xff);
    out[j + 3] = (unsigned char)((in[i] >> 24) & 0xff);
  }
}

void haMD5Transform(uint32_t state[4], const unsigned char block[64])
{
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
  for (int i = 0; i < 16; i++) {
    /* Assembling single bytes gives the little-endian words on any host and lets block point to
       unaligned input. The casts keep the shift by 24 out of signed int. */
    x[i] = (uint32_t)block[4 * i] | ((uint32_t)block[4 * i + 1] << 8) |
           ((uint32_t)block[4 * i + 2] << 16) | ((uint32_t)block[4 * i + 3] << 24);
  }
  STEP(F, a, b, c, d, x[0], 7, 0xd76aa478); STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
  STEP(F, c, d, a, b, x[2], 17, 0x242070db); STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
  STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf); STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
  STEP(F, c, d, a, b, x[6], 17, 0xa8304613); STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
  STEP(F, a, b, c, d, x[8], 7, 0x698098d8); STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
  STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1); STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
  STEP(F, a, b, c, d, x[12], 7, 0x6b901122); STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
  STEP(F, c, d, a, b, x[14], 17, 0xa679438e); STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

  /* The later rounds read the words in other orders: here the index advances by 5 from 1, in the
     third round by 3 from 5, in the fourth by 7 from 0, each modulo 16. */
  STEP(G, a, b, c, d, x[1], 5, 0xf61e2562); STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
  STEP(G, c, d, a, b, x[11], 14, 0x265e5a51); STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  STEP(G, a, b, c, d, x[5], 5, 0xd62f105d); STEP(G, d, a, b, c, x[10], 9, 0x02441453);
  STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681); STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6); STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
  STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87); STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
  STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905); STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  STEP(G, c, d, a, b, x[7], 14, 0x676f02d9); STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  STEP(H, a, b, c, d, x[5], 4, 0xfffa3942); STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
  STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122); STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
  STEP(H, a, b, c, d, x[1], 4, 0xa4beea44); STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60); STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
  STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6); STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
  STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085); STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
  STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039); STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
  STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8); STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

  STEP(I, a, b, c, d, x[0], 6, 0xf4292244); STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
  STEP(I, c, d, a, b, x[14], 15, 0xab9423a7); STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
  STEP(I, a, b, c, d, x[12], 6, 0x655b59c3); STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  STEP(I, c, d, a, b, x[10], 15, 0xffeff47d); STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
  STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f); STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  STEP(I, c, d, a, b, x[6], 15, 0xa3014314); STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
  STEP(I, a, b, c, d, x[4], 6, 0xf7537e82); STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
  STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb); STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

  /* The registers are added to the old state, not stored over it, which chains this block to the
     ones before. */
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  memset(x, 0, sizeof(x));
}

void haMD5Init(haMD5_CTX* context)
{
  if (context == NULL) {
    return;
  }
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void haMD5Update(haMD5_CTX* context, const unsigned char* input, uint32_t inputLen)
{
  if (context == NULL || input == NULL || inputLen == 0) {
    return;
  }
  unsigned int index = (unsigned int)((context->count[0] >> 3) & 0x3F);
  /* A sum smaller than what was added means the low word wrapped, so one is carried into the high
     word. */
  if ((context->count[0] += (inputLen << 3)) < (inputLen << 3)) {
    context->count[1]++;
  }
  /* These are the three bits that the shift by 3 pushes out: 0x20000000 bytes add 0 to the low
     word and 1 to the high word. */
  context->count[1] += (inputLen >> 29);
  unsigned int partLen = 64 - index;
  uint32_t i = 0;
  if (inputLen >= partLen) {
    memcpy(&context->buffer[index], input, partLen);
    haMD5Transform(context->state, context->buffer);
    /* With 60 bytes buffered and 200 arriving, 4 complete the buffer, three blocks are read in
       place at 4, 68 and 132, and the last 4 bytes are left for the copy below. */
    for (i = partLen; i + 63 < inputLen; i += 64) {
      haMD5Transform(context->state, &input[i]);
    }
    index = 0;
  }
  memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void haMD5Final(unsigned char digest[16], haMD5_CTX* context)
{
  if (digest == NULL || context == NULL) {
    return;
  }
  unsigned char bits[8];
  /* The length must be saved before padding, because the padding update raises the count too. */
  md5Encode(bits, context->count, 8);
  unsigned int index = (unsigned int)((context->count[0] >> 3) & 0x3f);
  /* Fills up to byte 56 of a block, leaving 8 for the length. At least one byte is needed for the
     0x80 marker: an index of 55 takes 1, while 56 takes 64 and spills into another block. */
  unsigned int padLen = (index < 56) ? (56 - index) : (120 - index);
  haMD5Update(context, md5Padding, padLen);
  haMD5Update(context, bits, 8);
  md5Encode(digest, context->state, 16);
  memset(context, 0, sizeof(*context));
}
