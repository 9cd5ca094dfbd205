// The choice of a translator's input operation by host type, shared by the
// row input of a parameter and by data at execution.
#pragma once

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

// What one input operation gets besides the part and the item.
struct InputValue {
    const void* value;                // the host value
    KELDOR_Length* lengthindicator;   // the row's indicator, may be null
    KELDOR_Length datalength;         // for text, binary and decimal values
    bool terminate;
    unsigned int scale;               // for ODBC numeric values
    KELDOR_Length arrayoffset;        // for LOB values
};

// True for the host types whose empty value may come without an address
// (binary and text); every other value is read at its address.
bool acceptsEmptyAddress(int hosttype);

// Calls the input operation for `hosttype` (1 to 43 except 3, 28, 35, 36,
// 37); false when the host type has none.
bool dispatchInput(Translator& translator, Communication::Protocol::ParametersPart& datapart,
                   ConnectionItem& citem, int hosttype, const InputValue& input, KELDOR_Retcode& rc);

} // namespace KELDOR::Conversion
