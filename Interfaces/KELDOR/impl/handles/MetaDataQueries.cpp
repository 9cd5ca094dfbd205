// What the column and parameter descriptions report: the SQL type (with
// the older types for the newer ones when compatible metadata is asked
// for), lengths, the scale of floating decimals, nullability, mode and
// names, each read from the translator of the column or parameter.
#include "Interfaces/KELDOR/impl/routing/ParameterMetaData.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR {

namespace {

using MetaDataTranslator = Conversion::Translator;

// The older SQL type a newer one is reported as under compatible metadata;
// the parameter mapping also reports NSTRING as NVARCHAR.
KELDOR_SQLType compatibleSqlType(KELDOR_SQLType type, bool mapNString) {
    // The mapping is one step and loses detail: TEXT and BINTEXT both come back as NCLOB, so a
    // caller cannot tell from the result which one the column had. A type without a case here
    // passes through unchanged.
    switch (type) {
    case KELDOR_SQLTYPE_TEXT:
    case KELDOR_SQLTYPE_BINTEXT:
        return KELDOR_SQLTYPE_NCLOB;
    case KELDOR_SQLTYPE_SHORTTEXT:
    case KELDOR_SQLTYPE_ALPHANUM:
        return KELDOR_SQLTYPE_NVARCHAR;
    case KELDOR_SQLTYPE_NSTRING:
        // Columns pass false and parameters true, so with compatible metadata on, an NSTRING
        // column stays NSTRING while an NSTRING parameter is reported as NVARCHAR.
        return mapNString ? KELDOR_SQLTYPE_NVARCHAR : type;
    case KELDOR_SQLTYPE_LONGDATE:
    case KELDOR_SQLTYPE_SECONDDATE:
        return KELDOR_SQLTYPE_TIMESTAMP;
    case KELDOR_SQLTYPE_DAYDATE:
        return KELDOR_SQLTYPE_DATE;
    case KELDOR_SQLTYPE_SECONDTIME:
        return KELDOR_SQLTYPE_TIME;
    default:
        return type;
    }
}

int reportedScale(const MetaDataTranslator* t, bool decfloatscale) {
    // The flag is handed on to the translator, which works out the scale. The 0 given without a
    // translator looks the same as a real scale of 0, so it does not tell a caller that the index
    // was bad.
    return t != nullptr ? t->getFraction(decfloatscale) : 0;
}

// The translator's name copy; KELDOR_NOT_OK and the buffer untouched
// without a translator.
template <class Copy>
KELDOR_Retcode copyName(const MetaDataTranslator* t, Copy&& copy) {
    // The callable takes a reference and runs only once the pointer is known to be set. It runs
    // before this function returns, so the callers' lambdas may capture their arguments by
    // reference. Its return code is passed on as it is.
    return t != nullptr ? copy(*t) : KELDOR_NOT_OK;
}

} // namespace

// ---------------------------------------------------------------- columns

namespace {
// Columns below 1 have no translator.
MetaDataTranslator* columnTranslator(ResultSetMetaData& metadata, int column) {
    // The test has to come before the cast: size_t is unsigned, so a column of -1 would turn into
    // the largest size_t instead of being turned away.
    return column >= 1 ? metadata.getColumnTranslator(static_cast<std::size_t>(column)) : nullptr;
}
}  // namespace

KELDOR_SQLType ResultSetMetaData::getColumnType(int column) {
    // Negative numbers name metacolumns, which have no translator, so they are answered before the
    // lookup. Without metacolumns a negative number goes on to the lookup, gets no translator and
    // ends as UNKNOWN, as column 0 does in either case.
    if (column < 0 && hasmetacolumns()) {
        // This returns ahead of the compatible mapping, so column -2 is LONGDATE whatever
        // mapdatatypes() says, while an ordinary LONGDATE column becomes TIMESTAMP when it is on.
        if (column == -2) return KELDOR_SQLTYPE_LONGDATE;
        if (column == -1) return KELDOR_SQLTYPE_INT;
        return KELDOR_SQLTYPE_UNKNOWN;
    }
    const MetaDataTranslator* t = columnTranslator(*this, column);
    if (t == nullptr) return KELDOR_SQLTYPE_UNKNOWN;
    // The translator's type code is taken over by number, with no table in between, so this relies
    // on both enumerations using the same values.
    const auto type = static_cast<KELDOR_SQLType>(t->datatype);
    return mapdatatypes() ? compatibleSqlType(type, false) : type;
}

int ResultSetMetaData::getColumnLength(int column) {
    const MetaDataTranslator* t = columnTranslator(*this, column);
    // Metacolumns get 0 here, since only getColumnType treats negative numbers specially.
    // Precision and physical length go through this method and so give the same answer.
    return t != nullptr ? t->length : 0;
}

int ResultSetMetaData::getPrecision(int column) { return getColumnLength(column); }

int ResultSetMetaData::getPhysicalLength(int column) { return getColumnLength(column); }

int ResultSetMetaData::getScale(int column) { return reportedScale(columnTranslator(*this, column), decfloatscale()); }

KELDOR_ResultSetMetaData::ColumnNullBehavior ResultSetMetaData::isNullable(int column) {
    const MetaDataTranslator* t = columnTranslator(*this, column);
    // A missing translator is reported as unknown, so that a bad index is not mistaken for a
    // column that refuses nulls.
    if (t == nullptr) return KELDOR_ResultSetMetaData::columnNullableUnknown;
    return t->isNullable() ? KELDOR_ResultSetMetaData::columnNullable : KELDOR_ResultSetMetaData::columnNoNulls;
}

bool ResultSetMetaData::isIdentity(int column) {
    const MetaDataTranslator* t = columnTranslator(*this, column);
    return t != nullptr && t->isIdentity();
}

KELDOR_Retcode ResultSetMetaData::getColumnName(int column, char* buffer, Encoding encoding,
                                                KELDOR_Length bufferSize, KELDOR_Length* bufferLength) {
    return copyName(columnTranslator(*this, column), [&](const MetaDataTranslator& t) {
        // The code page comes from the result set's metadata, not from the translator, and goes
        // along with each of the column name copies.
        return t.getColumnName(buffer, encoding, bufferSize, bufferLength, getCodePage());
    });
}

KELDOR_Retcode ResultSetMetaData::getColumnLabelName(int column, char* buffer, Encoding encoding,
                                                     KELDOR_Length bufferSize, KELDOR_Length* bufferLength) {
    return copyName(columnTranslator(*this, column), [&](const MetaDataTranslator& t) {
        return t.getColumnLabelName(buffer, encoding, bufferSize, bufferLength, getCodePage());
    });
}

KELDOR_Retcode ResultSetMetaData::getTableName(int column, char* buffer, Encoding encoding,
                                               KELDOR_Length bufferSize, KELDOR_Length* bufferLength) {
    return copyName(columnTranslator(*this, column), [&](const MetaDataTranslator& t) {
        return t.getTableName(buffer, encoding, bufferSize, bufferLength, getCodePage());
    });
}

KELDOR_Retcode ResultSetMetaData::getSchemaName(int column, char* buffer, Encoding encoding,
                                                KELDOR_Length bufferSize, KELDOR_Length* bufferLength) {
    return copyName(columnTranslator(*this, column), [&](const MetaDataTranslator& t) {
        return t.getSchemaName(buffer, encoding, bufferSize, bufferLength, getCodePage());
    });
}

KELDOR_Retcode ResultSetMetaData::getTableLiteralName(char* buffer, Encoding encoding, KELDOR_Length bufferSize,
                                                      KELDOR_Length* bufferLength) {
    // The method takes no column, so the first column's translator answers for the whole result
    // set. Without one the result is KELDOR_NOT_OK.
    return copyName(columnTranslator(*this, 1), [&](const MetaDataTranslator& t) {
        return t.getTableLiteralName(buffer, encoding, bufferSize, bufferLength, getCodePage());
    });
}

// ---------------------------------------------------------------- parameters

namespace {
MetaDataTranslator* parameterTranslator(ParameterMetaData& metadata, int parameter) {
    // Parameters count from 1. Zero and negative numbers stop here, before the cast to an unsigned
    // type could turn -1 into 4294967295.
    return parameter >= 1 ? metadata.getParameterTranslator(static_cast<uint32_t>(parameter)) : nullptr;
}
}  // namespace

KELDOR_SQLType ParameterMetaData::getParameterType(int parameter) {
    const MetaDataTranslator* t = parameterTranslator(*this, parameter);
    if (t == nullptr) return KELDOR_SQLTYPE_UNKNOWN;
    // A table parameter has no SQL type of its own to report.
    if (t->datatype == Communication::Protocol::TypeCode_TABLE) return KELDOR_SQLTYPE_UNKNOWN;
    const auto type = static_cast<KELDOR_SQLType>(t->datatype);
    // The table check above must stay ahead of this, because the mapping would hand an unlisted
    // code back unchanged.
    return mapdatatypes() ? compatibleSqlType(type, true) : type;
}

int ParameterMetaData::getParameterLength(int parameter) {
    const MetaDataTranslator* t = parameterTranslator(*this, parameter);
    return t != nullptr ? t->length : 0;
}

int ParameterMetaData::getPrecision(int parameter) { return getParameterLength(parameter); }

int ParameterMetaData::getPhysicalLength(int parameter) { return getParameterLength(parameter); }

int ParameterMetaData::getScale(int parameter) {
    return reportedScale(parameterTranslator(*this, parameter), decfloatscale());
}

KELDOR_ParameterMetaData::ParameterNullBehavior ParameterMetaData::isNullable(int parameter) {
    const MetaDataTranslator* t = parameterTranslator(*this, parameter);
    if (t == nullptr) return KELDOR_ParameterMetaData::parameterNullableUnknown;
    return t->isNullable() ? KELDOR_ParameterMetaData::parameterNullable : KELDOR_ParameterMetaData::parameterNoNulls;
}

bool ParameterMetaData::isIdentity(int parameter) {
    const MetaDataTranslator* t = parameterTranslator(*this, parameter);
    return t != nullptr && t->isIdentity();
}

KELDOR_ParameterMetaData::ParameterMode ParameterMetaData::getParameterMode(int parameter) {
    const MetaDataTranslator* t = parameterTranslator(*this, parameter);
    // Unknown is kept for a missing translator; the switch below never gives it.
    if (t == nullptr) return KELDOR_ParameterMetaData::parameterModeUnknown;
    switch (t->mode()) {
    case Communication::Protocol::ParameterMode_input:
        return KELDOR_ParameterMetaData::parameterModeIn;
    case Communication::Protocol::ParameterMode_inoutput:
        return KELDOR_ParameterMetaData::parameterModeInOut;
    // Any mode other than input and inoutput counts as output, so a mode added to the protocol
    // would be reported as Out until it gets its own case.
    default:
        return KELDOR_ParameterMetaData::parameterModeOut;
    }
}

KELDOR_Retcode ParameterMetaData::getParameterName(int parameter, char* buffer, Encoding encoding,
                                                   KELDOR_Length bufferSize, KELDOR_Length* bufferLength) {
    // The parameter description keeps its code page as a number; the names
    // are converted without one.
    return copyName(parameterTranslator(*this, parameter), [&](const MetaDataTranslator& t) {
        // A parameter's name is read through the same translator call as a column's name.
        return t.getColumnName(buffer, encoding, bufferSize, bufferLength, nullptr);
    });
}

} // namespace KELDOR
