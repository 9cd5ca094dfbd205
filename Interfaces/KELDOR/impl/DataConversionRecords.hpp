// The records through which the output conversion hands a value to a
// translator's fallback conversion: the database value, the host buffer and
// the settings of one call.
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/HostTypes.hpp"

namespace KELDOR {
class ConnectionItem;
}

namespace KELDOR::Conversion {
class Translator;
struct ValueMetaData;
}

namespace KELDOR::Conversion::DataConversion {

struct DatabaseValue {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The host buffer, its length in bytes and the length indicator (callers
// always supply one).
struct HostValue {
    void* data = nullptr;
    KELDOR_Length length = 0;
    KELDOR_Length* indicator = nullptr;
};

struct ConversionOptions {
    bool terminateString = false;
    bool chopBlanks = false;
    KELDOR_Length readOffset = 0;
    bool decimalDigitArray = false;
    KELDOR_Length rowOffset = 0;
    Translator* translator = nullptr;
    ConnectionItem* citem = nullptr;
    const ValueMetaData* valueMetaData = nullptr;
};

} // namespace KELDOR::Conversion::DataConversion
