// The exported error handle: reads the error at its read position.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"

using KELDOR::handles::isNull;

namespace {
const char* const NoSQLState = "0000";

// Whether the position names an error the error counted (stored or not).
bool atAnError(const KELDOR::Error& error) { return error.getPosition() < error.getErrorCount(); }
} // namespace

KELDOR_ErrorHndl::KELDOR_ErrorHndl() : m_error(nullptr) {}

KELDOR_ErrorHndl::KELDOR_ErrorHndl(KELDOR::Error* error) : m_error(error) {}

int KELDOR_ErrorHndl::getErrorCode() const {
    if (isNull(this) || m_error == nullptr || !atAnError(*m_error)) return 0;
    return m_error->getErrorCode();
}

const char* KELDOR_ErrorHndl::getErrorText() const {
    if (isNull(this) || m_error == nullptr || !atAnError(*m_error)) return "";
    const char* text = m_error->getErrorText();
    return text != nullptr ? text : "";
}

const char* KELDOR_ErrorHndl::getSQLState() const {
    if (isNull(this) || m_error == nullptr) return "";
    if (!atAnError(*m_error)) return NoSQLState;
    const char* state = m_error->getSQLState();
    return state != nullptr ? state : NoSQLState;
}

KELDOR_Retcode KELDOR_ErrorHndl::nextError() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    if (m_error == nullptr || m_error->getErrorCount() == 0) return KELDOR_NO_DATA_FOUND;
    return m_error->nextError() ? KELDOR_OK : KELDOR_NO_DATA_FOUND;
}

KELDOR_ErrorHndl::operator bool() const {
    if (isNull(this) || m_error == nullptr || !atAnError(*m_error)) return false;
    return m_error->getErrorCode() != 0;
}

void KELDOR_ErrorHndl::setMemoryAllocationFailed() {
    if (isNull(this)) return;
    m_error = &KELDOR::Error::getOutOfMemoryError();
}
