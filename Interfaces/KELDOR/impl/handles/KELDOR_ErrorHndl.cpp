// The exported error handle: reads the error at its read position.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"

using KELDOR::handles::isNull;
using KELDOR::handles::errorOf;

namespace {
// Used when the handle has an error object but its position is past the last error, or the error
// gives no state. A handle without an error object answers an empty string instead.
const char* const NoSQLState = "0000";

// Whether the position names an error the error counted (stored or not).
bool atAnError(const KELDOR::Error& error) { return error.getPosition() < error.getErrorCount(); }
} // namespace

KELDOR_ErrorHndl::KELDOR_ErrorHndl() : m_error(nullptr) {}

KELDOR_ErrorHndl::KELDOR_ErrorHndl(KELDOR::Error* error) : m_error(error) {}

int KELDOR_ErrorHndl::getErrorCode() const {
    KELDOR::Error* error = isNull(this) ? nullptr : errorOf(*this);
    if (error == nullptr || !atAnError(*error)) return 0;
    return error->getErrorCode();
}

// Gives an empty string where there is no text, not null, so a caller can build a std::string from
// the result without checking it.
const char* KELDOR_ErrorHndl::getErrorText() const {
    KELDOR::Error* error = isNull(this) ? nullptr : errorOf(*this);
    if (error == nullptr || !atAnError(*error)) return "";
    const char* text = error->getErrorText();
    return text != nullptr ? text : "";
}

const char* KELDOR_ErrorHndl::getSQLState() const {
    KELDOR::Error* error = isNull(this) ? nullptr : errorOf(*this);
    if (error == nullptr) return "";
    if (!atAnError(*error)) return NoSQLState;
    const char* state = error->getSQLState();
    return state != nullptr ? state : NoSQLState;
}

// Once this has moved past the last error, atAnError is false: the code reads 0, the text is empty
// and operator bool is false. With one error the first call already answers KELDOR_NO_DATA_FOUND.
KELDOR_Retcode KELDOR_ErrorHndl::nextError() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    KELDOR::Error* error = errorOf(*this);
    if (error == nullptr || error->getErrorCount() == 0) return KELDOR_NO_DATA_FOUND;
    return error->nextError() ? KELDOR_OK : KELDOR_NO_DATA_FOUND;
}

// A counted error whose code is 0 is false as well.
KELDOR_ErrorHndl::operator bool() const {
    KELDOR::Error* error = isNull(this) ? nullptr : errorOf(*this);
    if (error == nullptr || !atAnError(*error)) return false;
    return error->getErrorCode() != 0;
}

void KELDOR_ErrorHndl::setMemoryAllocationFailed() {
    if (isNull(this)) return;
    KELDOR::handles::pointErrorHandle(*this, &KELDOR::Error::getOutOfMemoryError());
}
