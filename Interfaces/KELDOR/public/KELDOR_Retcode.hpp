// Results of the client's public calls: every handle method that reports
// success or failure returns one of these.
#pragma once

enum KELDOR_Retcode {
    KELDOR_INVALID_OBJECT = -10909,  // the handle is null or no longer valid
    KELDOR_OK = 0,
    KELDOR_NOT_OK = 1,  // details in the error object of the called item
    KELDOR_DATA_TRUNC = 2,
    KELDOR_OVERFLOW = 3,
    KELDOR_SUCCESS_WITH_INFO = 4,
    KELDOR_BUFFER_FULL = 5,
    KELDOR_NEED_DATA = 99,
    KELDOR_NO_DATA_FOUND = 100,
};

// True for the two results that mean the call did what it was asked:
// KELDOR_OK, and KELDOR_SUCCESS_WITH_INFO (done, with warnings to read).
inline constexpr bool KELDOR_Succeeded(KELDOR_Retcode rc) {
    return rc == KELDOR_OK || rc == KELDOR_SUCCESS_WITH_INFO;
}
