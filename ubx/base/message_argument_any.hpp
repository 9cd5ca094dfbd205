// A named exception message argument of any type that has an output
// operator: the value is formatted into an inline buffer of N characters and
// attached as text. A longer text is cut at N characters.
#pragma once

#include <cstddef>

#include "ubx/base/exception.hpp"
#include "ubx/strstream.hpp"

namespace ubxc {

template <class T, std::size_t N>
class message_argument_any {
    static_assert(N > 0 && N <= 0x7fffffff, "the buffer must hold at least one character");

public:
    // The name is kept as a pointer and must outlive the exception that
    // receives the argument; the value only until the argument is attached.
    message_argument_any(const char* name, const T& value) : name_(name), value_(value) {}

    const char* const name_;
    const T& value_;
};

template <class T, std::size_t N>
exception& operator<<(exception& e, const message_argument_any<T, N>& arg) {
    char buffer[N];
    msgarg_stream out(arg.name_, buffer, static_cast<int>(N));
    out << arg.value_;
    return e << out;
}

}  // namespace ubxc
