/* The default keys of the kernel security module. Each built-in key is
   stored enciphered and deciphered on every use; a key file named by an
   environment variable replaces it, so that an installation can use keys of
   its own while files written under the built-in keys stay readable where
   the variable is not set. */
#include "crt/krn/kstl/kstlkey.h"

#include "crt/krn/kstl/kstl.h"
#include "crt/krn/kstl/kstlwipe.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Codec key, enciphered with DES under codecKeyCipherKey. */
static const unsigned char codecKeyEnciphered[8] = {0x5d, 0x56, 0x21, 0xed,
                                                    0xa7, 0x51, 0x26, 0x48};
static const unsigned char codecKeyCipherKey[8] = {0x4f, 0xf6, 0x6e, 0x9d,
                                                   0x75, 0x31, 0x62, 0xce};

/* Record key, enciphered with two-key triple DES (chained) under
   recordKeyCipherKey, of which the first 16 bytes take effect. */
static const unsigned char recordKeyEnciphered[24] = {
    0x2d, 0x9a, 0xf7, 0x2b, 0xa1, 0x47, 0xc1, 0x4b, 0x47, 0x8c, 0xd9, 0x36,
    0x34, 0xe3, 0x24, 0xe4, 0xee, 0x22, 0xcf, 0x53, 0xb6, 0xeb, 0xfc, 0xf3};
static const unsigned char recordKeyCipherKey[24] = {
    0xe7, 0xdf, 0x3e, 0x44, 0xae, 0xc7, 0x09, 0x33, 0x37, 0x3b, 0x5a, 0xdd,
    0x61, 0x9b, 0x0f, 0xfb, 0xa9, 0x51, 0xe7, 0xe6, 0x3b, 0x31, 0xac, 0x35};

static int hexValue(int c)
{
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

int kstl_read_key_setting(const char* variable, unsigned char* key, size_t size)
{
  const char* path = getenv(variable);
  if (path == NULL || path[0] == '\0') {
    return 0;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  /* Room for the digits and generous white space; a longer file is wrong. */
  char text[256];
  size_t used = 0;
  for (;;) {
    ssize_t got = read(fd, text + used, sizeof(text) - used);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    used += (size_t)got;
    if (used == sizeof(text)) {
      break;
    }
  }
  close(fd);
  int rc = used < sizeof(text) ? 1 : -1;
  size_t digits = 0;
  for (size_t i = 0; i < used && rc == 1; i++) {
    int c = (unsigned char)text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    }
    int v = hexValue(c);
    if (v < 0 || digits >= 2 * size) {
      rc = -1;
      break;
    }
    if (digits % 2 == 0) {
      key[digits / 2] = (unsigned char)(v << 4);
    } else {
      key[digits / 2] |= (unsigned char)v;
    }
    digits++;
  }
  if (rc == 1 && digits != 2 * size) {
    rc = -1;
  }
  kstl_wipe(text, sizeof(text));
  if (rc != 1) {
    kstl_wipe(key, size);
  }
  return rc;
}

const char* kstl_unusable_key_setting(void)
{
  unsigned char key[24];
  const char* unusable = NULL;
  if (kstl_read_key_setting(KSTL_CODEC_KEY_FILE_ENV, key, 8) < 0) {
    unusable = KSTL_CODEC_KEY_FILE_ENV;
  } else if (kstl_read_key_setting(KSTL_RECORD_KEY_FILE_ENV, key, 24) < 0) {
    unusable = KSTL_RECORD_KEY_FILE_ENV;
  }
  kstl_wipe(key, sizeof(key));
  return unusable;
}

/* Takes the key from its setting when there is one; an unusable key file is
   reported once per use and the built-in key applies. */
static int keyFromSetting(const char* variable, unsigned char* key, size_t size)
{
  int rc = kstl_read_key_setting(variable, key, size);
  if (rc < 0) {
    fprintf(stderr, "*** ERROR => key file named by %s is unusable; built-in key used\n",
            variable);
  }
  return rc == 1;
}

void kstl_codec_default_key(unsigned char key[8])
{
  if (keyFromSetting(KSTL_CODEC_KEY_FILE_ENV, key, 8)) {
    return;
  }
  memcpy(key, codecKeyEnciphered, 8);
  kstldbv1__decode_block_v1(codecKeyCipherKey, 8, key, 8);
}

void kstl_record_default_key(unsigned char key[24])
{
  if (keyFromSetting(KSTL_RECORD_KEY_FILE_ENV, key, 24)) {
    return;
  }
  memcpy(key, recordKeyEnciphered, 24);
  kstltd__t_decryptoC(recordKeyCipherKey, 24, key, 24);
}
