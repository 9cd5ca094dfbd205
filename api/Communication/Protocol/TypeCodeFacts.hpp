// The facts of every data type code in one table: how a value of the code
// travels in parameter rows and in result rows, whether it is a LOB, the
// older code carrying the same values (and so the NULL form a parameter of
// it sends), and its family. The switches of the
// translators, the row readers, the fetch bookkeeping and the Python
// module ask this table.
#pragma once

#include "api/Communication/Protocol/ProtocolCodes.hpp"

#include <array>
#include <cstddef>

namespace Communication::Protocol {

// The kind of value a code holds, for the conversions that go by kind.
enum class TypeFamily : unsigned char {
    None,          // a code without values of its own (NULL, reserved codes)
    Integer,       // TINYINT ... BIGINT
    Numeric,       // DECIMAL, REAL, DOUBLE
    Boolean,
    Character,     // text with a length header
    Alphanumeric,  // ALPHANUM: a header byte (numeric flag, width), then text
    Binary,        // bytes with a length header, spatial values included
    Structure,     // QUIBSTRUCT: length-prefixed binary of a structure
    DateTime,      // the byte forms and the integer forms of dates and times
    CharacterLOB,  // CLOB, NCLOB, NLOCATOR, TEXT
    BinaryLOB,     // BLOB, LOCATOR, BINTEXT
    Table,         // TABLE, QUIBSTREAM, QUIB_ITAB: result sets and streams
};

// How a value of the code sits in a row of a parameters part.
enum class ParameterForm : unsigned char {
    None,          // no parameter value of this code
    Fixed,         // `parameterWidth` bytes after the type code
    LengthHeader,  // a 1-, 3- or 5-byte length header, then the value
};

// How a non-NULL value of the code sits in a row of a result part.
enum class ResultForm : unsigned char {
    Unsized,         // no size of its own: its translator reads it
    Indicated,       // an indicator byte (0: NULL, nothing follows), then `resultWidth` bytes
    Fixed,           // `resultWidth` bytes; NULL is a reserved value of them
    LengthPrefixed,  // a 1-, 3- or 5-byte length header, then the value
    LOBDescriptor,   // a LOB descriptor, with data included or not
};

struct TypeCodeFacts {
    DataTypeCodeEnum code;
    const char* name;
    TypeFamily family;
    ParameterForm parameterForm;
    unsigned char parameterWidth;  // bytes of a Fixed parameter value
    ResultForm resultForm;
    unsigned char resultWidth;     // bytes of an Indicated or Fixed result value
    // The older code whose values this code carries (TIMESTAMP for LONGDATE,
    // DATE for DAYDATE, ...), the code itself for the rest. A NULL parameter
    // sends the NULL form of this code.
    DataTypeCodeEnum classicCode;

    // A LOB column: read through a descriptor and the LOB requests.
    constexpr bool isLOB() const { return resultForm == ResultForm::LOBDescriptor; }
    // The value is led by a length header in a parameter row and in an output row.
    constexpr bool hasLengthHeader() const { return parameterForm == ParameterForm::LengthHeader; }
    // The bytes of a non-NULL value in a result row, indicator included; 0 when not fixed.
    constexpr unsigned resultRowWidth() const {
        return resultForm == ResultForm::Indicated ? 1u + resultWidth
               : resultForm == ResultForm::Fixed   ? resultWidth
                                                   : 0u;
    }
};

// The NULL form of a code as a rule: the code with bit 7 set.
constexpr unsigned char NullFlag = 0x80;
constexpr DataTypeCodeEnum nullableFormOf(DataTypeCodeEnum c) {
    return static_cast<DataTypeCodeEnum>(c | NullFlag);
}

namespace typecode_table {

using F = TypeFamily;
using P = ParameterForm;
using R = ResultForm;

constexpr TypeCodeFacts fact(DataTypeCodeEnum c, const char* name, F f, P p, unsigned char pw, R r,
                             unsigned char rw) {
    return {c, name, f, p, pw, r, rw, c};
}
// A newer code carrying the values of an older one.
constexpr TypeCodeFacts valuesOf(DataTypeCodeEnum classic, TypeCodeFacts f) {
    f.classicCode = classic;
    return f;
}

// One row per named code below 128, in code order.
inline constexpr TypeCodeFacts Table[] = {
    fact(TypeCode_NULL, "NULL", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_TINYINT, "TINYINT", F::Integer, P::Fixed, 1, R::Indicated, 1),
    fact(TypeCode_SMALLINT, "SMALLINT", F::Integer, P::Fixed, 2, R::Indicated, 2),
    fact(TypeCode_INT, "INT", F::Integer, P::Fixed, 4, R::Indicated, 4),
    fact(TypeCode_BIGINT, "BIGINT", F::Integer, P::Fixed, 8, R::Indicated, 8),
    fact(TypeCode_DECIMAL, "DECIMAL", F::Numeric, P::Fixed, 16, R::Fixed, 16),
    fact(TypeCode_REAL, "REAL", F::Numeric, P::Fixed, 4, R::Fixed, 4),
    fact(TypeCode_DOUBLE, "DOUBLE", F::Numeric, P::Fixed, 8, R::Fixed, 8),
    fact(TypeCode_CHAR, "CHAR", F::Character, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_VARCHAR1, "VARCHAR1", F::Character, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_NCHAR, "NCHAR", F::Character, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_NVARCHAR, "NVARCHAR", F::Character, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_BINARY, "BINARY", F::Binary, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_VARBINARY, "VARBINARY", F::Binary, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_DATE, "DATE", F::DateTime, P::Fixed, 4, R::Fixed, 4),
    fact(TypeCode_TIME, "TIME", F::DateTime, P::Fixed, 4, R::Fixed, 4),
    fact(TypeCode_TIMESTAMP, "TIMESTAMP", F::DateTime, P::Fixed, 8, R::Fixed, 8),
    fact(TypeCode_TIME_TZ, "TIME_TZ", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_TIME_LTZ, "TIME_LTZ", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_TIMESTAMP_TZ, "TIMESTAMP_TZ", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_TIMESTAMP_LTZ, "TIMESTAMP_LTZ", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_INTERVAL_YM, "INTERVAL_YM", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_INTERVAL_DS, "INTERVAL_DS", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_ROWID, "ROWID", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_UROWID, "UROWID", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_CLOB, "CLOB", F::CharacterLOB, P::Fixed, 9, R::LOBDescriptor, 0),
    fact(TypeCode_NCLOB, "NCLOB", F::CharacterLOB, P::Fixed, 9, R::LOBDescriptor, 0),
    fact(TypeCode_BLOB, "BLOB", F::BinaryLOB, P::Fixed, 9, R::LOBDescriptor, 0),
    fact(TypeCode_BOOLEAN, "BOOLEAN", F::Boolean, P::Fixed, 1, R::Unsized, 0),
    fact(TypeCode_STRING, "STRING", F::Character, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_NSTRING, "NSTRING", F::Character, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_LOCATOR, "LOCATOR", F::BinaryLOB, P::None, 0, R::LOBDescriptor, 0),
    fact(TypeCode_NLOCATOR, "NLOCATOR", F::CharacterLOB, P::None, 0, R::LOBDescriptor, 0),
    fact(TypeCode_BSTRING, "BSTRING", F::Binary, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_DECIMAL_DIGIT_ARRAY, "DECIMAL_DIGIT_ARRAY", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_VARCHAR2, "VARCHAR2", F::Character, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_TABLE, "TABLE", F::Table, P::None, 0, R::Fixed, 8),
    fact(TypeCode_QUIBSTREAM, "QUIBSTREAM", F::Table, P::LengthHeader, 0, R::Unsized, 0),
    fact(TypeCode_QUIBSTRUCT, "QUIBSTRUCT", F::Structure, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_ARRAY, "ARRAY", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_TEXT, "TEXT", F::CharacterLOB, P::LengthHeader, 0, R::LOBDescriptor, 0),
    fact(TypeCode_SHORTTEXT, "SHORTTEXT", F::Character, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_BINTEXT, "BINTEXT", F::BinaryLOB, P::LengthHeader, 0, R::LOBDescriptor, 0),
    fact(TypeCode_ALPHANUM, "ALPHANUM", F::Alphanumeric, P::LengthHeader, 0, R::LengthPrefixed, 0),
    valuesOf(TypeCode_TIMESTAMP, fact(TypeCode_LONGDATE, "LONGDATE", F::DateTime, P::Fixed, 8, R::Fixed, 8)),
    valuesOf(TypeCode_TIMESTAMP, fact(TypeCode_SECONDDATE, "SECONDDATE", F::DateTime, P::Fixed, 8, R::Fixed, 8)),
    valuesOf(TypeCode_DATE, fact(TypeCode_DAYDATE, "DAYDATE", F::DateTime, P::Fixed, 4, R::Fixed, 4)),
    valuesOf(TypeCode_TIME, fact(TypeCode_SECONDTIME, "SECONDTIME", F::DateTime, P::Fixed, 4, R::Fixed, 4)),
    fact(TypeCode_CLOCATOR, "CLOCATOR", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_BLOB_DISK_RESERVED, "BLOB_DISK_RESERVED", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_CLOB_DISK_RESERVED, "CLOB_DISK_RESERVED", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_NCLOB_DISK_RESERVE, "NCLOB_DISK_RESERVE", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_ST_GEOMETRY, "ST_GEOMETRY", F::Binary, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_ST_POINT, "ST_POINT", F::Binary, P::LengthHeader, 0, R::LengthPrefixed, 0),
    fact(TypeCode_FIXED16, "FIXED16", F::None, P::None, 0, R::Unsized, 0),
    // The placeholder of a table parameter: its rows follow in chunks.
    fact(TypeCode_QUIB_ITAB, "QUIB_ITAB", F::Table, P::Fixed, 0, R::Unsized, 0),
    fact(TypeCode_RECORD_ROW_STORE, "RECORD_ROW_STORE", F::None, P::None, 0, R::Unsized, 0),
    fact(TypeCode_RECORD_COLUMN_STORE, "RECORD_COLUMN_STORE", F::None, P::None, 0, R::Unsized, 0),
};

// The facts of a code that the table does not name: no values of its own.
inline constexpr TypeCodeFacts Unnamed = {TypeCode_NULL, nullptr, F::None, P::None, 0, R::Unsized, 0, TypeCode_NULL};

constexpr bool classicCodesAreTheirOwn() {
    for (const auto& f : Table) {
        const TypeCodeFacts* classic = nullptr;
        for (const auto& g : Table)
            if (g.code == f.classicCode) classic = &g;
        if (classic == nullptr || classic->classicCode != classic->code || classic->family != f.family) return false;
    }
    return true;
}

// Code -> row of Table (or -1), for the 128 codes below the NULL flag.
constexpr std::array<signed char, NullFlag> buildIndex() {
    std::array<signed char, NullFlag> index{};
    for (auto& i : index) i = -1;
    for (std::size_t row = 0; row < std::size(Table); ++row) index[Table[row].code] = static_cast<signed char>(row);
    return index;
}
inline constexpr std::array<signed char, NullFlag> Index = buildIndex();

constexpr bool inCodeOrder() {
    for (std::size_t row = 1; row < std::size(Table); ++row)
        if (Table[row - 1].code >= Table[row].code) return false;
    return true;
}
static_assert(inCodeOrder(), "one row per code, in code order");
static_assert(Table[std::size(Table) - 1].code < NullFlag, "the table holds codes below the NULL flag");

constexpr bool widthsMatchForms() {
    for (const auto& f : Table) {
        if (f.parameterForm != P::Fixed && f.parameterWidth != 0) return false;
        const bool sized = f.resultForm == R::Indicated || f.resultForm == R::Fixed;
        if (sized != (f.resultWidth != 0)) return false;
    }
    return true;
}
static_assert(widthsMatchForms(), "a width only where the form is fixed");
static_assert(classicCodesAreTheirOwn(), "a classic code is a row of the same family and its own classic code");

} // namespace typecode_table

// The facts of a type code; a NULL form (bit 7 set) answers with the facts
// of its code, a code the table does not name with `Unnamed`.
constexpr const TypeCodeFacts& typeCodeFacts(unsigned char code) {
    const signed char row = typecode_table::Index[code & (NullFlag - 1)];
    return row < 0 ? typecode_table::Unnamed : typecode_table::Table[row];
}

constexpr bool isNullForm(unsigned char code) { return (code & NullFlag) != 0; }

// A LOB code or the NULL form of one.
constexpr bool isLOBTypeCodeOrNullForm(unsigned char code) { return typeCodeFacts(code).isLOB(); }
// A LOB code itself.
constexpr bool isLOBTypeCode(unsigned char code) { return !isNullForm(code) && isLOBTypeCodeOrNullForm(code); }
// A code whose value carries a length header in parameter and output rows.
constexpr bool hasLengthHeader(unsigned char code) { return !isNullForm(code) && typeCodeFacts(code).hasLengthHeader(); }
// The bytes of a fixed-width parameter value; 0 for the rest (and for NULL codes: the code alone).
constexpr unsigned parameterValueWidth(unsigned char code) {
    return isNullForm(code) ? 0u : typeCodeFacts(code).parameterWidth;
}
// A LOB code whose parameter value is a LOB descriptor (CLOB, NCLOB, BLOB).
constexpr bool hasLOBDescriptorParameter(unsigned char code) {
    return isLOBTypeCode(code) && typeCodeFacts(code).parameterForm == ParameterForm::Fixed;
}
// The older code whose values the code carries; the code itself for the
// rest and for NULL forms.
constexpr unsigned char classicTypeCode(unsigned char code) {
    const auto& f = typeCodeFacts(code);
    if (isNullForm(code) || f.name == nullptr) return code;
    return f.classicCode;
}
// The code a NULL parameter of the code sends; a NULL form stays itself.
constexpr unsigned char parameterNullCode(unsigned char code) {
    return static_cast<unsigned char>(classicTypeCode(code) | NullFlag);
}

static_assert(typeCodeFacts(TypeCode_INT).parameterWidth == 4 && typeCodeFacts(TypeCode_INT).resultRowWidth() == 5);
static_assert(isLOBTypeCodeOrNullForm(TypeCode_BLOB_NULL) && !isLOBTypeCode(TypeCode_BLOB_NULL));
static_assert(parameterNullCode(TypeCode_DAYDATE) == TypeCode_DATE_NULL && parameterNullCode(TypeCode_CHAR) == 136);
static_assert(parameterNullCode(TypeCode_LONGDATE_NULL) == TypeCode_LONGDATE_NULL && parameterNullCode(127) == 255);
static_assert(typeCodeFacts(TypeCode_TEXT_NULL).code == TypeCode_TEXT);

} // namespace Communication::Protocol
