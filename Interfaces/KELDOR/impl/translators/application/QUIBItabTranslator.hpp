// Internal tables of the application language (QUIB_ITAB parameters): the
// field is written by the base's internal-table input, the rows travel by
// fast data access; the translator converts nothing itself.
#pragma once

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

// Every conversion is the base's refusal; only the data trace is its own
// (it writes nothing).
class QUIBItabTranslator : public Translator {
public:
    QUIBItabTranslator(unsigned index, unsigned outputindex,
                       const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~QUIBItabTranslator() override;

    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;
};

} // namespace KELDOR::Conversion
