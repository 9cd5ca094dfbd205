// The factory's choice for the character and binary wire types: which
// translator class serves a result column or parameter of a type code, by
// the connection's data format version and the parameter mode.
#pragma once

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

enum class CharacterTranslatorKind {
    None,         // not a character or binary type code
    Unsupported,  // no translator at this data format version
    Binary,
    String,
    Alphanum
};

// Result columns: ALPHANUM gets its own translator from data format
// version 4 on, the string translator below.
CharacterTranslatorKind characterColumnKind(unsigned char typecode, int dataformatversion);
// Parameters: at version 0 only the classic character types; later
// SHORTTEXT and ALPHANUM too, ALPHANUM with its own translator for
// parameters that are not input only, from version 4 on.
CharacterTranslatorKind characterParameterKind(unsigned char typecode, int dataformatversion,
                                               Communication::Protocol::ParameterModeEnum mode);

// Builds the translator of `kind` on storage from `allocator` (owned by a
// translator collection afterwards) with the blank and space settings of
// the connection of `citem`; null for None and Unsupported. Throws
// ubxc::bad_alloc when the allocator has nothing.
Translator* createCharacterColumnTranslator(CharacterTranslatorKind kind, ubxc::allocator& allocator, unsigned index,
                                            const Communication::Protocol::ResultSetMetaData& metadata,
                                            ConnectionItem& citem);
Translator* createCharacterParameterTranslator(CharacterTranslatorKind kind, ubxc::allocator& allocator,
                                               unsigned index, unsigned outputindex,
                                               const Communication::Protocol::ParameterMetaData& metadata,
                                               ConnectionItem& citem);

} // namespace KELDOR::Conversion
