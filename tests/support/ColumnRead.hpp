// One value of a result set's current row read into a host buffer as the
// row set's value read does it: through the column's translator and the
// result set's conversion, from the value's start. Header-only, for the
// tests and benchmarks that read rows end to end.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace keldor::test {

// KELDOR_NOT_OK without a translator for the column; otherwise what the
// conversion returns (it may throw an output conversion exception).
inline KELDOR_Retcode readColumnValue(KELDOR::ResultSet& rs, int column, KELDOR_HostType host, void* buffer,
                                      KELDOR_Length length, KELDOR_Length& indicator, bool terminate = true) {
    using DC = KELDOR::Conversion::DataConversion;
    KELDOR::Conversion::Translator* translator = rs.getColumnTranslator(column);
    if (translator == nullptr) return KELDOR_NOT_OK;
    DC::HostValue hv{buffer, length, &indicator};
    DC::DatabaseValue dv;
    DC::ConversionOptions options;
    options.translator = translator;
    options.citem = &rs;
    options.valueMetaData = translator;
    options.terminateString = terminate;
    KELDOR_Length offset = 1;
    return rs.readAndConvertValue(column, static_cast<Communication::Protocol::DataTypeCodeEnum>(translator->datatype),
                                  dv, offset, host, hv, options, rs.applicationCheckError());
}

}  // namespace keldor::test
