// The LOB host services of the prepared statement that the handles of its
// LOB parameters call. Writing and reading through such handles is not
// built yet: those operations refuse as not implemented (-10808). Pattern
// reads and keep-alive are refused without an error, as for every statement.
#include "Interfaces/KELDOR/impl/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"

namespace KELDOR {

namespace {

KELDOR_Retcode refuseLOBService(ConnectionItem& citem, Error& error, const char* feature, int line) {
    error.setRuntimeError(citem, KELDOR_ERR_NOT_IMPLEMENTED_SSI, feature, "PreparedStatementLOBHost.cpp", line);
    return KELDOR_NOT_OK;
}

}  // namespace

KELDOR_Retcode PreparedStatement::closeLOB(LOB*) {
    return refuseLOBService(*this, m_error, "LOB PARAMETER CLOSE", __LINE__);
}

KELDOR_Retcode PreparedStatement::putData(LOB*, const void*, KELDOR_Length*) {
    return refuseLOBService(*this, m_error, "LOB PARAMETER PUTDATA", __LINE__);
}

KELDOR_Retcode PreparedStatement::putData(LOB*, const void*, KELDOR_Length*, KELDOR_StringEncodingType::Encoding) {
    return refuseLOBService(*this, m_error, "LOB PARAMETER PUTDATA", __LINE__);
}

KELDOR_Retcode PreparedStatement::getData(LOB*, void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length*, bool, bool) {
    return refuseLOBService(*this, m_error, "LOB PARAMETER GETDATA", __LINE__);
}

KELDOR_Retcode PreparedStatement::getData(LOB*, void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length*, void*,
                                          KELDOR_Length, KELDOR_Length*, bool, bool) {
    return KELDOR_NOT_OK;
}

KELDOR_Length PreparedStatement::getLength(LOB*) {
    refuseLOBService(*this, m_error, "LOB PARAMETER LENGTH", __LINE__);
    return -1;
}

KELDOR_Retcode PreparedStatement::setKeepAlive(bool, ConnectionItem**, LOB**, bool) { return KELDOR_NOT_OK; }

}  // namespace KELDOR
