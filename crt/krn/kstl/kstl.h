/* Ciphers and codecs of the kernel security module: DES (FIPS 46), the
   version-1 block mode that enciphers a buffer of any length in place,
   two-key triple DES, the record cipher of the secure user store, an in-place
   base64 coder and the default-key codec. Nothing here allocates or reports;
   a wrong key yields a wrong buffer without any signal. */
#ifndef CRT_KRN_KSTL_KSTL_H
#define CRT_KRN_KSTL_KSTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- DES and its modes (all in place) ---- */

/* Builds the derived DES tables once per process (mode 1 skips the
   permutation tables on a first call; every routine here passes 0). */
void encode_init(int mode);
void kstl_setkey(unsigned char subkeys[16][8], const unsigned char key[8]);

/* Version-1 block mode under one DES key: CBC with a zero chain over the
   whole blocks, a tail XORed with the encryption of the last cipher block. */
void kstlebv1__encode_block_v1(const unsigned char* key, uint16_t keyLength,
                               unsigned char* buffer, uint32_t length);
void kstldbv1__decode_block_v1(const unsigned char* key, uint16_t keyLength,
                               unsigned char* buffer, uint32_t length);

/* Two-key triple DES, k1 = key bytes 0-7, k2 = bytes 8-15: with chaining
   around each triple encryption (o), or as three version-1 passes (i). */
void kstlte__t_encryptoC(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                         uint32_t length);
void kstltd__t_decryptoC(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                         uint32_t length);
void kstlte__t_encryptiC(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                         uint32_t length);
void kstltd__t_decryptiC(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                         uint32_t length);

/* Record cipher: three version-1 passes under k1, k2, k3 of a 24-byte key,
   optionally mixed with 5 bytes of supplementary information. An all-zero
   key stands for the default record key (see kstlkey.h). */
void KstlPEncrypt(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                  uint16_t length, const unsigned char* info);
void KstlPDecrypt(const unsigned char* key, uint16_t keyLength, unsigned char* buffer,
                  uint16_t length, const unsigned char* info);

/* ---- in-place base64 ---- */

uint32_t kstleb64l_encbase64_length(uint32_t inputLength, uint32_t* encodedLength);
uint32_t kstldb64l_decbase64_length(uint32_t inputLength, const unsigned char* input,
                                    uint32_t* decodedLength);
uint32_t kstldb64_decode_base64(unsigned char* buffer, uint32_t inputLength,
                                uint32_t* decodedLength);
/* The buffer holds the input at its front and has room for the encoding;
   encodedLength must not be null. */
uint32_t kstleb64_encode_base64(unsigned char* buffer, uint32_t inputLength, uint32_t capacity,
                                uint32_t* encodedLength);

/* ---- default-key codec: version-1 block mode under the codec key ---- */

/* 1 when the length is below 8 (buffer unchanged), else 0. */
uint32_t kstledv1_encode_default_v1(unsigned char* buffer, uint32_t length);
uint32_t kstlddv1_decode_default_v1(unsigned char* buffer, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
