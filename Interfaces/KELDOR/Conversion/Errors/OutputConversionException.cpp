// The output conversion's exceptions: construction and throwing by type.
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"

#include <cstring>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionErrors.hpp"

namespace KELDOR::Conversion {

// Builds the exceptions that carry a failed conversion to the caller, with a return code and a
// private copy of the value text. Numeric overflow forces KELDOR_OVERFLOW whatever code was
// passed. Both types start at 0 and have to be set afterwards.
OutputConversionException::OutputConversionException(const char* file, int line, const ubxc::error_code& error,
                                                     const char* text, KELDOR_Retcode code)
    : ubxc::exception(file, line, error),
      sourceType(static_cast<Communication::Protocol::DataTypeCodeEnum>(0)),
      targetType(0),
      returnCode(error.error_no() == Conversion__ERR_NUMERIC_OVERFLOW().error_no() ? KELDOR_OVERFLOW : code),
      value{},
      valueAvailable(text != nullptr) {
    if (text) {
        // Longer text is cut at MaxValueLength, so value needs one more byte for the terminator.
        const std::size_t n = ::strnlen(text, MaxValueLength);
        std::memcpy(value, text, n);
        value[n] = '\0';
    }
}

OutputConversionException::~OutputConversionException() = default;

// Throws a copy with the type named here, so each derived class needs its own version.
void OutputConversionException::do_throw() const { throw OutputConversionException(*this); }

FixedPrecisionScaleOutputConversionException::FixedPrecisionScaleOutputConversionException(
    const char* file, int line, const ubxc::error_code& error, const char* text, KELDOR_Retcode code,
    int32_t precision, int32_t scale)
    : OutputConversionException(file, line, error, text, code), targetPrecision(precision), targetScale(scale) {}

FixedPrecisionScaleOutputConversionException::~FixedPrecisionScaleOutputConversionException() = default;

// The inherited version would throw only the base part and lose precision and scale.
void FixedPrecisionScaleOutputConversionException::do_throw() const {
    throw FixedPrecisionScaleOutputConversionException(*this);
}

} // namespace KELDOR::Conversion
