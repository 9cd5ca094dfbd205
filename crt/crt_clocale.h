/* The C locale for the runtime's C library calls whose texts and decisions
   must not follow the locale an application has set (error texts, trace
   dates and messages, the case and class of ASCII letters). */
#ifndef CRT_CRT_CLOCALE_H
#define CRT_CRT_CLOCALE_H

#include <locale.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

/* The calling thread's locale while a scope runs in the C locale. */
typedef struct {
    locale_t c;
    locale_t previous;
} CrtCLocaleScope;

/* Puts the calling thread in the C locale (uselocale) until crt_clocale_leave;
   other threads and the process's locale are not touched. Without a C locale
   object the thread keeps its locale. */
static inline CrtCLocaleScope crt_clocale_enter(void)
{
    CrtCLocaleScope scope;
    scope.c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    scope.previous = scope.c != (locale_t)0 ? uselocale(scope.c) : (locale_t)0;
    return scope;
}

static inline void crt_clocale_leave(CrtCLocaleScope scope)
{
    if (scope.c == (locale_t)0)
        return;
    uselocale(scope.previous);
    freelocale(scope.c);
}

/* vsnprintf of the C locale, for the texts of traces and logs: "." before
   the decimals and no grouping, whatever the application's locale. */
#if defined(__GNUC__)
__attribute__((format(printf, 3, 0)))
#endif
static inline int crt_vsnprintf_clocale(char* buffer, size_t size, const char* format, va_list args)
{
    CrtCLocaleScope scope = crt_clocale_enter();
    int n = vsnprintf(buffer, size, format, args);
    crt_clocale_leave(scope);
    return n;
}

/* toupper and tolower of the C locale: under Turkish case rules the C
   library keeps "i" and "I" as they are. */
static inline int crt_ascii_toupper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

static inline int crt_ascii_tolower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

/* isalpha of the C locale: a single-byte locale classes bytes from 0x80 as
   letters too. */
static inline int crt_ascii_isalpha(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

#endif
