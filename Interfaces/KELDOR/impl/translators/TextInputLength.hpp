// The byte length of a host text parameter from its length indicator, its
// buffer length and its terminator, shared by the text inputs.
#pragma once

#include <cstring>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"

namespace KELDOR::Conversion {

enum class TextLength { Ok, InvalidIndicator, Unterminated };

// Byte length of a text of `unit`-byte characters (1, 2 or 4). With an
// indicator: a length, or NTS (ends at the first zero unit within
// datalength bytes, else datalength); without: terminated when `terminate`,
// else datalength. A datalength of 0 means the caller guarantees the
// terminator: one-byte text is then measured as a C string, wider text is
// searched within 2^31-1 bytes and refused (Unterminated) when it has none
// there, rather than sent as that whole range.
inline TextLength textInputLength(const unsigned char* data, const KELDOR_Length* lengthindicator,
                                  KELDOR_Length datalength, bool terminate, unsigned unit, KELDOR_Length& length) {
    bool terminated;
    if (lengthindicator != nullptr) {
        if (*lengthindicator >= 0) {
            length = *lengthindicator;
            return TextLength::Ok;
        }
        if (*lengthindicator != KELDOR_IND_NTS) return TextLength::InvalidIndicator;
        terminated = true;
    } else {
        terminated = terminate;
    }
    if (!terminated) {
        length = datalength;
        return TextLength::Ok;
    }
    if (data == nullptr) {
        length = 0;
        return TextLength::Ok;
    }
    if (unit == 1) {
        if (datalength == 0) {
            length = KELDOR_Length(std::strlen(reinterpret_cast<const char*>(data)));
        } else {
            const void* zero = std::memchr(data, 0, static_cast<std::size_t>(datalength));
            length = zero != nullptr ? static_cast<const unsigned char*>(zero) - data : datalength;
        }
        return TextLength::Ok;
    }
    const KELDOR_Length range = datalength != 0 ? datalength : 0x7FFFFFFF;
    for (KELDOR_Length i = 0; i + KELDOR_Length(unit) <= range; i += unit) {
        bool zero = true;
        for (unsigned k = 0; k < unit && zero; ++k) zero = data[i + k] == 0;
        if (zero) {
            length = i;
            return TextLength::Ok;
        }
    }
    if (datalength == 0) return TextLength::Unterminated;
    length = datalength;
    return TextLength::Ok;
}

} // namespace KELDOR::Conversion
