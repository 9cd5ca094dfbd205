/* Parsing of the kernel trace's logging setting ("ON, <size> K|M[, GLOBAL=ON]"
   or "OFF"). */
#include "crt/krn/dptrc/dptrci.h"

#include "crt/crt_clocale.h"
#include "crt/i18n/qevu16/nlsui.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* Splits an upper-cased copy of the setting at commas and blanks and turns it into a flag, a size
   in bytes and the global switch. The result is written only when the whole check succeeds, and a
   null result just checks the text. For "OFF" only the active flag is set. */
int CTrcGetLoggingInfo(const char* text, ctrc_logging_info* result)
{
    if (text == NULL)
        return -1;
    char copy[129];
    /* Text beyond 128 characters is ignored. */
    size_t n = strnlen(text, 128);
    memcpy(copy, text, n);
    copy[n] = 0;
    strtoupperR(copy);

    const char* separators = ", ";
    char* save = NULL;
    char* token = strtok_r(copy, separators, &save);
    if (token == NULL)
        return -1;
    if (strcmp(token, "OFF") == 0) {
        if (result != NULL)
            result->active = false;
        return 0;
    }
    if (strcmp(token, "ON") != 0)
        return -1;
    token = strtok_r(NULL, separators, &save);
    if (token == NULL || !isdigit((unsigned char)*token))
        return -1;
    errno = 0;
    char* end;
    unsigned long long size = strtoull(token, &end, 10);
    if (errno == ERANGE)
        return -1;
    char unit = *end;
    /* The unit may follow the digits directly or stand as the next token: "10M" and "10 M" both
       give 10485760. */
    if (!crt_ascii_isalpha((unsigned char)unit)) {
        token = strtok_r(NULL, separators, &save);
        if (token == NULL)
            return -1;
        unit = *token;
    }
    unsigned long long factor = unit == 'K' ? 1024ULL : unit == 'M' ? 1048576ULL : 0;
    /* Dividing the limit first keeps the product below from overflowing. */
    if (factor == 0 || size > (unsigned long long)LLONG_MAX / factor)
        return -1;
    token = strtok_r(NULL, separators, &save);
    bool global_reset = token != NULL && strcmp(token, "GLOBAL=ON") == 0;
    if (result != NULL) {
        result->active = true;
        result->max_filesize = (ctrc_file_size_t)(size * factor);
        result->global_reset = global_reset;
    }
    return 0;
}
