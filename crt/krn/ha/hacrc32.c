/* CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, preset and final
   complement), kept chainable across updates. */
#include "crt/krn/ha/haxx.h"

#include <pthread.h>
#include <stddef.h>

/* Computes a CRC-32 bytewise from a 256-entry table that pthread_once fills before its first use,
   so threads can share it. Init must come first; any number of updates then fold bytes into Hash,
   and Final stores it most significant byte first. Final leaves Hash unchanged. */
static uint32_t crc32Entries[256];
static pthread_once_t crc32Once = PTHREAD_ONCE_INIT;

static void crc32BuildTable(void)
{
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) {
      c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    }
    crc32Entries[n] = c;
  }
}

static const uint32_t* crc32Table(void)
{
  pthread_once(&crc32Once, crc32BuildTable);
  return crc32Entries;
}

void haCRC32Init(haCRC32Context* context)
{
  if (context == NULL) {
    return;
  }
  context->Hash = 0;
  context->Computed = 0;
}

void haCRC32Update(haCRC32Context* context, const uint8_t* input, uint32_t length)
{
  if (context == NULL || input == NULL || length == 0) {
    return;
  }
  const uint32_t* table = crc32Table();
  /* Hash holds the complemented value between calls, so the inversion restores the running
     register. From the initial 0 it yields the preset 0xFFFFFFFF, and split input gives the same
     result as one call. */
  uint32_t crc = ~context->Hash;
  for (uint32_t i = 0; i < length; i++) {
    crc = (crc >> 8) ^ table[(crc ^ input[i]) & 0xFF];
  }
  context->Hash = ~crc;
}

void haCRC32Final(haCRC32Context* context, uint8_t digest[4])
{
  if (context == NULL || digest == NULL) {
    return;
  }
  digest[0] = (uint8_t)(context->Hash >> 24);
  digest[1] = (uint8_t)(context->Hash >> 16);
  digest[2] = (uint8_t)(context->Hash >> 8);
  digest[3] = (uint8_t)context->Hash;
  context->Computed = 1;
}
