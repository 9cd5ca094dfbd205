/* Thread-safe replacements of C library calls that return static storage
   (getpwuid, localtime, strtok, readdir64, ...). They carry the C library's
   own names, live in a static library of their own that the client shared
   library takes in whole, and stay internal to it: every call to one of
   these names from code inside the library binds to them. Each thread keeps
   its results in a block of its own. This header declares the internal
   operations behind them. */
#ifndef CRT_KRN_THR_THRUXI_LIBC_H
#define CRT_KRN_THR_THRUXI_LIBC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct thr_tsd_struct;

/* The calling thread's block, created on first use; null when the thread
   library cannot be initialised, the key cannot be created or no block can
   be allocated. */
struct thr_tsd_struct* ThrIGlobGet(void);

/* Key destructor of the blocks: frees a block with its buffers (the
   calling thread's block when given null). */
void ThrIDestructor(void* block);

/* One attempt of a reentrant lookup into buffer: 0 on success,
   THR_LOOKUP_NOT_FOUND when there is nothing to find, else an error number
   (ERANGE: the buffer is too small). */
enum { THR_LOOKUP_NOT_FOUND = -1 };
typedef int (*ThrILookupFunc)(void* context, char* buffer, size_t size);

/* Calls lookup with the growable buffer, allocating it with first bytes
   when there is none yet and growing it by step while the lookup reports
   ERANGE and the size is at most limit. Returns 0 on success; else -1 with
   errno from the lookup (ENOMEM when the buffer cannot be grown; the old
   buffer stays). */
int ThrIGrowCall(char** buffer, size_t* size, size_t first, size_t step, size_t limit, ThrILookupFunc lookup,
                 void* context);

#ifdef __cplusplus
}
#endif

#endif
