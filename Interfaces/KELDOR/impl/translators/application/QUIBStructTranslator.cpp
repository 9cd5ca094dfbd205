// The QUIBSTRUCT translator: the binary translator with UCS-2 host buffers
// taken as raw bytes in both directions.
#include "Interfaces/KELDOR/impl/translators/application/QUIBStructTranslator.hpp"

#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"

namespace KELDOR::Conversion {

using Communication::Protocol::ParameterMetaData;
using Communication::Protocol::ResultSetMetaData;

// Three overrides send UCS-2 traffic down the byte paths of the binary base class, so a structure
// meets no character conversion, trimming or terminator. Reading goes to translateBinaryOutput,
// input of both byte orders goes to translateBinaryInput, and everything else is inherited. The
// class adds no state, and each override returns the base's code unchanged through its own
// TranslatorCall.
QUIBStructTranslator::QUIBStructTranslator(unsigned index, const ResultSetMetaData& metadata, ConnectionItem& citem)
    : BinaryTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "QUIBStructTranslator::QUIBStructTranslator(ResultSetMetaData)");
}

QUIBStructTranslator::QUIBStructTranslator(unsigned index, unsigned outputindex, const ParameterMetaData& metadata,
                                           ConnectionItem& citem)
    : BinaryTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "QUIBStructTranslator::QUIBStructTranslator(ParameterMetaData)");
}

QUIBStructTranslator::~QUIBStructTranslator() = default;

// A structure is a byte image: a UCS-2 buffer gets its bytes as they are,
// without a terminator.
KELDOR_Retcode QUIBStructTranslator::translateUCS2Output(const unsigned char* readdata, char* data, bool,
                                                         KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                         bool, ConnectionItem& citem) {
    TranslatorCall call(citem, "QUIBStructTranslator::translateUCS2Output");
    // The byte-order and terminate arguments are left unnamed because a byte copy has no use for
    // them. The whole of datalength is room for the value, so a 9-byte structure fits a 9-byte
    // buffer.
    return call.result(translateBinaryOutput(readdata, data, datalength, lengthindicator, citem));
}

KELDOR_Retcode QUIBStructTranslator::translateUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                          const unsigned char* data, KELDOR_Length* lengthindicator,
                                                          KELDOR_Length datalength, bool) {
    TranslatorCall call(citem, "QUIBStructTranslator::translateUCS2BEInput");
    // The inherited version would send the data as text through sendTrimmed, which can drop bytes
    // of a structure.
    return call.result(translateBinaryInput(datapart, citem, data, lengthindicator, datalength));
}

KELDOR_Retcode QUIBStructTranslator::translateUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                          const unsigned char* data, KELDOR_Length* lengthindicator,
                                                          KELDOR_Length datalength, bool) {
    TranslatorCall call(citem, "QUIBStructTranslator::translateUCS2LEInput");
    // Nothing is swapped here, so the same host memory gives the same field as the big-endian
    // call.
    return call.result(translateBinaryInput(datapart, citem, data, lengthindicator, datalength));
}

} // namespace KELDOR::Conversion
