// The output conversion: one result value of a known wire type code, in one
// of the three layouts of result data, into one host variable. Three static
// dispatchers choose a converter by type code and host type; failures leave
// as OutputConversionException (Errors/OutputConversionException.hpp).
// Stateless and reentrant; nothing is allocated on the success path.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/Conversion/HostType.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR {
class ConnectionItem;
}

namespace KELDOR::Conversion {

class OutputFallback;
struct ValueMetaData;

class DataConversion {
public:
    // One value as read from the result. Result-part layout: data points at
    // the value with its NULL indicator byte or length prefix (size unused);
    // row-slot and columnar layouts: the bare value and its byte length.
    struct DatabaseValue {
        const unsigned char* data = nullptr;
        uint32_t size = 0;
    };

    // The host variable: buffer, its size in bytes, and the length
    // indicator (-1 NULL, else the converted length in host bytes; for text
    // the whole length even when only part of it fitted).
    struct HostValue {
        void* data = nullptr;
        KELDOR_Length length = 0;
        KELDOR_Length* indicator = nullptr;
    };

    // Read-only inputs of one conversion (decimalDigitArray is marked by the
    // DECIMAL row-slot entries for the one conversion of a digit array, on a
    // copy of the options).
    struct ConversionOptions {
        bool terminateString = false;
        bool chopBlanks = false;
        // 1-based read position in the value; 0 and 1 both mean the start.
        KELDOR_Length readOffset = 0;
        bool decimalDigitArray = false;
        KELDOR_Length rowOffset = 0;
        OutputFallback* translator = nullptr;
        ConnectionItem* citem = nullptr;
        const ValueMetaData* valueMetaData = nullptr;
        // The one output: where the translator fallback left the read
        // position, behind the characters it delivered (when not null).
        KELDOR_Length* fallbackReadOffset = nullptr;
    };

    // The layouts of result data, for the callers that read piecewise.
    enum class Layout { ResultPart, RowSlot, Columnar };

    // Result-part layout; unlisted type codes go to options.translator.
    static KELDOR_Retcode convertDatabaseToHostValue(Communication::Protocol::DataTypeCodeEnum type,
                                                     const DatabaseValue& value, KELDOR_HostType hostType,
                                                     HostValue& host, const ConversionOptions& options);
    // Row-slot layout; unlisted type codes return KELDOR_NOT_OK at once.
    static KELDOR_Retcode convertRowSlotDatabaseToHostValue(Communication::Protocol::DataTypeCodeEnum type,
                                                            const DatabaseValue& value, KELDOR_HostType hostType,
                                                            HostValue& host, const ConversionOptions& options);
    // Columnar layout; unlisted type codes return KELDOR_NOT_OK at once.
    static KELDOR_Retcode convertColumnarDatabaseToHostValue(Communication::Protocol::DataTypeCodeEnum type,
                                                             const DatabaseValue& value, KELDOR_HostType hostType,
                                                             HostValue& host, const ConversionOptions& options);

    // How far the last text conversion into host moved in the value, in
    // read positions: UTF-16 code units of the delivered characters for the
    // text host types (bytes for BINARY); 0 for NULL and other host types.
    static int64_t getHostValueDataLength(KELDOR_HostType hostType, HostValue& host,
                                          const ConversionOptions& options, bool truncated);

    // One piece of a piecewise read in either layout: converts from
    // readPosition (1-based) and, on KELDOR_OK or KELDOR_DATA_TRUNC, moves
    // readPosition behind what was delivered, in the unit the converters
    // position by (source bytes for binary values, UTF-16 code units for
    // character values).
    static KELDOR_Retcode convertPiece(Layout layout, Communication::Protocol::DataTypeCodeEnum type,
                                       const DatabaseValue& value, KELDOR_HostType hostType, HostValue& host,
                                       const ConversionOptions& options, int64_t& readPosition);
};

// Moves a character value (CESU-8) to a 1-based read position counted in
// CESU-8 sequences: KELDOR_OK, or KELDOR_NO_DATA_FOUND with data at the end
// and length 0 when the value is shorter; throws for corrupt data.
KELDOR_Retcode advanceStringValueToPosition(int64_t position, const unsigned char*& data, int64_t& length);

} // namespace KELDOR::Conversion
