// The application's view of an error object: the code, text and SQLSTATE at
// the error's read position, and the step to its next error.
#pragma once

#include "KELDOR_Api.hpp"
#include "KELDOR_Retcode.hpp"

// Does not own the error it points at; the error belongs to the item that
// handed the handle out and is valid while that item is.
class KELDOR_API KELDOR_ErrorHndl {
public:
    KELDOR_ErrorHndl();
    explicit KELDOR_ErrorHndl(KELDOR::Error* error);

    // 0 without an error or beyond its last entry; -10760 for an error that
    // was counted but could not be stored.
    int getErrorCode() const;
    // Empty without an error or beyond its last entry.
    const char* getErrorText() const;
    // The entry's five-character SQLSTATE; "0000" (four zeros) when there is
    // no entry at the position, empty without an error object.
    const char* getSQLState() const;
    // Steps to the next error: KELDOR_OK while there is one there, else
    // KELDOR_NO_DATA_FOUND.
    KELDOR_Retcode nextError();
    // Whether there is an error (code other than 0) at the position.
    explicit operator bool() const;
    // Points the handle at the process-wide out-of-memory error.
    void setMemoryAllocationFailed();

    KELDOR::Error* m_error;
};
