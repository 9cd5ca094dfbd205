// Character values (CESU-8 on the wire) into text host types and BINARY,
// piecewise from a read position counted in CESU-8 sequences (one per
// UTF-16 code unit). Failures on corrupt text leave as
// ERR_CHARACTER_DATA_CORRUPTED or ERR_CHARACTER_DATA_TOO_SHORT; no read
// goes beyond the value.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "ubx/base/error_code.hpp"

namespace KELDOR::Conversion {

// Sequence size by CESU-8 lead byte: 1, 0 (not a lead byte), 2 ... 6.
extern const unsigned char element_sizes[256];

template <int Code>
class StringOutputConverter;

template <>
class StringOutputConverter<11> {
public:
    using HostValue = DataConversion::HostValue;
    using Options = DataConversion::ConversionOptions;

    static bool supports(KELDOR_HostType hostType);
    static KELDOR_Retcode convertDatabaseToHostValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                                     HostValue& host, const Options& options);
    // Row-slot and columnar layouts: the bare value and its size.
    static KELDOR_Retcode convertBareValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                           HostValue& host, const Options& options);

    static KELDOR_Retcode convertToAscii(const unsigned char* data, int64_t length, HostValue& host, const Options& options);
    static KELDOR_Retcode convertToUtf8(const unsigned char* data, int64_t length, HostValue& host, const Options& options);
    static KELDOR_Retcode convertToCesu8(const unsigned char* data, int64_t length, HostValue& host, const Options& options);
    static KELDOR_Retcode convertToUcs2BigEndian(const unsigned char* data, int64_t length, HostValue& host,
                                                 const Options& options);
    static KELDOR_Retcode convertToUcs2LittleEndian(const unsigned char* data, int64_t length, HostValue& host,
                                                    const Options& options);
    static KELDOR_Retcode convertToUcs4BigEndian(const unsigned char* data, int64_t length, HostValue& host,
                                                 const Options& options);
    static KELDOR_Retcode convertToUcs4LittleEndian(const unsigned char* data, int64_t length, HostValue& host,
                                                    const Options& options);
    static KELDOR_Retcode convertToBinary(const unsigned char* data, int64_t length, HostValue& host, const Options& options);

    // The read positions (UTF-16 code units) that a conversion from the
    // given remainder into a buffer of hostLength bytes delivered: what the
    // body of that host type wrote, whole or truncated.
    static int64_t deliveredPositions(KELDOR_HostType hostType, const unsigned char* data, int64_t length,
                                      int64_t hostLength, const Options& options, bool truncated);

private:
    static KELDOR_Retcode convert(KELDOR_HostType hostType, const unsigned char* data, int64_t length, HostValue& host,
                                  const Options& options);
    static KELDOR_Retcode toUcs2(const unsigned char* data, int64_t length, HostValue& host, const Options& options,
                                 bool bigEndian);
    static KELDOR_Retcode toUcs4(const unsigned char* data, int64_t length, HostValue& host, const Options& options,
                                 bool bigEndian);
};

// Reads the length prefix of a character or binary value in the
// result-part layout; throws the given error for a prefix byte of 248 to
// 254. A NULL value (255) yields a null pointer and length 0.
const unsigned char* getDataAndLength(const unsigned char* data, int64_t& length, const ubxc::error_code& badPrefix);

// The bare data of a length-prefixed value of the result-part layout; for
// NULL it sets the indicator to -1 and returns false.
bool locateLengthPrefixed(const DataConversion::DatabaseValue& value, DataConversion::HostValue& host,
                          const ubxc::error_code& badPrefix, const unsigned char*& data, int64_t& length);

} // namespace KELDOR::Conversion
