// Demo: the C runtime's security and time routines: digests and HMAC, the
// record cipher of the secure store, random bytes and continuous local time
// around the end of daylight-saving time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "DemoSection.hpp"
#include "crt/flat/contloct.h"
#include "crt/krn/ha/haxx.h"
#include "crt/krn/kstl/kstl.h"
#include "crt/sec/rng/rng.h"

namespace {

void printHex(const unsigned char* p, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i) {
    std::printf("%02x", p[i]);
  }
}

void run()
{
  haxx_CTX ctx;
  const char* text = "The quick brown fox";
  haHashAll(&ctx, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)),
            HA_ALG_SHA256, 1, 1);
  std::printf("SHA256(\"%s\") = %s\n  base64 %s\n", text, ctx.hex_encoded_digest, ctx.base64_encoded_digest);
  const char* key = "store key";
  // Reuses ctx and overwrites its hex digest, so the SHA256 result has to be printed before this
  // call.
  haHMACAll(HA_ALG_SHA1, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)),
            reinterpret_cast<const uint8_t*>(key), static_cast<uint32_t>(std::strlen(key)), 1, 0, &ctx);
  std::printf("HMAC-SHA1 with key \"%s\" = %s\n", key, ctx.hex_encoded_digest);

  unsigned char recordKey[24];
  // The key is new on each run, so the encrypted bytes printed below differ from run to run.
  Rng_PseudoRandomConvenience(recordKey, sizeof recordKey);
  // The 20 characters of the text plus the terminating zero. The zero is encrypted too and comes
  // back with the decryption, which lets the area be printed as a string.
  unsigned char area[21];
  std::memcpy(area, "password=secret-1234", sizeof area);
  KstlPEncrypt(recordKey, 24, area, sizeof area, nullptr);
  std::printf("record cipher, 21 bytes in place under a random key: ");
  printHex(area, sizeof area);
  KstlPDecrypt(recordKey, 24, area, sizeof area, nullptr);
  std::printf("\n  decrypted again: \"%s\"\n", reinterpret_cast<char*>(area));

  const char* savedTz = std::getenv("TZ");
  // TZ applies to the whole process, and localtime_r need not notice a change by itself, hence the
  // tzset after it.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  std::printf("Europe/Berlin, 25 Oct 2026 (03:00 summer time -> 02:00 standard time):\n");
  const time_t switchAt = 1792890000;  // 01:00 UTC
  // Seven steps of 30 minutes, from 90 minutes before the switch to 90 after. The C library shows
  // 02:00 and 02:30 twice, first as CEST and then as CET.
  for (time_t t = switchAt - 5400; t <= switchAt + 5400; t += 1800) {
    struct tm plain;
    struct tm cont;
    localtime_r(&t, &plain);
    localtime_cont_r(t, &cont);
    std::printf("  switch %+6lds  C library %02d:%02d %s   continuous %02d:%02d %s\n",
                static_cast<long>(t - switchAt), plain.tm_hour, plain.tm_min, plain.tm_isdst ? "CEST" : "CET ",
                cont.tm_hour, cont.tm_min, cont.tm_isdst ? "CEST" : "CET ");
  }
  if (savedTz != nullptr) {
    setenv("TZ", savedTz, 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the restored zone take effect for the sections that run later in this process.
  tzset();
}

static keldor::demo::DemoSectionRegistration reg("C runtime: digests, record cipher, random bytes, continuous local time", &run, 230);

}  // namespace
