/* The target of one formatted-output call: a stream or a buffer. */
#include "crt/i18n/qevu16/u16_FrmOut.h"

#include <stdint.h>
#include <string.h>

#include "crt/i18n/qevu16/u16_put.h"

void OutputStreamCtor(OutputStream* os, FILE* stream, CHAR_T* string, size_t maxLength)
{
    /* Exactly one target is used: a stream takes precedence, and targetString is then NULL. The
       writers choose their branch by targetStream alone. */
    os->targetStream = stream;
    os->targetString = stream != NULL ? NULL : string;
    os->counter = 0;
    os->maxLength = maxLength;
}

void OutputStreamXtor(OutputStream* os)
{
    (void)os;
}

u16_boolean OutputStream_isFileOutputStream(const OutputStream* os)
{
    return os->targetStream != NULL ? u16_true : u16_false;
}

size_t OutputStream_getMaxLength(const OutputStream* os)
{
    return os->maxLength;
}

size_t OutputStream_getWrittenChars(const OutputStream* os)
{
    return os->counter;
}

static size_t OutputStream_room(const OutputStream* os)
{
    /* SIZE_MAX means that the buffer has no stated limit. */
    if (os->maxLength == SIZE_MAX)
        return SIZE_MAX;
    /* The comparison keeps the subtraction from wrapping once the buffer is full. A limit of 10
       with 7 written leaves 3. */
    return os->counter < os->maxLength ? os->maxLength - os->counter : 0;
}

/* A stream must take the whole text, otherwise the result is -1 and the counter stays as it was. A
   buffer takes what fits: 5 units with room for 3 give 3. */
int OutputStream_writeString(OutputStream* os, const CHAR_T* s, size_t length)
{
    if (os->targetStream != NULL) {
        if (length == 0)
            return 0;
        if (u16_fwriteU16(s, 1, length, os->targetStream, NULL) != length)
            return -1;
        os->counter += length;
        return (int)length;
    }
    size_t room = OutputStream_room(os);
    if (length > room)
        length = room;
    memcpy(os->targetString + os->counter, s, length * sizeof(CHAR_T));
    os->counter += length;
    return (int)length;
}

int OutputStream_writeMultipleChar(OutputStream* os, CHAR_T c, int count)
{
    int written = 0;
    if (os->targetStream != NULL) {
        for (; written < count; ++written)
            if (fwrite_unlockedU16(&c, 1, 1, os->targetStream, NULL, 0) != 1)
                break;
        /* Units written before a failure still count; the caller sees the failure as a result
           below count. */
        os->counter += (size_t)written;
        return written;
    }
    for (; written < count && OutputStream_room(os) >= 1; ++written)
        os->targetString[os->counter++] = c;
    return written;
}

int OutputStream_writeSingleChar(OutputStream* os, CHAR_T c)
{
    if (os->targetStream != NULL) {
        if (fwrite_unlockedU16(&c, 1, 1, os->targetStream, NULL, 0) != 1)
            return -1;
        ++os->counter;
        return 1;
    }
    /* A full buffer gives -1 here, whereas the other two writers return a smaller count. */
    if (OutputStream_room(os) < 1)
        return -1;
    os->targetString[os->counter++] = c;
    return 1;
}

void OutputStream_terminate(OutputStream* os)
{
    if (os->targetStream != NULL || os->targetString == NULL)
        return;
    /* The writers may fill all maxLength units without keeping one for the 0. With a limit of 8
       and 8 written, the last unit, index 7, is overwritten. */
    if (os->counter < os->maxLength)
        os->targetString[os->counter] = 0;
    else
        os->targetString[os->maxLength - 1] = 0;
}
