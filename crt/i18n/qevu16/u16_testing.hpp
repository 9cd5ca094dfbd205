// Small builders shared by the UTF-16 library's tests.
#pragma once

#include <string>
#include <vector>

#include "crt/i18n/qevu16/u16_str.h"

namespace u16test {

// A terminated UTF-16 buffer that a test can hand to the C routines.
struct U16 {
    std::vector<CHAR_T> units;
    U16() : units(1, 0) {}
    U16(const char16_t* s) : units(s, s + std::char_traits<char16_t>::length(s) + 1) {}
    explicit U16(const std::string& ascii) {
        for (unsigned char c : ascii)
            units.push_back(c);
        units.push_back(0);
    }
    CHAR_T* p() { return units.data(); }
    const CHAR_T* p() const { return units.data(); }
    operator CHAR_T*() { return units.data(); }
    operator const CHAR_T*() const { return units.data(); }
};

// The units of a terminated (or n-unit) UTF-16 text, for comparisons.
inline std::u16string str(const CHAR_T* s) {
    std::u16string out;
    for (; *s != 0; ++s)
        out.push_back(static_cast<char16_t>(*s));
    return out;
}
inline std::u16string str(const CHAR_T* s, size_t n) {
    return std::u16string(s, s + n);
}

inline int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace u16test
