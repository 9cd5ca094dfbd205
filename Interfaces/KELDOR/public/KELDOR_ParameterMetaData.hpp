// The description of a prepared statement's parameters.
#pragma once

#include "KELDOR_Api.hpp"
#include "KELDOR_Retcode.hpp"
#include "KELDOR_SQLType.hpp"
#include "KELDOR_StringEncodingType.hpp"

namespace KELDOR {
class ParameterMetaData;
}  // namespace KELDOR

// Parameters count from 1. Lives as long as its prepared statement handle
// and does not own the description it reads, which a new prepare takes
// away: the handle then describes nothing (0, the unknown values or
// KELDOR_INVALID_OBJECT) until the statement hands it out again. A null
// handle returns 0, false, the unknown values or KELDOR_INVALID_OBJECT.
class KELDOR_API KELDOR_ParameterMetaData {
public:
    enum ParameterNullBehavior { parameterNoNulls = 0, parameterNullable = 1, parameterNullableUnknown = 2 };
    enum ParameterMode { parameterModeUnknown = 0, parameterModeIn = 1, parameterModeInOut = 2, parameterModeOut = 4 };

    KELDOR_ParameterMetaData() : m_metadata(0) {}

    int getParameterCount();
    KELDOR_SQLType getParameterType(int index);
    ParameterNullBehavior isNullable(int index);
    ParameterMode getParameterMode(int index);
    int getPrecision(int index);
    int getScale(int index);
    int getParameterLength(int index);
    int getPhysicalLength(int index);
    bool isIdentity(int index);
    // The name converted into encoding and terminated; KELDOR_DATA_TRUNC
    // when cut, with *length the whole name's length in bytes.
    KELDOR_Retcode getParameterName(int index, char* buffer, KELDOR_StringEncodingType::Encoding encoding,
                                    long long size, long long* length);

    KELDOR::ParameterMetaData* m_metadata;
};
