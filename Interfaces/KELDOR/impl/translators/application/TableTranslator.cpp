// The TABLE parameter translator: the base's refusals, and the null-buffer
// allowance of the application server's SQL mode.
#include "Interfaces/KELDOR/impl/translators/application/TableTranslator.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"

namespace KELDOR::Conversion {

// ASCII and UCS-2 outputs first ask isParameterIgnored whether the call may be passed over; if so
// they return success and write nothing, otherwise the base class's method gives the result. The
// check can see a null buffer because isNullPointerForOutputParameterHandled lets it through. The
// class keeps no state, and the SQL mode is read from the connection at the time of the call.
TableTranslator::TableTranslator(unsigned index, unsigned outputindex,
                                 const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem)
    : Translator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "TableTranslator::TableTranslator(ParameterMetaData)");
}

TableTranslator::~TableTranslator() = default;

bool TableTranslator::isParameterIgnored(const void* data, KELDOR_Length datalength, ConnectionItem& citem) {
    const Connection* connection = citem.getConnection();
    // The connection is tested first because the mode is read through it. Both buffer conditions
    // must hold too: a null buffer of length 1 or a real buffer of length 0 goes on to the base.
    return connection != nullptr && connection->getClientSqlMode() == Connection::KELDOR_QEVK9 && data == nullptr &&
           datalength == 0;
}

// The answer does not depend on the mode, so outside KELDOR_QEVK9 a null buffer is refused as an
// unsupported conversion and not as a null address.
bool TableTranslator::isNullPointerForOutputParameterHandled() { return true; }

KELDOR_Retcode TableTranslator::translateAsciiOutput(const unsigned char* readdata, char* data,
                                                     KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                     bool terminate, bool force7bit, ConnectionItem& citem,
                                                     unsigned int* mappedchars) {
    TranslatorCall call(citem, "TableTranslator::translateAsciiOutput");
    // The indicator is not written on this path and keeps the caller's value.
    if (isParameterIgnored(data, datalength, citem)) return call.result(KELDOR_OK);
    return call.result(Translator::translateAsciiOutput(readdata, data, datalength, lengthindicator, terminate,
                                                        force7bit, citem, mappedchars));
}

KELDOR_Retcode TableTranslator::translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                                    KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                    bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, "TableTranslator::translateUCS2Output");
    if (isParameterIgnored(data, datalength, citem)) return call.result(KELDOR_OK);
    return call.result(Translator::translateUCS2Output(readdata, data, littleendian, datalength, lengthindicator,
                                                       terminate, citem));
}

void TableTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "TableTranslator::traceReadData");
    // The print below takes 8 bytes from readdata, so a non-null pointer must have that many
    // readable.
    if (!anyTraceEnabled() || readdata == nullptr) return;
    if (ubxc::basic_ostream<char>* os = get_tracestream(&citem, TRACE_SQL)) {
        *os << "SOURCE DATA: " << tracehex{readdata, 8} << ubxc::endl;
    }
}

} // namespace KELDOR::Conversion
