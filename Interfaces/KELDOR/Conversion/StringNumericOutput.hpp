// Character values read as numbers, dates and times: the text of one value
// parsed into integer, floating-point, ODBC numeric and ODBC date, time and
// timestamp host variables.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

namespace KELDOR::Conversion::StringNumericOutput {

// The host types read from text here.
bool handles(KELDOR_HostType hostType);

// The whole value (CESU-8 bytes without length prefix) into the host type:
// white space (blank, tab, CR, LF) around it is dropped; failures throw
// OutputConversionException before anything is stored.
KELDOR_Retcode convert(KELDOR_HostType hostType, const unsigned char* data, int64_t length,
                       DataConversion::HostValue& host, const DataConversion::ConversionOptions& options);

} // namespace KELDOR::Conversion::StringNumericOutput
