// Structures of the application language (QUIBSTRUCT): byte images handled
// as binary values, with UCS-2 host buffers taken as raw bytes both ways.
#pragma once

#include "Interfaces/KELDOR/impl/translators/character/BinaryTranslator.hpp"

namespace KELDOR::Conversion {

// The binary translator, except that a UCS-2 host buffer receives the
// structure's bytes unchanged and UCS-2 host data of either byte order is
// sent byte for byte.
class QUIBStructTranslator : public BinaryTranslator {
public:
    QUIBStructTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                         ConnectionItem& citem);
    QUIBStructTranslator(unsigned index, unsigned outputindex,
                         const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~QUIBStructTranslator() override;

    KELDOR_Retcode translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,
                                       ConnectionItem& citem) override;
    KELDOR_Retcode translateUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    KELDOR_Retcode translateUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
};

} // namespace KELDOR::Conversion
