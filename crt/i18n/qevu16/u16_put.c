/* UTF-16 stream output as UTF-8 bytes. */
#define _GNU_SOURCE
#include "crt/i18n/qevu16/u16_put.h"
#include "crt/i18n/qevu16/u16_utf8.h"

/* Writes the bytes of one unit; returns how many got out before a failure. */
static size_t u16_put_unit(CHAR_T u, FILE* stream)
{
    /* One 16-bit unit needs at most three UTF-8 bytes. Four would take a combined surrogate pair,
       and each surrogate is encoded alone here. */
    unsigned char bytes[3];
    size_t n = u16_encodeUnitUtf8(u, bytes);
    for (size_t i = 0; i < n; ++i)
        if (putc_unlocked(bytes[i], stream) == EOF)
            return i;
    return n;
}

size_t fwrite_unlockedU16(const CHAR_T* p, size_t size, size_t nmemb, FILE* stream,
                          size_t* byteCount, int putMode)
{
    size_t units = size * nmemb;
    size_t bytes = 0;
    size_t done = 0;
    for (; done < units; ++done) {
        unsigned char encoded[3];
        /* Encoding the unit again gives its full length; a smaller put then reveals a failed byte. */
        size_t want = u16_encodeUnitUtf8(p[done], encoded);
        size_t put = u16_put_unit(p[done], stream);
        /* Added before the check so that a unit cut short still counts its bytes: 0x41, 0x20AC
           with room for two bytes gives bytes 2 and done 1. */
        bytes += put;
        if (put != want) {
            if (putMode)
                return (size_t)-1;
            break;
        }
    }
    if (byteCount != NULL)
        *byteCount = bytes;
    /* The test avoids a division by zero. The division drops an unfinished item: size 3 with done
       5 gives 1. */
    return size == 0 ? 0 : done / size;
}

static size_t fwriteU16_impl(const CHAR_T* p, size_t size, size_t nmemb, FILE* stream,
                             size_t* byteCount)
{
    /* Held over the whole run, so units written by other threads under the same lock cannot fall
       between these; the byte writes below take no lock. */
    flockfile(stream);
    size_t items = fwrite_unlockedU16(p, size, nmemb, stream, byteCount, 0);
    funlockfile(stream);
    return items;
}

size_t u16_fwriteU16(const CHAR_T* p, size_t size, size_t nmemb, FILE* stream, size_t* byteCount)
{
    return fwriteU16_impl(p, size, nmemb, stream, byteCount);
}

size_t u16_fwriteU(const CHAR_T* p, size_t size, size_t nmemb, FILE* stream, size_t* byteCount)
{
    return fwriteU16_impl(p, size, nmemb, stream, byteCount);
}

size_t fwriteU16(const CHAR_T* p, size_t size, size_t nmemb, FILE* stream)
{
    return fwriteU16_impl(p, size, nmemb, stream, NULL);
}

int putc_unlockedU16(int c, FILE* stream)
{
    unsigned char bytes[3];
    /* The cast keeps the low 16 bits for writing, while the result is the full c: 0x120AC writes
       the bytes of 0x20AC. */
    CHAR_T u = (CHAR_T)c;
    return u16_put_unit(u, stream) == u16_encodeUnitUtf8(u, bytes) ? c : EOF;
}

int fputcU16(int c, FILE* stream)
{
    flockfile(stream);
    int result = putc_unlockedU16(c, stream);
    funlockfile(stream);
    return result;
}

int fputsU16(const CHAR_T* s, FILE* stream)
{
    size_t bytes = 0;
    flockfile(stream);
    size_t result = fwrite_unlockedU16(s, 1, strlenU16(s), stream, &bytes, 1);
    funlockfile(stream);
    return result == (size_t)-1 ? -1 : (int)bytes;
}

int putsU16(const CHAR_T* s)
{
    static const CHAR_T newline = 0x000A;
    size_t text = 0, end = 0;
    /* One lock spans text and line feed, so another thread's locked output cannot split them. */
    flockfile(stdout);
    size_t r1 = fwrite_unlockedU16(s, 1, strlenU16(s), stdout, &text, 1);
    /* A failed text skips the line feed and passes its error on through r2. */
    size_t r2 = r1 == (size_t)-1 ? r1 : fwrite_unlockedU16(&newline, 1, 1, stdout, &end, 1);
    funlockfile(stdout);
    if (r1 == (size_t)-1 || r2 == (size_t)-1)
        return -1;
    return (int)(text + end);
}

int fputcU(int c, FILE* stream) { (void)c; (void)stream; return 0; }
int fputsU(const char* s, FILE* stream) { (void)s; (void)stream; return 0; }
int putsU(const char* s) { (void)s; return 0; }
