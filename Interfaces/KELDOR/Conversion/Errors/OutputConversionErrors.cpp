// Definitions of the output conversion's registered error codes.
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionErrors.hpp"

// Registers the error codes that the output conversion raises, each with its number and message
// text. The numbers run without a gap from 200400 to 200415. Other code reaches an entry through
// an accessor built from category and name, such as Conversion__ERR_NUMERIC_OVERFLOW(), and
// compares entries by error_no(). Two numbers carry behaviour beyond their text: the exception
// constructor turns 200403 into the return code KELDOR_OVERFLOW, and the dispatch test expects
// 200412 for an unsupported pair of types.
UBXC_DEFINE_ERROR(Conversion, CONVERSION_FAILED, 200400, "Conversion failed")
UBXC_DEFINE_ERROR(Conversion, STRING_LENGTH_INDICATOR, 200401, "Wrong string length indicator found")
UBXC_DEFINE_ERROR(Conversion, NOT_ASCII_CHARACTER, 200402, "Character cannot be converted to ASCII")
UBXC_DEFINE_ERROR(Conversion, NUMERIC_OVERFLOW, 200403, "Numeric overflow")
UBXC_DEFINE_ERROR(Conversion, INVALID_NUMERIC_VALUE, 200404, "Invalid numeric value")
UBXC_DEFINE_ERROR(Conversion, CHARACTER_DATA_TOO_SHORT, 200405, "Too few bytes for CESU-8 character read from database")
UBXC_DEFINE_ERROR(Conversion, CHARACTER_DATA_CORRUPTED, 200406, "Corrupted CESU-8 sequence read from database")
UBXC_DEFINE_ERROR(Conversion, ILLEGAL_TIME_VALUE, 200407, "Illegal time value")
UBXC_DEFINE_ERROR(Conversion, ILLEGAL_DATE_VALUE, 200408, "Illegal date value")
UBXC_DEFINE_ERROR(Conversion, ILLEGAL_TIMESTAMP_VALUE, 200409, "Illegal timestamp value")
UBXC_DEFINE_ERROR(Conversion, INVALID_OUTPUT_BUFFER_LENGTH, 200410, "Invalid output buffer length")
UBXC_DEFINE_ERROR(Conversion, DECIMAL_INDICATOR_CORRUPTED, 200411, "Corrupted indicator for decimal value")
UBXC_DEFINE_ERROR(Conversion, CONVERSION_NOT_SUPPORTED, 200412, "Conversion not supported")
UBXC_DEFINE_ERROR(Conversion, WRONG_LENGTH_INDICATOR, 200413, "Wrong length indicator found")
UBXC_DEFINE_ERROR(Conversion, UNSUPPORTED_DECFLOAT_LENGTH, 200414, "Unsupported decfloat length found")
UBXC_DEFINE_ERROR(Conversion, DATAOFFSET_UNSUPPORTED, 200415, "Non-character and non-binary data was tried to read piecewise")
