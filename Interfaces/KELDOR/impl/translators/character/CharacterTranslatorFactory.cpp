// Choice and construction of the binary, string and ALPHANUM translators.
#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorFactory.hpp"

#include "ubx/base/construct_in.hpp"

#include <utility>

#include "Interfaces/KELDOR/impl/translators/character/AlphanumTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/character/BinaryTranslator.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

namespace KELDOR::Conversion {
namespace {

namespace TC = Communication::Protocol;
using ubxc::construct_in;
using CharacterKind = CharacterTranslatorKind;

// Both kind functions ask this first, ahead of any version check, so these types get the binary
// translator at every data format version.
bool isBinary(unsigned char typecode) {
    switch (typecode) {
    case TC::TypeCode_BINARY: case TC::TypeCode_VARBINARY: case TC::TypeCode_BSTRING:
    case TC::TypeCode_ST_GEOMETRY: case TC::TypeCode_ST_POINT:
        return true;
    default:
        return false;
    }
}

// The character types of every data format version.
bool isClassicCharacter(unsigned char typecode) {
    switch (typecode) {
    case TC::TypeCode_CHAR: case TC::TypeCode_VARCHAR1: case TC::TypeCode_NCHAR: case TC::TypeCode_NVARCHAR:
    case TC::TypeCode_STRING: case TC::TypeCode_NSTRING: case TC::TypeCode_VARCHAR2:
        return true;
    default:
        return false;
    }
}

} // namespace

// SHORTTEXT is a string column at every version, unlike the parameter side. ALPHANUM changes class
// between versions: String at 3, Alphanum at 4.
CharacterKind characterColumnKind(unsigned char typecode, int dataformatversion) {
    if (isBinary(typecode)) return CharacterKind::Binary;
    if (isClassicCharacter(typecode) || typecode == TC::TypeCode_SHORTTEXT) return CharacterKind::String;
    if (typecode == TC::TypeCode_ALPHANUM) return dataformatversion >= 4 ? CharacterKind::Alphanum : CharacterKind::String;
    return CharacterKind::None;
}

CharacterKind characterParameterKind(unsigned char typecode, int dataformatversion, TC::ParameterModeEnum mode) {
    if (isBinary(typecode)) return CharacterKind::Binary;
    if (isClassicCharacter(typecode)) return CharacterKind::String;
    // Only SHORTTEXT and ALPHANUM pass this line. It must stay ahead of the version test, or a
    // foreign type such as INT would be Unsupported at version 0 instead of None.
    if (typecode != TC::TypeCode_SHORTTEXT && typecode != TC::TypeCode_ALPHANUM) return CharacterKind::None;
    if (dataformatversion == 0) return CharacterKind::Unsupported;
    // At version 4 an ALPHANUM parameter of mode inout gets its own translator, while an
    // input-only one falls through to the string translator.
    if (typecode == TC::TypeCode_ALPHANUM && mode != TC::ParameterMode_input && dataformatversion >= 4) {
        return CharacterKind::Alphanum;
    }
    return CharacterKind::String;
}

Translator* createCharacterColumnTranslator(CharacterKind kind, ubxc::allocator& allocator, unsigned index,
                                            const TC::ResultSetMetaData& metadata, ConnectionItem& citem) {
    // Read before the kind is looked at, so `citem` needs a connection even when the result will
    // be null.
    const bool chopblanks = citem.getConnection()->isChopBlanks();
    switch (kind) {
    case CharacterKind::Binary: return construct_in<BinaryTranslator>(allocator, index, metadata, citem);
    case CharacterKind::String: return construct_in<StringTranslator>(allocator, index, metadata, chopblanks, citem);
    case CharacterKind::Alphanum: return construct_in<AlphanumTranslator>(allocator, index, metadata, chopblanks, citem);
    // None and Unsupported both end here with nothing taken from the allocator; a caller that must
    // tell them apart has to look at the kind.
    default: return nullptr;
    }
}

Translator* createCharacterParameterTranslator(CharacterKind kind, ubxc::allocator& allocator, unsigned index,
                                               unsigned outputindex, const TC::ParameterMetaData& metadata,
                                               ConnectionItem& citem) {
    const Connection& c = *citem.getConnection();
    switch (kind) {
    case CharacterKind::Binary: return construct_in<BinaryTranslator>(allocator, index, outputindex, metadata, citem);
    case CharacterKind::String:
        // Parameters also take the input-side blank setting and the space option, which the column
        // constructors do not. The three settings stand side by side, so their order must match
        // the constructor's.
        return construct_in<StringTranslator>(allocator, index, outputindex, metadata, c.isChopBlanks(),
                                              c.isChopBlanksInput(), c.isSpaceOption(), citem);
    case CharacterKind::Alphanum:
        return construct_in<AlphanumTranslator>(allocator, index, outputindex, metadata, c.isChopBlanks(),
                                                c.isChopBlanksInput(), c.isSpaceOption(), citem);
    default: return nullptr;
    }
}

} // namespace KELDOR::Conversion
