// The canonical text of a bound routing value, the form the server hashes
// and compares partition bounds with, and its routing hash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/ostream.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

// How the canonical text is wanted: hashed, or left in the caller's buffer
// for range comparison (some rules give the empty text there for negative
// values, which every range then takes).
enum class RoutingTextMode { Hash, TextOnly };

// One routing value: the binding, its row, the partitioning column and the
// connection's trimming option.
struct RoutingValue {
    const Parameter& param;
    KELDOR_Length row;
    std::size_t bindingtype;                          // row size; 0 column-wise
    unsigned char attributeType;                      // the column's type letter
    unsigned char function;                           // PartitionParameterFunctionEnum
    const Conversion::ValueMetaData* translator;     // length and fraction of the column
    bool trimming;                                    // cut trailing blanks of S and V texts
};

// The canonical text of the value: true with `hashvalue` set (hash mode) or
// `ppbuf` holding exactly the text (text-only mode); false when the value
// has no text (data at execution, no rule for the host type and letter, or
// the rule rejects it), `hashvalue` then unchanged. A NULL value hashes as
// the empty text and leaves `ppbuf` alone. `sqltrace`, when given, receives
// the rejection notes of the UCS-2 fixed-point rule. Never throws: a failed
// allocation empties `ppbuf` and gives false.
bool computeHash(std::uint32_t& hashvalue, const RoutingValue& value, ubxc::string& ppbuf, RoutingTextMode mode,
                 ubxc::basic_ostream<char>* sqltrace = nullptr);

} // namespace KELDOR
