// Test helpers for the strings: views on a string's representation and
// their text.
#pragma once

#include <cstdint>
#include <string>

#include "ubx/base/exception.hpp"
#include "ubx/string.hpp"

namespace keldor::test {

// True when the characters live inside the string object.
template <class C>
bool isInline(const ubxc::basic_string<C>& s) {
    const char* d = reinterpret_cast<const char*>(s.data());
    const char* o = reinterpret_cast<const char*>(&s);
    return d >= o && d < o + sizeof s;
}

// The reference count in front of a heap string's characters (0 for an
// inline string; meaningless for a view).
template <class C>
int64_t shareCount(const ubxc::basic_string<C>& s) {
    if (isInline(s)) return 0;
    return *reinterpret_cast<const int64_t*>(reinterpret_cast<const char*>(s.data()) - 8);
}

template <class C>
std::basic_string<C> text(const ubxc::basic_string<C>& s) {
    return std::basic_string<C>(s.data(), s.size());
}

}  // namespace keldor::test
