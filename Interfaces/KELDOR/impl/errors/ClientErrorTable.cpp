// The rows of the client error table and the formatting of their messages.
#include "Interfaces/KELDOR/impl/errors/ClientErrorTable.hpp"

#include <cstring>

#include "Encoding/stringconversion.hpp"

namespace KELDOR::internal {

// Turns an error identifier and its arguments into the number, SQLSTATE and text an application
// sees. Error::setRuntimeError asks findErrorData for the row, then has formatErrorMessage fill a
// fixed buffer, which uses utf8CompleteLength to tidy a text that was cut. Nothing here changes at
// run time, so no lock is needed. Row 0 must stay "Unknown error", because lookups fall back to
// it. Arguments must match a row's conversions in order and type, since nothing checks them. Keep
// errordataRows equal to the row count: too many rows fail to compile, too few leave zero-filled
// rows with null texts.
const ErrorData errordata[errordataRows] = {
    {KELDOR_ERR_UNKNOWN, -10899, "", "Unknown error"},
    {KELDOR_ERR_NOT_IMPLEMENTED_SSI, -10808, "", "Feature (%s) not implemented yet in module: %s line: %d"},
    {KELDOR_ERR_WRONG_KERNEL_VERSION_S, -10003, "", "Database kernel not supported: %s"},
    {KELDOR_ERR_CONNECTION_DOWN_IIS, -10807, "", "Connection down: [%d] %.*s"},
    {KELDOR_ERR_CONNECTFAILED_INTERNAL_SS, -10709, "", "Connection failed (%s:%s)"},
    {KELDOR_ERR_CONNECTFAILED_INTERNAL_SIS, -10709, "", "Connection failed (%s:[%d] %s %s)"},
    {KELDOR_ERR_CONNECTFAILED_WRONGDATAFORMAT_II, -10709, "", "Maximum supported data format %d is less than client requested %d"},
    {KELDOR_ERR_INVALID_ISOLATIONLEVEL_I, -10101, "", "Invalid value for ISOLATIONLEVEL (%d)"},
    {KELDOR_ERR_INVALID_XUSERKEY, -10104, "", "Invalid value for KEY"},
    {KELDOR_ERR_SECURE_STORE_ERROR_SIIS, -10757, "", "Secure store error: %s:%d - (%d) %s"},
    {KELDOR_ERR_SESSION_RECONNECTED, -10108, "", "Session has been reconnected."},
    {KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST, -10709, "", "Connect failed (no reachable host left)"},
    {KELDOR_ERR_CONNECTFAILED_TIMEOUT, -10709, "", "Connect failed (connect timeout expired)"},
    {KELDOR_ERR_CONNECTFAILED_INVALID_SCHEMA_S, -10709, "", "Connect failed (invalid current schema %s)"},
    {KELDOR_ERR_CONNECTFAILED_STANDBY_CONNECTED, -10709, "", "Connect failed (connected to server that has volume id 0)"},
    {KELDOR_ERR_CONNECTFAILED_DATABASENAME, -10709, "", "Connect failed (cannot send database name)"},
    {KELDOR_ERR_SQLCMD_DATA_EXPECTED, -10200, "HY010", "Function sequence error (data for execution expected)"},
    {KELDOR_ERR_SQLCMD_NO_DATA_EXPECTED, -10201, "HY010", "Function sequence error (no data for execution expected)"},
    {KELDOR_ERR_SQLCMD_NOTPREPARED, -10210, "HY010", "Invalid command state (No prepared SQL command)"},
    {KELDOR_ERR_INVALID_PARAMETERINDEX, -10300, "07009", "Invalid parameter index"},
    {KELDOR_ERR_INVALID_PARAMETERINDEX_I, -10300, "07009", "Invalid parameter index %d"},
    {KELDOR_ERR_PARAMETERINDEX_NULL, -10300, "07009", "Invalid parameter index 0"},
    {KELDOR_ERR_INVALID_HOSTTYPE_SI, -10301, "", "Invalid host type (%s) for parameter (%d)"},
    {KELDOR_ERR_PARAMETER_NOT_SET_I, -10304, "07002", "Parameter/Column (%d) not bound."},
    {KELDOR_ERR_NULL_PARAMETERADDR_I, -10305, "HY090", "Parameter (%d) contains null pointer"},
    {KELDOR_ERR_NEGATIVE_BUFFERLEN_II, -10306, "HY090", "Negative buffer length for parameter (%d) not allowed (found %d)"},
    {KELDOR_ERR_INVALID_LENGTHINDICATOR_I, -10307, "HY090", "Invalid length or indicator value for parameter (%d)"},
    {KELDOR_ERR_NOPIECEWISE_DATA_WRITE_I, -10308, "HY019", "Non-character and non-binary data for parameter (%d) for piece wise insert not allowed"},
    {KELDOR_ERR_INVALID_COLUMNINDEX_I, -10310, "07009", "Invalid column index (%d)"},
    {KELDOR_ERR_NONULLDATAAPPEND_I, -10312, "HY020", "Attempt to concatenate to a NULL or DEFAULT value for parameter (%d)"},
    {KELDOR_ERR_PARAMETER_ALREADY_PROCESSED_I, -10313, "HY010", "Requested parameter (%d) was already processed"},
    {KELDOR_ERR_INVALID_PARAMETER_SEQUENCE_I, -10314, "HY010", "Invalid parameter processing sequence, process non-LONG data before parameter (%d)"},
    {KELDOR_ERR_DATA_AT_EXECUTE_NOT_ALLOWED_I, -10316, "HY010", "DATA AT EXECUTE for parameter (%d) not allowed (conflicts with use of LOB parameter)"},
    {KELDOR_ERR_LOB_NOT_ALLOWED_I, -10317, "HY010", "LOB type for parameter (%d) not allowed (conflicts with use of DATA AT EXECUTE parameter)"},
    {KELDOR_ERR_INVALID_LOB, -10318, "HY010", "Invalid LOB object"},
    {KELDOR_ERR_LOB_READONLY_I, -10319, "HY010", "Could not read LOB for parameter/column (%d)"},
    {KELDOR_ERR_LOB_WRITEONLY_I, -10319, "HY010", "Could not write write LOB for parameter/column (%d)"},
    {KELDOR_ERR_LOB_CLOSED_I, -10320, "HY010", "LOB already closed LOB for parameter/column (%d)"},
    {KELDOR_ERR_LOB_CLOSED_TRANSACTION_END, -10320, "HY010", "LOB is closed by transaction end"},
    {KELDOR_ERR_LOB_INVALID_I, -10321, "HY010", "LOB invalidated by a previous error for parameter/column (%d)"},
    {KELDOR_ERR_LOB_NULLDEFAULT_I, -10322, "HY010", "Could not insert LOB. Parameter/column (%d) has a NULL/DEFAULT value"},
    {KELDOR_ERR_NOPIECEWISE_DATA_READ_I, -10323, "HY019", "Non-character and non-binary data for parameter/column (%d) was tried to read piecewise"},
    {KELDOR_ERR_NULL_STREAMHANDLE_I, -10861, "HY010", "Invalid use of null pointer for stream handle in parameter (%d)"},
    {KELDOR_ERR_STREAMHANDLE_NOTFOUND_I, -10324, "HY010", "Stream with id (%d) not found"},
    {KELDOR_ERR_STREAMHANDLE_NOTINPUT_I, -10325, "HY010", "Stream parameter (%d) is not an input parameter (callback missing)"},
    {KELDOR_ERR_STREAMHANDLE_NOTOUTPUT_I, -10325, "HY010", "Stream parameter (%d) is not an output parameter (callback missing)"},
    {KELDOR_ERR_STREAM_ERROR_INPUT_II, -10862, "HY010", "Stream parameter (%d), error (%d) in read procedure"},
    {KELDOR_ERR_STREAM_ERROR_OUTPUT_I, -10862, "HY010", "Stream parameter (%d), error in write procedure"},
    {KELDOR_ERR_STREAM_NO_DATA_I, -10326, "HY010", "No data found for stream (%d), but data was expected"},
    {KELDOR_ERR_NULL_STREAMPARAM_I, -10327, "HY010", "Invalid use of null pointer in stream parameter field of stream descriptor for parameter/column (%d)"},
    {KELDOR_ERR_STREAM_OVERFLOW_III, -10331, "HY010", "Input stream callback buffer overflow for table id %d, allowed %d, written %d bytes."},
    {KELDOR_ERR_STREAM_NO_FUNCTION_I, -10332, "HY010", "No callback function supplied for stream parameter %d."},
    {KELDOR_ERR_UNSUPPORTED_PARAMETERTYPE_I, -10333, "", "Unsupported database type in parameter/column (%d)."},
    {KELDOR_ERR_UNSUPPORTED_PARAMETERTYPE_II, -10333, "", "Unsupported database type in parameter/column (%d), unexpected type (%d)."},
    {KELDOR_ERR_LOB_COPY_WRONG_TYPE_I, -10340, "HY010", "Cannot copy LOB of different types onto each other for parameter (%d)."},
    {KELDOR_ERR_INVALID_LOB_SEARCH_PATTERN, -10342, "HY010", "Invalid or too long LOB search pattern"},
    {KELDOR_ERR_LOB_UNSUPPORTED, -10343, "HY010", "LOB parameter not supported for database procedure"},
    {KELDOR_ERR_LOB_ARRAY_UNSUPPORTED_I, -10345, "HY010", "LOB parameter type unsupported in array commands (parameter %d)"},
    {KELDOR_ERR_STREAM_ERROR, -10346, "", "QUIB stream handling error"},
    {KELDOR_ERR_ONLY_ONE_QUIB_ITAB_SUPPORTED, -10347, "HY010", "Only one QUIB ITAB parameter supported"},
    {KELDOR_ERR_ITAB_CALLBACK_FAILED_S, -10348, "HY010", "QUIB ITAB callback failed (%s)"},
    {KELDOR_ERR_OUTPUT_BUFFER_TOO_SHORT_ISSII, -10401, "", "Conversion of parameter/column (%d) would truncate data (from %s to %s, needed %d, supplied %d bytes)"},
    {KELDOR_ERR_NUMERIC_OVERFLOW_ISSS, -10811, "", "Numeric overflow for parameter/column (%d) source type %s, target type %s, value '%s'"},
    {KELDOR_ERR_NUMERIC_OVERFLOW_ISSSII, -10811, "", "Numeric overflow for parameter/column (%d) source type %s, target type %s, value '%s', target precision %d, target scale %d"},
    {KELDOR_ERR_INVALID_NUMERIC_VALUE_ISS, -10802, "", "Invalid numeric value for parameter/column (%d) source type %s, target type %s"},
    {KELDOR_ERR_CONVERSION_NOT_SUPPORTED_ISS, -10404, "", "Conversion not supported for parameter/column (%d), source type %s and target type %s"},
    {KELDOR_ERR_STRING_CONVERSION, -10408, "", "Character conversion failed"},
    {KELDOR_ERR_ILLEGAL_DATE_VALUE_I, -10411, "", "Illegal DATE value for parameter/column (%d)"},
    {KELDOR_ERR_ILLEGAL_TIME_VALUE_I, -10412, "", "Illegal TIME value for parameter/column (%d)"},
    {KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I, -10413, "", "Illegal TIMESTAMP value for parameter/column (%d)"},
    {KELDOR_ERR_NULL_DECIMAL_INDICATOR_I, -10415, "", "Indicator must not be a null pointer for DECIMAL input value  for parameter/column (%d)"},
    {KELDOR_ERR_DECIMAL_INDICATOR_CORRUPT_I, -10416, "", "Invalid indicator value for DECIMAL input value for  parameter/column (%d)"},
    {KELDOR_ERR_INVALID_DECIMAL_SPECIFICATION_III, -10417, "", "Invalid definition for DECIMAL input value for parameter/column  (%d), specified a DECIMAL(%d, %d)"},
    {KELDOR_ERR_DECIMAL_BUFFER_TOO_SHORT_I, -10418, "", "Buffer for DECIMAL too short for parameter/column (%d)"},
    {KELDOR_ERR_NOT_ASCII_CHARACTERS_I, -10419, "", "Character value contains non-ASCII characters (%d)"},
    {KELDOR_ERR_NODATA_AT_INDEX_I, -10426, "", "Internal error: No data available at column (%d)"},
    {KELDOR_ERR_CONVERSION_FAILED_IS, -10427, "", "Conversion of parameter/column (%d) to %s failed"},
    {KELDOR_ERR_CONVERSION_FAILED_ISS, -10427, "", "Conversion of parameter/column (%d) from data type %s to %s failed"},
    {KELDOR_ERR_CONVERSION_FAILED_ISSS, -10427, "", "Conversion of parameter/column (%d) from data type %s to %s failed (%s)"},
    {KELDOR_ERR_CHARACTER_CONVERSION_FAILED_II, -10427, "", "Conversion of character parameter (%d) failed with return code %d"},
    {KELDOR_ERR_DECFLOAT_UNSUPPORTED_LENGTH_II, -10428, "", "Unsupported length %d of decimal float parameter/column (%d)"},
    {KELDOR_ERR_ROW_NOT_FOUND, 100, "02000", "Row not found"},
    {KELDOR_ERR_RESULTSET_IS_CLOSED, -10500, "", "Result set is closed"},
    {KELDOR_ERR_RESULTSET_IS_CLOSED_TRANSACTIONEND, -10500, "", "Result set is closed (transaction end)"},
    {KELDOR_ERR_RESULTSET_IS_CLOSED_FETCHERROR, -10500, "", "Result set is closed (error in previous fetch command)"},
    {KELDOR_ERR_RESULTSET_BEFOREFIRST, -10501, "S1109", "Invalid position in resultset: before first row"},
    {KELDOR_ERR_RESULTSET_AFTERLAST, -10502, "S1109", "Invalid position in resultset: after last row"},
    {KELDOR_ERR_RESULTSET_IS_FORWARD_ONLY, -10503, "", "The operation is not allowed for result set type FORWARD_ONLY"},
    {KELDOR_ERR_INVALID_ROWSET_POS_I, -10504, "", "Invalid position (%d) for rowset"},
    {KELDOR_ERR_NO_ERROR_FOR_ROWNUM, -10511, "", "No error available for given row number"},
    {KELDOR_ERR_INVALID_ROWARRAYSIZE, -10856, "", "Invalid row array size 0"},
    {KELDOR_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR, -10512, "", "Row not processed due to previous error"},
    {KELDOR_ERR_INVALID_ROWSETSIZE, -10513, "", "Rowset size must be >= 1"},
    {KELDOR_ERR_SESSION_NOT_CONNECTED, -10821, "", "Session not connected"},
    {KELDOR_ERR_EMPTY_SQL_STATEMENT, -10601, "", "SQL command is the empty string"},
    {KELDOR_ERR_TEXT_CONTAINS_NUL_S, -10602, "", "%s must not contain a NUL character"},
    {KELDOR_ERR_SQLCMD_RESULTSET, -10603, "", "SQL command would generate a result set"},
    {KELDOR_ERR_SQLCMD_OUTPUTPARAM, -10604, "", "SQL command contains output parameters"},
    {KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA, -10688, "", "Invalid FDA parameter data"},
    {KELDOR_ERR_ITAB_ASSERTION_ERROR_S, -10689, "", "Assertion in Itab processing : %s"},
    {KELDOR_ERR_ITAB_ASSERTION_ERROR_SI, -10690, "", "Assertion in Itab processing : %s %d"},
    {KELDOR_ERR_ITAB_AMBIGUOUS_COLUMN_REFERCENCE, -10691, "", "selected column (%d) is referenced by more than one itab target field"},
    {KELDOR_ERR_ITAB_INCOMPATIBLE_TYPES, -10692, "", "DB type %s (%d) of selected column (%d) and QUIB type %s (%d) of target field (%d) are not compatible"},
    {KELDOR_ERR_ITAB_UNSUPPORTED_INIT_QUIB_TYPE, -10694, "", "Itab target field (%d) defines an unsupported QUIB type %s (%d): initial value creation not possible"},
    {KELDOR_ERR_ITAB_SELECT_ILLEGAL_FUNCTION_CODE, -10695, "", "Illegal function code (%d): itab select on a non query prepared statement is not allowed"},
    {KELDOR_ERR_ITAB_INSERT_ILLEGAL_FUNCTION_CODE, -10696, "", "Illegal function code (%d): itab insert on a non insert prepared statement is not allowed"},
    {KELDOR_ERR_ITAB_INSERT_INITIAL_FIELD, -10697, "", "Illegal initial field (%d): initial fields are not supported in itab insert operations"},
    {KELDOR_ERR_ITAB_INPARAMS_BOUND, -10698, "", "Input parameters must not be bound in this context"},
    {KELDOR_ERR_ITAB_UNSUPPORTED_PROT_VERSION_II, -10699, "", "Unsupported protocol version: major=%d, minor=%d"},
    {KELDOR_ERR_PACKET_EXHAUSTED, -10901, "", "No space left in request packet"},
    {KELDOR_ERR_INVALID_REQUESTPACKET, -10902, "", "Invalid request packet structure"},
    {KELDOR_ERR_MISSINGLONGDATAPART, -10903, "", "Internal Error: LONGDATA part expected"},
    {KELDOR_ERR_INVALID_REPLYPACKET, -10905, "", "Invalid reply packet structure"},
    {KELDOR_ERR_ERROR_LONGDESCRIPTOR, -10907, "", "Internal Error: Long descriptor has error flag set"},
    {KELDOR_ERR_GETVAL_REQUIRED, -10908, "", "Internal Error: GETVAL operation required before data could be read"},
    {KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS, -10910, "HY001", "Internal Error: Unhandled exception %s:%d - (%d) %s"},
    {KELDOR_ERR_MISSING_LOCATOR_ID, -10911, "", "Internal Error: Missing LOB locator id"},
    {KELDOR_ERR_TOO_MANY_LOCATOR_IDS_I, -10912, "", "Internal Error: Too many LOB locator ids found (%d)"},
    {KELDOR_ERR_NO_LOCATOR_ID_FOUND_I, -10913, "", "Internal Error: No LOB locator id found for index (%d)"},
    {KELDOR_ERR_OUTPUTDATA_MISSING, -10914, "", "Data for output parameters missing"},
    {KELDOR_ERR_INVALID_ROWCOUNT_RETURNED_II, -10915, "", "Internal Error: Invalid number of row counts returned (%d, expected %d)"},
    {KELDOR_ERR_UNKNOWN_SERVER_ERROR_MISSING, -10916, "", "Internal Error: Error signalled but no message returned from server"},
    {KELDOR_ERR_INCOMPLETE_RESULT_INFO, -10917, "", "Internal Error: Incomplete result description of multiple result sets received"},
    {KELDOR_ERR_NO_LOB_DATA_RECEIVED_II, -10918, "", "Internal Error: No LOB data received, requested LOB at position %d for %d bytes"},
    {KELDOR_ERR_NO_TRANSID_FOUND, -10919, "", "Internal Error: No transaction identifier found"},
    {KELDOR_ERR_INTERNAL_ERROR_S, -10999, "HY001", "Internal Error: %s"},
    {KELDOR_ERR_BEGINTRANS_UNKNOWN_I, -10920, "", "Try to start transaction on unknown client connection id %d"},
    {KELDOR_ERR_JOIN_TRANSACTION_TOKEN_INVALID, -10921, "", "Internal Error: No valid transaction token to join a distributed transaction"},
    {KELDOR_ERR_INVALID_TRANSACTION_STATE_SIIS, -10922, "", "Internal Error: Invalid transaction state: %s:%d - (%d) %s"},
    {KELDOR_ERR_INVALID_TRANSACTION_STATE, -10922, "", "Internal Error: Invalid transaction state detected"},
    {KELDOR_ERR_CONNECT_URL_NOT_SUPPORTED, -10808, "", "Connect with a connect URL and command is not supported"},
};

// Scans the table from the front and hands out a reference into it, so the row stays valid for the
// whole run and callers need no null check. Error::setRuntimeError, setFromRuntimeError and
// setUnexpectedException all read the number and SQLSTATE from the row they get here. The scan
// needs no sorted table, so a new row may go anywhere after row 0.
const ErrorData& findErrorData(ErrorCode code) {
    // The loop variable has to be a reference: with a copy, the return below would hand out a
    // reference to a local object that is gone once the function ends.
    for (const ErrorData& row : errordata) {
        // The match is on the identifier, not on the error number, because numbers repeat: -10709
        // stands in several connect failure rows that differ only in their text. If an identifier
        // were entered twice, the earlier row would win and the later one would never be found.
        if (row.identifier == code) return row;
    }
    // An identifier without a row, such as KELDOR_ERR_MAX, ends up here and is reported as -10899,
    // "Unknown error". That format has no conversions, so whatever arguments the caller passed
    // along are left unread and cannot be misinterpreted.
    return errordata[0];
}

// Steps back from the end to the byte that starts the last character, reads from it how many bytes
// the character needs, and compares that with how many are there. Only the tail is examined, so
// malformed bytes further forward go unnoticed. The result is never larger than length, and the
// text needs no terminator because only bytes below length are read.
std::size_t utf8CompleteLength(const char* text, std::size_t length) {
    // The lead byte of the last sequence lies at most three continuation
    // bytes back; the sequence stays when all of its bytes are there.
    std::size_t lead = length;
    // The first condition keeps the unsigned index from wrapping below zero. The second stops the
    // search once four bytes have been looked at, the longest a UTF-8 sequence can be. For five
    // bytes of 0x80 the index goes 4, 3, 2, 1 and the loop then ends without having found a lead
    // byte.
    while (lead > 0 && length - lead < 4) {
        // The index starts one past the end, so it must be lowered before the read below; the
        // first byte tested is then the last one of the text.
        --lead;
        // Continuation bytes have the bit pattern 10xxxxxx, so the mask leaves 0x80 for them and
        // something else for a lead or ASCII byte. With 0xE2 0x82 at the end, 0x82 gives 0x80 and
        // the search goes on, then 0xE2 gives 0xC0 and it stops there.
        if ((static_cast<unsigned char>(text[lead]) & 0xC0) != 0x80) break;
    }
    // The loop lowers the index at least once for any text that has bytes, so the two are equal
    // only when length is 0. Returning here keeps the next line from reading a byte of an empty
    // text.
    if (lead == length) return length;
    // The conversion to unsigned matters where char is signed: 0xE2 would otherwise be negative,
    // fail every comparison below and be counted as a complete one-byte character.
    const unsigned char b = static_cast<unsigned char>(text[lead]);
    // The tests must run from the highest bound down, since 0xF0 also satisfies the two lower
    // ones. A value below 0xC0 is either ASCII or a continuation byte whose lead was not found;
    // both count as 1, which makes the next line keep the text as it is.
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // With "a" followed by 0xE2 0x82, length is 3 and lead is 1: two bytes are there, three are
    // needed, so the result is 1 and only "a" remains. Adding the final 0xAC makes it three of
    // three, and the full length 4 is returned.
    return length - lead < need ? lead : length;
}

// Expands the row's format and deals with a result that was too long, so that callers always get
// terminated text and its matching length. The caller starts and ends ap; its arguments are
// consumed here, so it cannot be used for a second pass without being restarted. Taking the buffer
// as a reference to an array makes the compiler reject a buffer of any other size.
std::size_t formatErrorMessage(const ErrorData& row, char (&buffer)[errorMessageBufferSize], va_list ap) {
    // Because buffer is an array reference, sizeof gives the full 512 bytes and not the size of a
    // pointer. Bytes of a %s argument are read as ISO 8859-1 and written as UTF-8, so a byte above
    // 0x7F takes two bytes: 0xE9 becomes 0xC3 0xA9. A text can therefore overflow the buffer
    // although its argument is shorter than 511 bytes.
    const int written = support::UC::vsnprintf_unicode(support::UC::CHAR_ENCODING_UTF8, buffer, sizeof buffer,
                                                       row.messageformat, ap);
    // The sign has to be tested before the cast, as a negative value would turn into a huge
    // length. A result of zero or more is taken as the number of bytes in the buffer, without the
    // terminator, and needs no trimming.
    if (written >= 0) return static_cast<std::size_t>(written);
    // The text did not fit: keep what the formatter left, without a
    // character cut in two at the end.
    buffer[sizeof buffer - 1] = '\0';
    // The terminator set in the last byte bounds strlen at 511. Take the 16 bytes of "Internal
    // Error: " followed by many two-byte characters: 247 of them reach byte 510, so a 511th byte
    // would be half a character and the length drops to 510. One more ASCII byte in front makes
    // 511 come out even, and nothing is dropped.
    const std::size_t length = utf8CompleteLength(buffer, std::strlen(buffer));
    // Moves the end of the string in front of a dropped partial character, so that readers of the
    // C string and users of the returned length see the same text. The index is at most 511 and
    // thus inside the buffer; when nothing was dropped, this rewrites the zero already there.
    buffer[length] = '\0';
    // Callers build the ErrorDetails message from exactly this many bytes. The value may be 0 when
    // the formatter left nothing, and the error is then still recorded with its number and
    // SQLSTATE but an empty text.
    return length;
}

} // namespace KELDOR::internal
