// The one exception class that every failure of the output conversion
// leaves as: a registered conversion code, the wire type code of the value,
// the requested host type, the return code the failed call reports, and
// the text of the failing value when known. The dispatchers add type code
// and host type on the way out; callers turn the exception into a client
// error of their item.
#pragma once

#include <cstdint>

#include "api/Communication/Protocol/ProtocolCodes.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "ubx/base/exception.hpp"

namespace KELDOR::Conversion {

class OutputConversionException : public ubxc::exception {
public:
    static constexpr std::size_t MaxValueLength = 64;

    // A numeric overflow always reports KELDOR_OVERFLOW, whatever returnCode
    // says; a value text is cut to its first 64 characters, and a null one
    // leaves the value unavailable.
    OutputConversionException(const char* file, int line, const ubxc::error_code& error, const char* value,
                              KELDOR_Retcode returnCode);
    OutputConversionException(const OutputConversionException&) = default;
    ~OutputConversionException() override;
    void do_throw() const override;

    Communication::Protocol::DataTypeCodeEnum getSourceType() const { return sourceType; }
    void setSourceType(Communication::Protocol::DataTypeCodeEnum type) { sourceType = type; }
    // The host type as its number (the handle API's host type enumeration).
    int32_t getTargetType() const { return targetType; }
    void setTargetType(int32_t type) { targetType = type; }
    KELDOR_Retcode getReturnCode() const { return returnCode; }
    // The failing value's text, or null when it is not known.
    const char* getValue() const { return valueAvailable ? value : nullptr; }

    Communication::Protocol::DataTypeCodeEnum sourceType;
    int32_t targetType;
    KELDOR_Retcode returnCode;
    char value[MaxValueLength + 1];
    bool valueAvailable;
};

// A value out of the range of a packed-decimal target of this precision and
// scale.
class FixedPrecisionScaleOutputConversionException : public OutputConversionException {
public:
    FixedPrecisionScaleOutputConversionException(const char* file, int line, const ubxc::error_code& error,
                                                 const char* value, KELDOR_Retcode returnCode, int32_t precision,
                                                 int32_t scale);
    FixedPrecisionScaleOutputConversionException(const FixedPrecisionScaleOutputConversionException&) = default;
    ~FixedPrecisionScaleOutputConversionException() override;
    void do_throw() const override;

    int32_t targetPrecision;
    int32_t targetScale;
};

} // namespace KELDOR::Conversion
