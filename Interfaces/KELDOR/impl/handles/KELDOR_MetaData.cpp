// The exported column and parameter description handles: a null handle or
// one without a description answers the unknown values; otherwise each
// query is the description's own.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/routing/ParameterMetaData.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetMetaData.hpp"

using KELDOR::handles::isNull;

namespace {
// The description behind a metadata handle; null for a null handle.
template <class Handle>
auto* metadataOf(Handle* handle) {
    // The order of the test matters: m_metadata is read only after isNull has said no. The return
    // type follows that member, so one template serves the column and the parameter handle. A
    // handle whose m_metadata is itself null passes that null on, which leaves the callers a
    // single pointer to test for both cases.
    return isNull(handle) ? nullptr : handle->m_metadata;
}
}  // namespace

// ---------------------------------------------------------------- columns

int KELDOR_ResultSetMetaData::getColumnCount() {
    auto* m = metadataOf(this);
    // A result of 0 does not tell a missing description from one that counts no columns.
    return m != nullptr ? static_cast<int>(m->getColumnCount()) : 0;
}

// The column number goes on unchecked, here and in the other column queries, so the answer for a
// number out of range is the description's to give.
KELDOR_SQLType KELDOR_ResultSetMetaData::getColumnType(int column) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getColumnType(column) : KELDOR_SQLTYPE_UNKNOWN;
}

KELDOR_ResultSetMetaData::ColumnNullBehavior KELDOR_ResultSetMetaData::isNullable(int column) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->isNullable(column) : columnNullableUnknown;
}

int KELDOR_ResultSetMetaData::getPrecision(int column) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getPrecision(column) : 0;
}

// 0 is also a real scale, that of DECIMAL(10,0) for example, so the value alone does not show that
// a description was there.
int KELDOR_ResultSetMetaData::getScale(int column) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getScale(column) : 0;
}

int KELDOR_ResultSetMetaData::getColumnLength(int column) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getColumnLength(column) : 0;
}

// Asked of the description separately from getColumnLength; neither length is computed from the
// other here.
int KELDOR_ResultSetMetaData::getPhysicalLength(int column) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getPhysicalLength(column) : 0;
}

bool KELDOR_ResultSetMetaData::isIdentity(int column) {
    auto* m = metadataOf(this);
    // The && keeps m from being dereferenced when it is null. False therefore means either no
    // identity column or no description.
    return m != nullptr && m->isIdentity(column);
}

// Unlike the numeric queries, the name queries can report a missing description as an error. On
// that path neither buffer nor *length is written, so a caller must check the return code before
// reading either.
KELDOR_Retcode KELDOR_ResultSetMetaData::getColumnName(int column, char* buffer,
                                                       KELDOR_StringEncodingType::Encoding encoding, long long size,
                                                       long long* length) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getColumnName(column, buffer, encoding, size, length) : KELDOR_INVALID_OBJECT;
}

KELDOR_Retcode KELDOR_ResultSetMetaData::getColumnLabel(int column, char* buffer,
                                                        KELDOR_StringEncodingType::Encoding encoding, long long size,
                                                        long long* length) {
    auto* m = metadataOf(this);
    // The description's method has a different name here, getColumnLabelName; getColumnName is the
    // separate query for the name.
    return m != nullptr ? m->getColumnLabelName(column, buffer, encoding, size, length) : KELDOR_INVALID_OBJECT;
}

KELDOR_Retcode KELDOR_ResultSetMetaData::getTableName(int column, char* buffer,
                                                      KELDOR_StringEncodingType::Encoding encoding, long long size,
                                                      long long* length) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getTableName(column, buffer, encoding, size, length) : KELDOR_INVALID_OBJECT;
}

KELDOR_Retcode KELDOR_ResultSetMetaData::getSchemaName(int column, char* buffer,
                                                       KELDOR_StringEncodingType::Encoding encoding, long long size,
                                                       long long* length) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getSchemaName(column, buffer, encoding, size, length) : KELDOR_INVALID_OBJECT;
}

// A constant that looks at neither the handle nor the column number, so a handle without a
// description gives the same answer as one with it.
bool KELDOR_ResultSetMetaData::isWritable(int) { return false; }

// ---------------------------------------------------------------- parameters

int KELDOR_ParameterMetaData::getParameterCount() {
    // The same helper as for columns, instantiated for the parameter handle, so m is now a
    // parameter description.
    auto* m = metadataOf(this);
    return m != nullptr ? static_cast<int>(m->getParameterCount()) : 0;
}

KELDOR_SQLType KELDOR_ParameterMetaData::getParameterType(int index) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getParameterType(index) : KELDOR_SQLTYPE_UNKNOWN;
}

KELDOR_ParameterMetaData::ParameterNullBehavior KELDOR_ParameterMetaData::isNullable(int index) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->isNullable(index) : parameterNullableUnknown;
}

// Callers that branch on the mode need a case for parameterModeUnknown, which is what a handle
// without a description yields.
KELDOR_ParameterMetaData::ParameterMode KELDOR_ParameterMetaData::getParameterMode(int index) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getParameterMode(index) : parameterModeUnknown;
}

int KELDOR_ParameterMetaData::getPrecision(int index) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getPrecision(index) : 0;
}

int KELDOR_ParameterMetaData::getScale(int index) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getScale(index) : 0;
}

int KELDOR_ParameterMetaData::getParameterLength(int index) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getParameterLength(index) : 0;
}

int KELDOR_ParameterMetaData::getPhysicalLength(int index) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getPhysicalLength(index) : 0;
}

bool KELDOR_ParameterMetaData::isIdentity(int index) {
    auto* m = metadataOf(this);
    return m != nullptr && m->isIdentity(index);
}

// Follows the contract of the column names: KELDOR_INVALID_OBJECT leaves buffer and *length as the
// caller had them, and otherwise the description's return code is passed back unchanged.
KELDOR_Retcode KELDOR_ParameterMetaData::getParameterName(int index, char* buffer,
                                                          KELDOR_StringEncodingType::Encoding encoding,
                                                          long long size, long long* length) {
    auto* m = metadataOf(this);
    return m != nullptr ? m->getParameterName(index, buffer, encoding, size, length) : KELDOR_INVALID_OBJECT;
}
