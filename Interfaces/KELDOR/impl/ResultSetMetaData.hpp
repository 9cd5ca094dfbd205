// The abstract description of a result's columns, as the fetch information
// implements it: the column count, one translator per column and the code
// page, with the connection settings that shape what the column queries
// report.
#pragma once

#include <cstddef>
#include <cstdint>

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
