// A packed decimal parameter of the fourteen digits YYYYMMDDHHMMSS (the
// application server's timestamp form) read into the compact timestamp
// field it is sent as; shared by the TIMESTAMP and LONGDATE translators.
#pragma once

#include "Interfaces/KELDOR/impl/translators/datetime/CompactDateTime.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

// The field for the packed decimal at `data` with its descriptor in the
// length indicator; false after recording the error on `citem` (missing or
// corrupt descriptor, short buffer, bad digits, not fourteen digits, or
// digits that are no timestamp).
bool packedTimestampValue(const Translator& t, ConnectionItem& citem, const unsigned char* data,
                          const KELDOR_Length* lengthindicator, KELDOR_Length datalength, CompactValue& value);

} // namespace KELDOR::Conversion
