/* One formatted-output call: copies literal text and runs each conversion
   specification of the format in turn. */
#include "crt/i18n/qevu16/u16_FrmOut.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>

#include "crt/i18n/qevu16/u16_aux.h"

void FormattedOutputCtor(FormattedOutput* fo, FILE* stream, CHAR_T* string, size_t maxLength,
                         const CHAR_T* format, va_list ap)
{
    OutputStreamCtor(&fo->outStream, stream, string, maxLength);
    fo->formatString = format;
    va_copy(fo->args, ap);
    fo->isSecureCall = u16_false;
}

void FormattedOutputXtor(FormattedOutput* fo)
{
    va_end(fo->args);
    OutputStreamXtor(&fo->outStream);
}

static int FormattedOutput_isBounded(const FormattedOutput* fo)
{
    return fo->outStream.targetStream == NULL && fo->outStream.maxLength != SIZE_MAX;
}

/* Runs the conversion whose specification follows the "%" at spec - 1;
   returns the units of the specification, or a negative value to end the
   call. */
static int FormattedOutput_convert(FormattedOutput* fo, const CHAR_T* spec)
{
    OutputConversion conversion;
    OutputConversionCtor(&conversion);
    int length = OutputConversion_parse(&conversion, spec, &fo->args);
    if (length < 0) {
        u16_unknownFormatStr(spec - 1, spec[-length - 1], __FILE__, __LINE__);
        OutputConversionXtor(&conversion);
        return -1;
    }
    OutputConversion_toString(&conversion, &fo->args, &fo->outStream);
    if (conversion.spec__.symbol__ != 'n' && conversion.spec__.convertedValue__ == NULL) {
        /* Its text found no memory (reported, errno ENOMEM): a call that
           went on without it would answer a shorter text as a success. */
        OutputConversionXtor(&conversion);
        return -1;
    }
    int result = OutputConversion_output(&conversion, &fo->outStream);
    OutputConversionXtor(&conversion);
    return result < 0 ? result : length;
}

int FormattedOutput_parse(FormattedOutput* fo)
{
    const CHAR_T* format = fo->formatString;
    OutputStream* os = &fo->outStream;
    size_t length = strlenU16(format);
    size_t i = 0;
    int failed = 0;
    while (i < length) {
        const CHAR_T* percent = strchrU16(format + i, '%');
        if (percent == NULL) {
            if (OutputStream_writeString(os, format + i, length - i) < 0)
                failed = 1;
            break;
        }
        size_t k = (size_t)(percent - (format + i));
        if (k > 0) {
            int written = OutputStream_writeString(os, format + i, k);
            if (written < 0) {
                failed = 1;
                break;
            }
            if ((size_t)written < k)
                break;
        }
        int specLength = FormattedOutput_convert(fo, percent + 1);
        if (specLength < 0) {
            failed = 1;
            break;
        }
        if (FormattedOutput_isBounded(fo) && os->counter >= os->maxLength)
            break;
        i += k + 1 + (size_t)specLength;
    }
    OutputStream_terminate(os);
    if (failed)
        return -1;
    if (os->counter > INT_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return (int)os->counter;
}
