/* The two default keys of the kernel security module, each kept in this one
   place: the built-in value, stored enciphered, or the key in a file named
   by an environment variable. Internal to the runtime. */
#ifndef CRT_KRN_KSTL_KSTLKEY_H
#define CRT_KRN_KSTL_KSTLKEY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Environment variables naming key files. A key file holds the key as
   hexadecimal digits (16 for the codec key, 48 for the record key), white
   space allowed; without the variable the built-in key applies. */
#define KSTL_CODEC_KEY_FILE_ENV "ZRN_SECSTORE_CODEC_KEYFILE"
#define KSTL_RECORD_KEY_FILE_ENV "ZRN_SECSTORE_RECORD_KEYFILE"

/* Writes the 8-byte key of the default-key codec. */
void kstl_codec_default_key(unsigned char key[8]);
/* Writes the 24-byte key that replaces an all-zero record-cipher key. */
void kstl_record_default_key(unsigned char key[24]);

/* Reads a key of `size` bytes from the file named by `variable`: 1 when it
   was read, 0 when the variable is not set, -1 when the file cannot be read
   or does not hold exactly that many bytes in hexadecimal. */
int kstl_read_key_setting(const char* variable, unsigned char* key, size_t size);

/* The name of the first key file setting that is set but unusable, or NULL
   when every set one holds a key. Returns no key and prints nothing. */
const char* kstl_unusable_key_setting(void);

#ifdef __cplusplus
}
#endif

#endif
