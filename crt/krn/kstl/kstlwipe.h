/* Wiping of key material in the kernel security module, with stores that
   the optimiser may not drop. Internal to the runtime. */
#ifndef CRT_KRN_KSTL_KSTLWIPE_H
#define CRT_KRN_KSTL_KSTLWIPE_H

#include <stddef.h>

static inline void kstl_wipe(void* p, size_t n)
{
  volatile unsigned char* v = (volatile unsigned char*)p;
  while (n-- > 0) {
    *v++ = 0;
  }
}

#endif
