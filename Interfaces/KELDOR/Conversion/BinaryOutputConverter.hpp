// Binary values into BINARY hosts (copied) and text hosts (two uppercase
// hexadecimal digits a byte); structure values (code 49) copied into UCS-2
// hosts. Read positions count source bytes.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

namespace KELDOR::Conversion {

template <int Code>
class BinaryOutputConverter;

template <>
class BinaryOutputConverter<12> {
public:
    using HostValue = DataConversion::HostValue;
    using Options = DataConversion::ConversionOptions;

    // The host types of the result-part layout, and of the row-slot and
    // columnar layouts (BINARY and ASCII only).
    static bool supports(KELDOR_HostType hostType, DataConversion::Layout layout);
    static KELDOR_Retcode convertDatabaseToHostValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                                     HostValue& host, const Options& options);
    static KELDOR_Retcode convertBareValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                           HostValue& host, const Options& options);

    static KELDOR_Retcode convertToBinary(const unsigned char* data, int64_t length, HostValue& host, const Options& options);
    static KELDOR_Retcode convertToAscii(const unsigned char* data, int64_t length, HostValue& host, const Options& options);
    static KELDOR_Retcode convertToUCS2(const unsigned char* data, int64_t length, HostValue& host, const Options& options,
                                        bool bigEndian);
    static KELDOR_Retcode convertToUCS4(const unsigned char* data, int64_t length, HostValue& host, const Options& options,
                                        bool bigEndian);

    // Source bytes a conversion delivered: all that were left when it was
    // complete, else those whose hexadecimal digits (or copies) fitted.
    static int64_t deliveredBytes(KELDOR_HostType hostType, const HostValue& host, int64_t remaining, bool truncated);

private:
    static KELDOR_Retcode convert(KELDOR_HostType hostType, const unsigned char* data, int64_t length, HostValue& host,
                                  const Options& options);
};

template <>
class BinaryOutputConverter<49> {
public:
    static bool supports(KELDOR_HostType hostType);
    static KELDOR_Retcode convertDatabaseToHostValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                                     DataConversion::HostValue& host,
                                                     const DataConversion::ConversionOptions& options);
    static KELDOR_Retcode convertBareValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                           DataConversion::HostValue& host,
                                           const DataConversion::ConversionOptions& options);
};

} // namespace KELDOR::Conversion
