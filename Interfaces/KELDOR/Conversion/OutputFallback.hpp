// What the output conversion asks of a column's translator: the conversion
// of a value whose type code no converter takes (result-part layout). The
// translator base of the connectivity layer implements it; its failures are
// reported the translator's way, through the item's error and the result.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

namespace KELDOR::Conversion {

class OutputFallback {
public:
    virtual KELDOR_Retcode translateOutput(const DataConversion::DatabaseValue& value, KELDOR_HostType hostType,
                                           DataConversion::HostValue& host,
                                           const DataConversion::ConversionOptions& options,
                                           ConnectionItem& citem) = 0;

protected:
    ~OutputFallback() = default;
};

} // namespace KELDOR::Conversion
