// Results of the client's public calls. The encoded string reports its
// copies and conversions with them; the C++ interface returns them.
#pragma once

enum KELDOR_Retcode {
    KELDOR_INVALID_OBJECT = -10909,
    KELDOR_OK = 0,
    KELDOR_NOT_OK = 1,
    KELDOR_DATA_TRUNC = 2,
    KELDOR_OVERFLOW = 3,
    KELDOR_SUCCESS_WITH_INFO = 4,
    KELDOR_BUFFER_FULL = 5,
    KELDOR_NEED_DATA = 99,
    KELDOR_NO_DATA_FOUND = 100,
};
