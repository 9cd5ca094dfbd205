// The translator factory: which translator class serves a result column or
// a parameter description, by wire type code, the connection's data format
// version and the parameter mode, built on the connection's allocator.
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorFactory.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorFactory.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/lob/translator/LOBTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorFactory.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBItabTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBStructTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/application/TableTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "ubx/base/construct_in.hpp"

namespace KELDOR::Conversion {
namespace {

namespace TC = Communication::Protocol;

// The wire types served by classes of their own outside the numeric,
// character and date/time families: LOBs, the application language's
// structure, stream and internal-table types, and TABLE parameters.
enum class PendingKind { None, LOB, QUIBStruct, QUIBStream, QUIBItab, Table };

// LOB columns and parameters of every data format version.
bool isClassicLOB(unsigned char code) {
    // These five codes give a LOBTranslator as a column and as a parameter, at every version and
    // in every mode. TEXT and BINTEXT are left out because their answer depends on the version, so
    // each caller decides about them itself.
    switch (code) {
    case TC::TypeCode_CLOB: case TC::TypeCode_NCLOB: case TC::TypeCode_BLOB:
    case TC::TypeCode_LOCATOR: case TC::TypeCode_NLOCATOR:
        return true;
    default:
        return false;
    }
}

// BINTEXT columns are chosen by the level-6 table itself.
PendingKind pendingColumnKind(unsigned char code) {
    // TEXT is a LOB column at both table levels. BINTEXT gives None here, so a connection below
    // version 6 refuses it as a column. The stream, internal-table and TABLE types also give None,
    // as they exist only as parameters.
    if (isClassicLOB(code) || code == TC::TypeCode_TEXT) return PendingKind::LOB;
    if (code == TC::TypeCode_QUIBSTRUCT) return PendingKind::QUIBStruct;
    return PendingKind::None;
}

// Asked last, after the numeric, character and date/time families have declined the code. None
// means that the parameter is refused. Only the test for input matters here: in-out, output and
// unknown modes are treated alike.
PendingKind pendingParameterKind(unsigned char code, int version, TC::ParameterModeEnum mode) {
    const bool input = mode == TC::ParameterMode_input;
    switch (code) {
    case TC::TypeCode_TEXT: case TC::TypeCode_BINTEXT:
        // Version 0 has no TEXT or BINTEXT parameters, though a TEXT column is served there.
        return version > 0 ? PendingKind::LOB : PendingKind::None;
    case TC::TypeCode_TABLE:
        // A TABLE parameter is refused only as input from version 1 on. At version 0 the mode does
        // not matter: input at version 0 gives Table, input at version 5 gives None, output at
        // version 5 gives Table.
        return version == 0 || !input ? PendingKind::Table : PendingKind::None;
    case TC::TypeCode_QUIBSTREAM: return PendingKind::QUIBStream;
    case TC::TypeCode_QUIBSTRUCT: return PendingKind::QUIBStruct;
    case TC::TypeCode_QUIB_ITAB:
        // The reverse of TABLE: only an input parameter from version 1 on is served. Version 0 and
        // every other mode end in the unsupported-type error.
        return version > 0 && input ? PendingKind::QUIBItab : PendingKind::None;
    default:
        return isClassicLOB(code) ? PendingKind::LOB : PendingKind::None;
    }
}

// The kind must not be None. That value falls to the default and gives null without setting an
// error, so the caller checks for it first and calls refuseParameter instead.
Translator* createParameterOfKind(PendingKind kind, ubxc::allocator& allocator, unsigned index,
                                  unsigned outputindex, const TC::ParameterMetaData& metadata, ConnectionItem& citem) {
    switch (kind) {
    case PendingKind::LOB: return ubxc::construct_in<LOBTranslator>(allocator, index, outputindex, metadata, citem);
    case PendingKind::QUIBStruct:
        return ubxc::construct_in<QUIBStructTranslator>(allocator, index, outputindex, metadata, citem);
    case PendingKind::QUIBStream:
        return ubxc::construct_in<QUIBStreamTranslator>(allocator, index, outputindex, metadata, citem);
    case PendingKind::QUIBItab:
        return ubxc::construct_in<QUIBItabTranslator>(allocator, index, outputindex, metadata, citem);
    case PendingKind::Table:
        return ubxc::construct_in<TableTranslator>(allocator, index, outputindex, metadata, citem);
    default: return nullptr;
    }
}

// Null from the factory goes with an error set on err, and the caller relies on that pair. The
// column form reports the code as well as the index: BINTEXT in column 5 below version 6 reads
// "(5), unexpected type (53)".
Translator* refuseColumn(unsigned index, unsigned char code, ConnectionItem& citem, Error& err) {
    err.setRuntimeError(citem, KELDOR_ERR_UNSUPPORTED_PARAMETERTYPE_II, int(index), int(code));
    return nullptr;
}

// The parameter form uses the message with one number, so its text holds the index but not the
// type code.
Translator* refuseParameter(unsigned index, ConnectionItem& citem, Error& err) {
    err.setRuntimeError(citem, KELDOR_ERR_UNSUPPORTED_PARAMETERTYPE_I, int(index));
    return nullptr;
}

// A family's answer that names a class (not "another family" and not
// "no translator at this version").
template <class Kind>
bool names(Kind kind) {
    // Unsupported is treated like None, so the search goes on to the next family and the error is
    // set only at the end of the table. Each family's enum must have both values for this template
    // to compile.
    return kind != Kind::None && kind != Kind::Unsupported;
}

// One complete result table: every family asked at data format version
// `level`, which the families read as the table's level.
Translator* columnTable(int level, unsigned index, const TC::ResultSetMetaData& metadata, ConnectionItem& citem,
                        Error& err) {
    // The level is 1 or 4, the only two complete tables; the other levels are a few exceptions
    // laid over level 4. DATE shows the difference: level 1 gives the EvalTypeDateTranslator,
    // level 4 the DaydateTranslator.
    const unsigned char code = metadata.datatype;
    ubxc::allocator& allocator = translatorAllocator(citem);
    // The first family that names a class wins, so a code claimed by two families would go to the
    // earlier one. A family that gains a new code must not take one that a later family or the
    // switch below serves.
    if (const auto numeric = numericColumnKind(code, level); names(numeric))
        return createNumericColumnTranslator(numeric, allocator, index, metadata, citem);
    if (const auto character = characterColumnKind(code, level); names(character))
        return createCharacterColumnTranslator(character, allocator, index, metadata, citem);
    if (const auto datetime = dateTimeColumnKind(code, level); names(datetime))
        return createDateTimeColumnTranslator(datetime, allocator, index, metadata, citem);
    // Reached only when no family has named a class. A kind added to pendingColumnKind needs a
    // case here too, else it falls to the default and is refused.
    switch (pendingColumnKind(code)) {
    case PendingKind::LOB: return ubxc::construct_in<LOBTranslator>(allocator, index, metadata, citem);
    case PendingKind::QUIBStruct: return ubxc::construct_in<QUIBStructTranslator>(allocator, index, metadata, citem);
    default: return refuseColumn(index, code, citem, err);
    }
}

// One parameter table: version 0, or a later version read with `mode`.
Translator* parameterTable(int version, TC::ParameterModeEnum mode, unsigned index, unsigned outputindex,
                           const TC::ParameterMetaData& metadata, ConnectionItem& citem, Error& err) {
    // The mode comes from the argument and not from metadata.mode, because the callers narrow it
    // first: from version 1 on it is input or in-out and nothing else.
    const unsigned char code = metadata.datatype;
    ubxc::allocator& allocator = translatorAllocator(citem);
    if (const auto numeric = numericParameterKind(code, version, mode); names(numeric))
        return createNumericParameterTranslator(numeric, allocator, index, outputindex, metadata, citem);
    if (const auto character = characterParameterKind(code, version, mode); names(character))
        return createCharacterParameterTranslator(character, allocator, index, outputindex, metadata, citem);
    if (const auto datetime = dateTimeParameterKind(code, version, mode); names(datetime))
        return createDateTimeParameterTranslator(datetime, allocator, index, outputindex, metadata, citem);
    // PendingKind has no Unsupported value, so comparing with None is enough. This check also
    // keeps createParameterOfKind away from its default branch.
    if (const PendingKind kind = pendingParameterKind(code, version, mode); kind != PendingKind::None)
        return createParameterOfKind(kind, allocator, index, outputindex, metadata, citem);
    return refuseParameter(index, citem, err);
}

// arguments() gives null when there is nothing to write to, and the line is then skipped. It must
// run before the table functions are called, so that the index stands directly under the label of
// create and ahead of the nested calls.
void traceIndex(TranslatorCall& call, unsigned index) {
    if (auto* s = call.arguments()) *s << "index" << "=" << index << ubxc::endl;
}

} // namespace

// Gives a new translator for a result column, or null with the error set. The caller owns the
// object and must return its storage to the connection's allocator. A failed allocation leaves as
// std::bad_alloc with err untouched.
Translator* Translator::create(unsigned int index, const TC::ResultSetMetaData& metadata, ConnectionItem& citem,
                               Error& err) {
    TranslatorCall call(citem, "Translator::create(ResultSetMetaData)");
    traceIndex(call, index);
    // There is no table of its own for version 2; versions 0 to 2 and those
    // above the last known one read their columns by the level-1 table.
    switch (citem.getConnection()->getDataFormatVersion()) {
    case 3: return call.result(createResultTranslatorLevel3(index, metadata, citem, err));
    case 4: return call.result(createResultTranslatorLevel4(index, metadata, citem, err));
    case 5: return call.result(createResultTranslatorLevel5(index, metadata, citem, err));
    case 6: return call.result(createResultTranslatorLevel6(index, metadata, citem, err));
    case 7: return call.result(createResultTranslatorLevel7(index, metadata, citem, err));
    // A version above 7 does not inherit the exceptions of level 7: at version 8 a BOOLEAN or
    // BINTEXT column is refused, though version 7 serves both. A new version needs its own case
    // here.
    default: return call.result(createResultTranslatorLevel1(index, metadata, citem, err));
    }
}

// Asks the level-1 table directly. No other level passes on to it, so a change to the families'
// level-1 answers touches only versions 0 to 2 and those above 7.
Translator* Translator::createResultTranslatorLevel1(unsigned int index, const TC::ResultSetMetaData& metadata,
                                                     ConnectionItem& citem, Error& err) {
    TranslatorCall call(citem, "Translator::createResultTranslatorLevel1");
    return call.result(columnTable(1, index, metadata, citem, err));
}

Translator* Translator::createResultTranslatorLevel3(unsigned int index, const TC::ResultSetMetaData& metadata,
                                                     ConnectionItem& citem, Error& err) {
    TranslatorCall call(citem, "Translator::createResultTranslatorLevel3");
    // Must come before the hand-over, since level 4 would give the AlphanumTranslator. This is the
    // one column type in which version 3 differs from version 4.
    if (metadata.datatype == TC::TypeCode_ALPHANUM) {
        return call.result(createCharacterColumnTranslator(CharacterTranslatorKind::String, translatorAllocator(citem), index,
                                                           metadata, citem));
    }
    return call.result(createResultTranslatorLevel4(index, metadata, citem, err));
}

// The end of the chain: levels 3, 5, 6 and 7 all arrive here with the codes they do not decide
// themselves. A change at level 4 therefore reaches versions 3 to 7 at once.
Translator* Translator::createResultTranslatorLevel4(unsigned int index, const TC::ResultSetMetaData& metadata,
                                                     ConnectionItem& citem, Error& err) {
    TranslatorCall call(citem, "Translator::createResultTranslatorLevel4");
    return call.result(columnTable(4, index, metadata, citem, err));
}

// Decides the two spatial types itself, as binary columns, and leaves all other codes to level 4.
// Levels 6 and 7 pass through here and so share this answer.
Translator* Translator::createResultTranslatorLevel5(unsigned int index, const TC::ResultSetMetaData& metadata,
                                                     ConnectionItem& citem, Error& err) {
    TranslatorCall call(citem, "Translator::createResultTranslatorLevel5");
    if (metadata.datatype == TC::TypeCode_ST_GEOMETRY || metadata.datatype == TC::TypeCode_ST_POINT) {
        return call.result(createCharacterColumnTranslator(CharacterTranslatorKind::Binary, translatorAllocator(citem), index,
                                                           metadata, citem));
    }
    return call.result(createResultTranslatorLevel4(index, metadata, citem, err));
}

Translator* Translator::createResultTranslatorLevel6(unsigned int index, const TC::ResultSetMetaData& metadata,
                                                     ConnectionItem& citem, Error& err) {
    TranslatorCall call(citem, "Translator::createResultTranslatorLevel6");
    // Has to be tested before going down the chain, because pendingColumnKind knows no BINTEXT and
    // the lower levels would end in refuseColumn.
    if (metadata.datatype == TC::TypeCode_BINTEXT) {
        // The cast hands result() the base class pointer, as the other branches do.
        return call.result(
            static_cast<Translator*>(ubxc::construct_in<LOBTranslator>(translatorAllocator(citem), index, metadata, citem)));
    }
    return call.result(createResultTranslatorLevel5(index, metadata, citem, err));
}

Translator* Translator::createResultTranslatorLevel7(unsigned int index, const TC::ResultSetMetaData& metadata,
                                                     ConnectionItem& citem, Error& err) {
    TranslatorCall call(citem, "Translator::createResultTranslatorLevel7");
    // BOOLEAN columns exist from this level only. Without this test the code would run down to the
    // level-4 table and be refused there.
    if (metadata.datatype == TC::TypeCode_BOOLEAN) {
        return call.result(createNumericColumnTranslator(NumericTranslatorKind::Boolean, translatorAllocator(citem), index,
                                                         metadata, citem));
    }
    // A code that is no exception walks 7, 6, 5, 4, and each step opens its own TranslatorCall.
    // The call trace thus shows the whole walk, which a test checks by name and order.
    return call.result(createResultTranslatorLevel6(index, metadata, citem, err));
}

// The parameter form chooses by version first and by mode second. The index is the one shown in
// the trace and in the error; outputindex is only passed on to the translator.
Translator* Translator::create(unsigned int index, unsigned int outputindex, const TC::ParameterMetaData& metadata,
                               ConnectionItem& citem, Error& err) {
    TranslatorCall call(citem, "Translator::create(ParameterMetaData)");
    traceIndex(call, index);
    if (citem.getConnection()->getDataFormatVersion() == 0) {
        return call.result(createParameterTranslatorLevel0(index, outputindex, metadata, citem, err));
    }
    // Only the exact input value takes the input table. Everything else, output and unknown mode
    // bytes included, is read as in-out, so a TABLE parameter with mode 0 at version 5 gets a
    // TableTranslator.
    if (metadata.mode == TC::ParameterMode_input) {
        return call.result(createInputParameterTranslator(index, outputindex, metadata, citem, err));
    }
    return call.result(createInputOutputParameterTranslator(index, outputindex, metadata, citem, err));
}

Translator* Translator::createParameterTranslatorLevel0(unsigned int index, unsigned int outputindex,
                                                        const TC::ParameterMetaData& metadata, ConnectionItem& citem,
                                                        Error& err) {
    // The mode byte is passed as it stands, without being narrowed to input or in-out. The
    // expected classes at version 0 are the same for every mode.
    const auto mode = static_cast<TC::ParameterModeEnum>(metadata.mode);
    return parameterTable(0, mode, index, outputindex, metadata, citem, err);
}

Translator* Translator::createInputParameterTranslator(unsigned int index, unsigned int outputindex,
                                                       const TC::ParameterMetaData& metadata, ConnectionItem& citem,
                                                       Error& err) {
    // The version is passed on as well, but the test table expects one class per code for input
    // from version 1 on. TINYINT, for example, gives the IntTranslator here and the
    // TinyIntTranslator for in-out.
    return parameterTable(citem.getConnection()->getDataFormatVersion(), TC::ParameterMode_input, index, outputindex,
                          metadata, citem, err);
}

Translator* Translator::createInputOutputParameterTranslator(unsigned int index, unsigned int outputindex,
                                                             const TC::ParameterMetaData& metadata,
                                                             ConnectionItem& citem, Error& err) {
    // The fixed in-out mode makes output parameters share this table. The version still counts:
    // ALPHANUM gives the StringTranslator at versions 1 to 3 and the AlphanumTranslator from 4 on.
    return parameterTable(citem.getConnection()->getDataFormatVersion(), TC::ParameterMode_inoutput, index,
                          outputindex, metadata, citem, err);
}

} // namespace KELDOR::Conversion
