// The fixed text form of a DECIMAL(p, s) value, with exactly s fraction
// digits, for the text outputs (the free form of a column without fixed
// scale is Encoding's decimalFreeText).
#pragma once

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/DecimalText.hpp"

namespace KELDOR::Conversion::DecimalText {

// The fixed form with `scale` fraction digits, written straight into the
// host buffer: the length indicator gets the full length; with `terminate`
// at most datalength - 1 characters and a NUL. KELDOR_DATA_TRUNC when the
// buffer was short or fraction digits of the value were dropped. The
// caller has tested the precision.
KELDOR_Retcode writeFixedForm(const DecimalDigits& digits, int scale, char* data, KELDOR_Length datalength,
                              KELDOR_Length* lengthindicator, bool terminate);

} // namespace KELDOR::Conversion::DecimalText
