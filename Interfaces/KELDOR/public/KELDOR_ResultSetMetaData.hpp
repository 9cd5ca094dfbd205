// The description of a result's columns, as a result set or a prepared
// statement hands it out.
#pragma once

#include "KELDOR_Api.hpp"
#include "KELDOR_Retcode.hpp"
#include "KELDOR_SQLType.hpp"
#include "KELDOR_StringEncodingType.hpp"

namespace KELDOR {
class ResultSetMetaData;
}  // namespace KELDOR

// Columns count from 1. Lives as long as the handle that handed it out and
// does not own the description it reads, which goes when that result set
// closes, the statement is prepared anew or a procedure's next execution
// replaces the result: the handle then describes nothing (0, the unknown
// values or KELDOR_INVALID_OBJECT) until it is handed out again. A null
// handle returns 0, false, the unknown values or KELDOR_INVALID_OBJECT.
class KELDOR_API KELDOR_ResultSetMetaData {
public:
    enum ColumnNullBehavior { columnNoNulls = 0, columnNullable = 1, columnNullableUnknown = 2 };

    KELDOR_ResultSetMetaData() : m_metadata(0) {}

    int getColumnCount();
    KELDOR_SQLType getColumnType(int column);
    ColumnNullBehavior isNullable(int column);
    int getPrecision(int column);
    int getScale(int column);
    int getColumnLength(int column);
    int getPhysicalLength(int column);
    bool isIdentity(int column);
    // The name converted into encoding and terminated; KELDOR_DATA_TRUNC
    // when cut, with *length the whole name's length in bytes.
    KELDOR_Retcode getColumnName(int column, char* buffer, KELDOR_StringEncodingType::Encoding encoding,
                                 long long size, long long* length);
    KELDOR_Retcode getColumnLabel(int column, char* buffer, KELDOR_StringEncodingType::Encoding encoding,
                                  long long size, long long* length);
    KELDOR_Retcode getTableName(int column, char* buffer, KELDOR_StringEncodingType::Encoding encoding,
                                long long size, long long* length);
    KELDOR_Retcode getSchemaName(int column, char* buffer, KELDOR_StringEncodingType::Encoding encoding,
                                 long long size, long long* length);
    // Always false.
    bool isWritable(int column);

    KELDOR::ResultSetMetaData* m_metadata;
};
