/* The record cipher of the secure user store: three version-1 passes under
   the three parts of a 24-byte key, which supplementary information can
   vary, and the default record key in place of an all-zero key. */
#include "crt/krn/kstl/kstl.h"

#include "crt/krn/kstl/kstlkey.h"
#include "crt/krn/kstl/kstlwipe.h"

#include <string.h>

/* Splits the key into k1, k2, k3 as its length covers them and mixes in the
   supplementary information nibble by nibble. */
static void recordKeys(const unsigned char* key, uint16_t keyLength, const unsigned char* info,
                       unsigned char keys[3][8])
{
  unsigned char effective[24];
  memset(effective, 0, sizeof(effective));
  if (key != NULL) {
    memcpy(effective, key, keyLength < 24 ? keyLength : 24);
  }
  static const unsigned char zero[24];
  if (memcmp(effective, zero, sizeof(zero)) == 0) {
    /* An all-zero key stands for the default record key; the key length
       still decides how much of it takes part. */
    kstl_record_default_key(effective);
    if (keyLength < 24) {
      memset(effective + keyLength, 0, 24 - (size_t)keyLength);
    }
  }
  memcpy(keys, effective, 24);
  kstl_wipe(effective, sizeof(effective));
  if (info != NULL) {
    keys[0][6] ^= (unsigned char)(info[0] & 0x0F);
    keys[0][1] ^= (unsigned char)(info[0] & 0xF0);
    keys[1][5] ^= (unsigned char)(info[1] & 0x0F);
    keys[1][2] ^= (unsigned char)(info[1] & 0xF0);
    keys[2][4] ^= (unsigned char)(info[2] & 0x0F);
    keys[2][3] ^= (unsigned char)(info[2] & 0xF0);
    keys[0][7] ^= (unsigned char)(info[3] & 0xF0);
    keys[2][0] ^= (unsigned char)(info[4] & 0x0F);
  }
}

/* Encryption runs the passes under k1, k2, k3 as encrypt, decrypt,
   encrypt; decryption undoes them in reverse order. */
static void recordCipher(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                         uint16_t length, const unsigned char* info, int decrypt)
{
  if (buffer == NULL || length == 0) {
    return;
  }
  unsigned char keys[3][8];
  recordKeys(key, keyLength, info, keys);
  for (int pass = 0; pass < 3; pass++) {
    int part = decrypt ? 2 - pass : pass;
    if ((part == 1) != decrypt) {
      kstldbv1__decode_block_v1(keys[part], 8, buffer, length);
    } else {
      kstlebv1__encode_block_v1(keys[part], 8, buffer, length);
    }
  }
  kstl_wipe(keys, sizeof(keys));
}

void KstlPEncrypt(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                  uint16_t length, const unsigned char* info)
{
  recordCipher(key, keyLength, buffer, length, info, 0);
}

void KstlPDecrypt(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                  uint16_t length, const unsigned char* info)
{
  recordCipher(key, keyLength, buffer, length, info, 1);
}
