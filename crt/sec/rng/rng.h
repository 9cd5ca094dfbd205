/* The kernel's random generator: a pseudo-random generator whose 32-byte
   state is seeded and refreshed from an entropy pool, and a direct source of
   random bytes. The entropy comes from the operating system's random source
   (getrandom), mixed with high-resolution timer readings. One generator per
   process; its state is guarded by a mutex, so every routine may be called
   from any thread. */
#ifndef CRT_SEC_RNG_RNG_H
#define CRT_SEC_RNG_RNG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OctetString {
  uint32_t noctets;
  unsigned char* octets;  /* at least 16 bytes provided by the caller */
} OctetString;

/* Results of Rng_PseudoRandom and Rng_RealRandom. */
enum {
  RNG_OK = 0,
  RNG_NOT_INITIALIZED = 1,
  RNG_FAILED = 2
};

/* Seeds the generator to the requested strength (clamped to 40..256 bits);
   returns the timer resolution in ticks per second found at the first
   initialisation. A failing random source leaves the generator not
   initialised, so that Rng_PseudoRandom reports it. */
uint32_t Rng_PseudoRandomInit(uint32_t bits, unsigned char forceRefill);
uint32_t Rng_PseudoRandom(unsigned char* buffer, uint32_t count);
/* Rng_PseudoRandomInit(128, 0), then Rng_PseudoRandom. */
uint32_t Rng_PseudoRandomConvenience(unsigned char* buffer, uint32_t count);
uint32_t Rng_RealRandom(unsigned char* buffer, uint32_t count);
/* Where the generator's diagnostics go (null: nowhere). */
void Rng_SetTracefile(FILE* traceFile);

/* Steps of the generator, exposed for the runtime's own use. */
uint32_t iRng_RandomStep(OctetString* out);  /* caller holds the generator's lock */
void iRng_CompleteUpdate(void);
uint32_t iRng_FillEntropyPool(uint32_t bits, unsigned char forceRefill);
uint32_t iRng_AddRandomness(uint32_t value, int add);
/* One measurement: 32 bits from the system's random source and a timer
   reading. Returns 0, or -1 when the random source failed. */
int iRng_GetRealRandom(uint32_t* counterValue, uint32_t* timerValue);
uint32_t iRng_HighResTimer(void);
uint32_t iRng_InitHighResTimer(void);
unsigned char iRng_GetPrngInitialized(void);
void iRng_SetPrngInitialized(unsigned char value);
uint32_t iRng_GetPrngStrength(void);
uint32_t iRng_SetPrngStrength(uint32_t value);
void iRng_Lock(void);
void iRng_Unlock(void);
/* The system's random source: fills the buffer, 0 or -1. Replaceable for
   tests that make the source fail; null restores getrandom. */
typedef int (*RngSystemSource)(void* buffer, size_t size);
void iRng_SetSystemSource(RngSystemSource source);
/* Count of values in the entropy pool (for diagnostics). */
uint32_t iRng_EntropyPoolCount(void);

#ifdef __cplusplus
}
#endif

#endif
