/* DES after FIPS 46, table driven: the S-boxes folded with P into eight
   tables of 64 words and the initial and final permutations spread into
   nibble tables, all derived once per process. On top of it the version-1
   block mode and two-key triple DES. */
#include "crt/krn/kstl/kstl.h"

#include "crt/krn/kstl/kstlwipe.h"

#include <pthread.h>
#include <string.h>

/* Entry k names the input bit that becomes output bit k, counting from 1 at the top bit of byte 0.
   The leading 58 is therefore byte 7, mask 0x40. */
static const unsigned char ip[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

/* The inverse of ip: ip[39] is 1, so input bit 1 lands at position 40, and fp[0] is 40 to bring it
   back. */
static const unsigned char fp[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

/* The first 28 entries fill C, the other 28 fill D. Multiples of 8 do not occur, so the lowest bit
   of a key byte has no effect on the subkeys. */
static const unsigned char pc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

/* Cumulative left rotations of C and D before each round. */
static const unsigned char totrot[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

/* Picks 48 of the 56 rotated bits: the first 24 entries stay within C (1 to 28), the rest within D
   (29 to 56). */
static const unsigned char pc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

static const unsigned char pbox[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                       26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                       3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

/* Each box is stored as four rows of sixteen; spinit works out row and column from the six input
   bits. */
static const unsigned char sbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

/* Derived tables: S-box and P combined, and the two nibble-spread permutations. */
static uint32_t sp[8][64];
static unsigned char iperm[16][16][8];
static unsigned char fperm[16][16][8];
static int spTablesBuilt;
static int permTablesBuilt;
/* pthread_once makes concurrent first callers wait until the tables are complete. After that they
   are only read, so no lock is needed around the cipher itself. */
static pthread_once_t spOnce = PTHREAD_ONCE_INIT;
static pthread_once_t permOnce = PTHREAD_ONCE_INIT;

static void spinit(void)
{
  for (int s = 0; s < 8; s++) {
    for (int i = 0; i < 64; i++) {
      /* The outer two of the six bits select the row, the inner four the column. For i = 33
         (100001) this gives row 3, column 0, which is 15 in the first box. */
      int row = ((i >> 4) & 2) | (i & 1);
      int col = (i >> 1) & 0x0F;
      /* Box s owns the s-th nibble from the top, so the eight results occupy separate bits even
         after P, and f can join them with OR. For s = 0, i = 0 the value 14 becomes 0xE0000000,
         and P turns it into 0x00808200. */
      uint32_t value = (uint32_t)sbox[s][row * 16 + col] << (28 - 4 * s);
      uint32_t permuted = 0;
      for (int k = 0; k < 32; k++) {
        if (value & (0x80000000u >> (pbox[k] - 1))) {
          permuted |= 0x80000000u >> k;
        }
      }
      sp[s][i] = permuted;
    }
  }
  spTablesBuilt = 1;
}

/* Spreads a 64-bit permutation into tables indexed by input nibble position
   and nibble value, so that permuting costs sixteen look-ups. */
static void perminit(unsigned char perm[16][16][8], const unsigned char p[64])
{
  memset(perm, 0, 16 * 16 * 8);
  for (int i = 0; i < 16; i++) {
    for (int j = 0; j < 16; j++) {
      for (int k = 0; k < 64; k++) {
        int l = p[k] - 1;
        /* l >> 2 is the nibble that holds the source bit and 8 >> (l & 3) its mask in that nibble.
           For ip, k = 0 gives l = 57: nibble 14, mask 4, so the entries of position 14 whose value
           contains 4 set the top bit of output byte 0. */
        if ((l >> 2) == i && (j & (8 >> (l & 3)))) {
          perm[i][j][k >> 3] |= (unsigned char)(0x80 >> (k & 7));
        }
      }
    }
  }
}

static void permTablesInit(void)
{
  perminit(iperm, ip);
  perminit(fperm, fp);
  permTablesBuilt = 1;
}

/* Has to run before desBlock. Mode 1 builds only the S-box tables; desBlock also needs the
   permutation tables, so the callers below pass 0. With those tables still zero, permute would
   return only zero bytes. */
void encode_init(int mode)
{
  pthread_once(&spOnce, spinit);
  if (mode != 1) {
    pthread_once(&permOnce, permTablesInit);
  }
}

/* `in` and `out` must not overlap, since the output is cleared before the input is read. */
static void permute(const unsigned char in[8], unsigned char perm[16][16][8], unsigned char out[8])
{
  memset(out, 0, 8);
  for (int i = 0; i < 16; i += 2) {
    /* Even positions belong to the high nibble of a byte, odd ones to the low nibble, matching the
       nibble numbering in perminit. */
    const unsigned char* hi = perm[i][in[i >> 1] >> 4];
    const unsigned char* lo = perm[i + 1][in[i >> 1] & 0x0F];
    for (int k = 0; k < 8; k++) {
      out[k] |= (unsigned char)(hi[k] | lo[k]);
    }
  }
}

/* Fills the subkeys in encryption order. A subkey takes eight bytes with six bits in the low end
   of each, one byte per S-box, which is the layout f expects. The same schedule serves decryption,
   where desBlock reads it backwards. */
void kstl_setkey(unsigned char subkeys[16][8], const unsigned char key[8])
{
  unsigned char pc1m[56];
  unsigned char pcr[56];
  for (int j = 0; j < 56; j++) {
    int l = pc1[j] - 1;
    pc1m[j] = (unsigned char)((key[l >> 3] >> (7 - (l & 7))) & 1);
  }
  for (int i = 0; i < 16; i++) {
    memset(subkeys[i], 0, 8);
    for (int j = 0; j < 56; j++) {
      int l = j + totrot[i];
      /* C and D rotate separately, each wrapping at its own end. In round 0, j = 27 gives l = 28
         and wraps to 0, while j = 55 gives 56 and wraps to 28. The rotation starts from pc1m every
         time, which is why totrot is cumulative. */
      int half = j < 28 ? 28 : 56;
      pcr[j] = pc1m[l < half ? l : l - 28];
    }
    for (int j = 0; j < 48; j++) {
      if (pcr[pc2[j] - 1]) {
        /* Bit j goes to byte j / 6, starting at 0x20 because only six bits are used: j = 7 sets
           0x10 in byte 1. */
        subkeys[i][j / 6] |= (unsigned char)(0x20 >> (j % 6));
      }
    }
  }
  /* Both arrays hold the key bits in unpacked form, so they are cleared before the stack is
     released. */
  kstl_wipe(pc1m, sizeof(pc1m));
  kstl_wipe(pcr, sizeof(pcr));
}

/* Round function: expansion, key mixing, S-boxes and P. */
static uint32_t f(uint32_t r, const unsigned char subkey[8])
{
  /* Rotating right by one puts the last bit of r in front of the first. The expansion then
     consists of six-bit windows four bits apart, each sharing two bits with its neighbour. The
     eighth window runs over the end of the word and takes its last two bits from the top of rt. */
  uint32_t rt = (r >> 1) | (r << 31);
  return sp[0][((rt >> 26) ^ subkey[0]) & 0x3F] | sp[1][((rt >> 22) ^ subkey[1]) & 0x3F] |
         sp[2][((rt >> 18) ^ subkey[2]) & 0x3F] | sp[3][((rt >> 14) ^ subkey[3]) & 0x3F] |
         sp[4][((rt >> 10) ^ subkey[4]) & 0x3F] | sp[5][((rt >> 6) ^ subkey[5]) & 0x3F] |
         sp[6][((rt >> 2) ^ subkey[6]) & 0x3F] |
         sp[7][(((rt << 2) | (rt >> 30)) ^ subkey[7]) & 0x3F];
}

/* Transforms one block in place; encode_init(0) must have run. The direction changes nothing but
   the order in which the subkeys are used. */
static void desBlock(unsigned char subkeys[16][8], unsigned char block[8], int decrypt)
{
  unsigned char work[8];
  permute(block, iperm, work);
  /* The halves are assembled by shifts, high byte first, so the result does not depend on the byte
     order of the machine. */
  uint32_t left = ((uint32_t)work[0] << 24) | ((uint32_t)work[1] << 16) |
                  ((uint32_t)work[2] << 8) | work[3];
  uint32_t right = ((uint32_t)work[4] << 24) | ((uint32_t)work[5] << 16) |
                   ((uint32_t)work[6] << 8) | work[7];
  for (int round = 0; round < 16; round++) {
    uint32_t next = left ^ f(right, subkeys[decrypt ? 15 - round : round]);
    left = right;
    right = next;
  }
  /* The right half is stored first, which undoes the swap of the last round. Only because of this
     does the same loop with reversed subkeys restore the block. */
  for (int b = 0; b < 4; b++) {
    work[b] = (unsigned char)(right >> (24 - 8 * b));
    work[4 + b] = (unsigned char)(left >> (24 - 8 * b));
  }
  permute(work, fperm, block);
}

void do_encode_v1(unsigned char subkeys[16][8], unsigned char block[8], unsigned char* chain);
void do_decode_v1(unsigned char subkeys[16][8], unsigned char block[8], unsigned char* chain);

/* With a NULL chain this is a plain single-block encryption. Otherwise the chain goes in as the
   previous cipher block and comes out as the one just produced, ready for the next call. */
void do_encode_v1(unsigned char subkeys[16][8], unsigned char block[8], unsigned char* chain)
{
  if (chain != NULL) {
    for (int i = 0; i < 8; i++) {
      block[i] ^= chain[i];
    }
  }
  desBlock(subkeys, block, 0);
  if (chain != NULL) {
    memcpy(chain, block, 8);
  }
}

void do_decode_v1(unsigned char subkeys[16][8], unsigned char block[8], unsigned char* chain)
{
  unsigned char kept[8];
  /* desBlock overwrites the cipher block, but the following block still needs it as its chain
     value, so it is saved first. */
  memcpy(kept, block, 8);
  desBlock(subkeys, block, 1);
  if (chain != NULL) {
    for (int i = 0; i < 8; i++) {
      block[i] ^= chain[i];
    }
    memcpy(chain, kept, 8);
  }
}

/* The first min(length, 8) key bytes, zero-filled, starting at `offset`. */
static void kstlSplitKey(const unsigned char* key, uint16_t keyLength, int offset,
                         unsigned char out[8])
{
  memset(out, 0, 8);
  /* A missing or short key is not an error; the absent bytes stay zero. With keyLength 10 and
     offset 8, two bytes are copied and six remain zero. */
  if (key == NULL || keyLength <= offset) {
    return;
  }
  int n = keyLength - offset < 8 ? keyLength - offset : 8;
  memcpy(out, key + offset, (size_t)n);
}

/* The tail of t bytes is XORed with the encryption of the last cipher block. */
static void kstlXorTail(unsigned char subkeys[16][8], const unsigned char lastCipher[8],
                        unsigned char* tail, uint32_t t)
{
  unsigned char stream[8];
  memcpy(stream, lastCipher, 8);
  /* Encrypts in both directions, because XOR with the same stream is its own inverse. Decrypting
     here would give a different stream and the tail would not come back. */
  desBlock(subkeys, stream, 0);
  for (uint32_t i = 0; i < t; i++) {
    tail[i] ^= stream[i];
  }
  kstl_wipe(stream, sizeof(stream));
}

/* Version-1 block mode: CBC with a zero chain over the whole blocks, the
   tail XORed with the encryption of the last cipher block. */
static void v1Blocks(unsigned char subkeys[16][8], unsigned char* buffer, uint32_t length,
                     int decrypt)
{
  unsigned char chain[8] = {0};
  /* For length 20 the loop handles 16 bytes in two blocks and leaves a tail of 4, so the data
     never grows and needs no padding. */
  uint32_t whole = length - length % 8;
  for (uint32_t at = 0; at < whole; at += 8) {
    if (decrypt) {
      do_decode_v1(subkeys, buffer + at, chain);
    } else {
      do_encode_v1(subkeys, buffer + at, chain);
    }
  }
  /* After either direction the chain holds the last cipher block, so both sides derive the same
     stream for the tail. Below 8 bytes the loop does not run and the zero chain is encrypted
     instead. */
  if (length % 8 != 0) {
    kstlXorTail(subkeys, chain, buffer + whole, length % 8);
  }
}

/* One version-1 pass under an 8-byte key; encrypt or decrypt. */
static void v1Pass(const unsigned char key[8], unsigned char* buffer, uint32_t length, int decrypt)
{
  unsigned char subkeys[16][8];
  /* Cheap to repeat: after the first call only the two pthread_once checks remain. */
  encode_init(0);
  kstl_setkey(subkeys, key);
  v1Blocks(subkeys, buffer, length, decrypt);
  kstl_wipe(subkeys, sizeof(subkeys));
}

/* A version-1 pass under the first eight bytes of a key of any length. */
static void v1WithKey(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                      uint32_t length, int decrypt)
{
  /* An empty request leaves the buffer alone and reports nothing, as these functions return no
     status. */
  if (buffer == NULL || length == 0) {
    return;
  }
  unsigned char k[8];
  kstlSplitKey(key, keyLength, 0, k);
  v1Pass(k, buffer, length, decrypt);
  kstl_wipe(k, sizeof(k));
}

void kstlebv1__encode_block_v1(const unsigned char* key, uint16_t keyLength,
                               unsigned char* buffer, uint32_t length)
{
  v1WithKey(key, keyLength, buffer, length, 0);
}

void kstldbv1__decode_block_v1(const unsigned char* key, uint16_t keyLength,
                               unsigned char* buffer, uint32_t length)
{
  v1WithKey(key, keyLength, buffer, length, 1);
}

/* E_k1(D_k2(E_k1(block))), or its inverse. */
static void tripleBlock(unsigned char ks1[16][8], unsigned char ks2[16][8], unsigned char block[8],
                        int decrypt)
{
  /* Negating the flag for the middle step gives E, D, E when encrypting and D, E, D when
     decrypting. As k1 is used on both sides, the steps need no reordering for the inverse. */
  desBlock(ks1, block, decrypt);
  desBlock(ks2, block, !decrypt);
  desBlock(ks1, block, decrypt);
}

/* Chains once around the whole triple operation: one XOR per block, with the final cipher block as
   the next chain value. Key bytes 0 to 7 form the first key and 8 to 15 the second; anything
   beyond is ignored. */
static void tripleOuter(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                        uint32_t length, int decrypt)
{
  if (buffer == NULL || length == 0) {
    return;
  }
  unsigned char k[8];
  unsigned char ks1[16][8];
  unsigned char ks2[16][8];
  encode_init(0);
  kstlSplitKey(key, keyLength, 0, k);
  kstl_setkey(ks1, k);
  kstlSplitKey(key, keyLength, 8, k);
  kstl_setkey(ks2, k);
  unsigned char previous[8] = {0};
  unsigned char kept[8];
  uint32_t whole = length - length % 8;
  for (uint32_t at = 0; at < whole; at += 8) {
    unsigned char* block = buffer + at;
    if (decrypt) {
      /* The chain for the next block is the cipher text, which tripleBlock is about to replace. */
      memcpy(kept, block, 8);
      tripleBlock(ks1, ks2, block, 1);
      for (int i = 0; i < 8; i++) {
        block[i] ^= previous[i];
      }
      memcpy(previous, kept, 8);
    } else {
      for (int i = 0; i < 8; i++) {
        block[i] ^= previous[i];
      }
      tripleBlock(ks1, ks2, block, 0);
      memcpy(previous, block, 8);
    }
  }
  if (length % 8 != 0) {
    /* Uses the encrypting direction even when decrypting, as in kstlXorTail, so that both sides
       get the same stream from the last cipher block. */
    tripleBlock(ks1, ks2, previous, 0);
    for (uint32_t i = 0; i < length % 8; i++) {
      buffer[whole + i] ^= previous[i];
    }
  }
  kstl_wipe(k, sizeof(k));
  kstl_wipe(ks1, sizeof(ks1));
  kstl_wipe(ks2, sizeof(ks2));
  kstl_wipe(previous, sizeof(previous));
}

void kstlte__t_encryptoC(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                         uint32_t length)
{
  tripleOuter(key, keyLength, buffer, length, 0);
}

void kstltd__t_decryptoC(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                         uint32_t length)
{
  tripleOuter(key, keyLength, buffer, length, 1);
}

/* Runs three complete version-1 passes over the buffer, each with its own zero chain and its own
   tail step. For exactly 8 bytes the result equals that of tripleOuter; from the second block on
   the chaining differs, so the two forms cannot read each other's data. */
static void tripleInner(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                        uint32_t length, int decrypt)
{
  if (buffer == NULL || length == 0) {
    return;
  }
  unsigned char k1[8];
  unsigned char k2[8];
  kstlSplitKey(key, keyLength, 0, k1);
  kstlSplitKey(key, keyLength, 8, k2);
  v1Pass(k1, buffer, length, decrypt);
  /* The middle pass runs in the opposite direction. A pass is undone by the opposite pass under
     the same key, tail included, so calling with `decrypt` inverted takes back all three from last
     to first. */
  v1Pass(k2, buffer, length, !decrypt);
  v1Pass(k1, buffer, length, decrypt);
  kstl_wipe(k1, sizeof(k1));
  kstl_wipe(k2, sizeof(k2));
}

void kstlte__t_encryptiC(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                         uint32_t length)
{
  tripleInner(key, keyLength, buffer, length, 0);
}

/* Reverses kstlte__t_encryptiC for the same key and length. The length has to match because it
   decides where the tail begins. */
void kstltd__t_decryptiC(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                         uint32_t length)
{
  tripleInner(key, keyLength, buffer, length, 1);
}
