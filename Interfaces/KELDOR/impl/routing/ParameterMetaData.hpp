// The abstract description of a statement's parameters, as the parse
// information implements it: the parameter count, one translator per
// parameter and the code page, with the connection settings that shape
// what the parameter queries report.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/resultset/ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ParameterMetaData.hpp"

namespace KELDOR {

class ParameterMetaData {
public:
    // The settings word of the column description, of which only the
    // first two flags are used here; only carried, the public parameter
    // metadata handle evaluates them.
    using Flags = ResultSetMetaData::Flags;

    virtual ~ParameterMetaData() = default;

    virtual uint32_t getParameterCount() = 0;
    // The translator of parameter `index` (from 1); null outside 1..count.
    virtual Conversion::Translator* getParameterTranslator(uint32_t index) = 0;
    virtual int32_t getCodePage() = 0;

    bool decfloatscale() const { return m_flags.decfloatscale != 0; }
    bool mapdatatypes() const { return m_flags.mapdatatypes != 0; }

    // What the parameter queries report, from the parameter's translator
    // and the flags; a parameter without a translator reports the unknown
    // values and KELDOR_NOT_OK for its name. They never fail or touch an
    // error.
    using Encoding = KELDOR_StringEncodingType::Encoding;
    KELDOR_SQLType getParameterType(int parameter);
    int getParameterLength(int parameter);
    int getPrecision(int parameter);
    int getPhysicalLength(int parameter);
    int getScale(int parameter);
    KELDOR_ParameterMetaData::ParameterNullBehavior isNullable(int parameter);
    bool isIdentity(int parameter);
    KELDOR_ParameterMetaData::ParameterMode getParameterMode(int parameter);
    KELDOR_Retcode getParameterName(int parameter, char* buffer, Encoding encoding, KELDOR_Length bufferSize,
                                    KELDOR_Length* bufferLength);

protected:
    ParameterMetaData(bool decfloatscale, bool mapdatatypes)
        : m_flags{decfloatscale ? 1u : 0u, mapdatatypes ? 1u : 0u, 0u, 0u} {}
    ParameterMetaData(const ParameterMetaData&) = default;
    ParameterMetaData& operator=(const ParameterMetaData&) = default;

    Flags m_flags;
};

}  // namespace KELDOR
