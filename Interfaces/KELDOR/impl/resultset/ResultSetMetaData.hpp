// The abstract description of a result's columns, as the fetch information
// implements it: the column count, one translator per column and the code
// page, with the connection settings that shape what the column queries
// report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/public/KELDOR_HostType.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSetMetaData.hpp"

namespace KELDOR {

class CodePage;
namespace Conversion {
class Translator;
}

class ResultSetMetaData {
public:
    // Settings taken once, when the result is built; only read afterwards.
    struct Flags {
        uint32_t decfloatscale : 1;   // report the scale of floating decimals
        uint32_t mapdatatypes : 1;    // report newer SQL types as their older equivalents
        uint32_t hasmetacolumns : 1;  // the two meta columns -1 and -2 of a cached view exist
        uint32_t unused : 29;
    };

    virtual ~ResultSetMetaData() = default;

    virtual unsigned int getColumnCount() = 0;
    // The translator of column `index` (from 1); null outside 1..count.
    virtual Conversion::Translator* getColumnTranslator(std::size_t index) = 0;
    virtual CodePage* getCodePage() = 0;

    bool decfloatscale() const { return m_flags.decfloatscale != 0; }
    bool mapdatatypes() const { return m_flags.mapdatatypes != 0; }
    bool hasmetacolumns() const { return m_flags.hasmetacolumns != 0; }

    // What the column queries report, from the column's translator and the
    // flags; a column without a translator reports the unknown values and
    // KELDOR_NOT_OK for its names. They never fail or touch an error.
    using Encoding = KELDOR_StringEncodingType::Encoding;
    KELDOR_SQLType getColumnType(int column);
    int getColumnLength(int column);
    int getPrecision(int column);
    int getPhysicalLength(int column);
    int getScale(int column);
    KELDOR_ResultSetMetaData::ColumnNullBehavior isNullable(int column);
    bool isIdentity(int column);
    KELDOR_Retcode getColumnName(int column, char* buffer, Encoding encoding, KELDOR_Length bufferSize,
                                 KELDOR_Length* bufferLength);
    KELDOR_Retcode getColumnLabelName(int column, char* buffer, Encoding encoding, KELDOR_Length bufferSize,
                                      KELDOR_Length* bufferLength);
    KELDOR_Retcode getTableName(int column, char* buffer, Encoding encoding, KELDOR_Length bufferSize,
                                KELDOR_Length* bufferLength);
    KELDOR_Retcode getSchemaName(int column, char* buffer, Encoding encoding, KELDOR_Length bufferSize,
                                 KELDOR_Length* bufferLength);
    KELDOR_Retcode getTableLiteralName(char* buffer, Encoding encoding, KELDOR_Length bufferSize,
                                       KELDOR_Length* bufferLength);

protected:
    ResultSetMetaData(bool decfloatscale, bool mapdatatypes, bool hasmetacolumns) : m_flags{} {
        m_flags.decfloatscale = decfloatscale ? 1u : 0u;
        m_flags.mapdatatypes = mapdatatypes ? 1u : 0u;
        m_flags.hasmetacolumns = hasmetacolumns ? 1u : 0u;
    }
    ResultSetMetaData(const ResultSetMetaData&) = default;
    ResultSetMetaData& operator=(const ResultSetMetaData&) = default;

    Flags m_flags;
};

}  // namespace KELDOR
