// The texts of a foundation-library exception as tests compare them: its
// first message with the arguments filled in, and its printed forms. An
// exception that had no memory for its data or for one of its arguments
// (its documented answer to a shortage) stands for its first message with
// its short printed form, which states the loss.
#pragma once

#include <string>

#include "tests/support/StringSink.hpp"
#include "ubx/base/exception.hpp"

namespace keldor::test {

// The long printed form (every message of the chain, with positions).
inline std::string printed(const ubxc::exception& e) {
    StringSink out;
    e.print(out);
    return out.text;
}

// The short printed form.
inline std::string printedShort(const ubxc::exception& e) {
    StringSink out;
    e.print_short(out, true);
    return out.text;
}

// Whether the exception has its first message with every argument: false
// when it had no memory for them.
inline bool isWhole(const ubxc::exception& e) { return e.begin() != e.end() && (e.begin()->bad_alloc_ & 3) == 0; }

// The first message, expanded into a buffer of 512 bytes (the short printed
// form when the exception is not whole).
inline std::string firstMessage(const ubxc::exception& e) {
    if (!isWhole(e)) return printedShort(e);
    char buffer[512];
    e.begin()->expand(buffer, sizeof buffer);
    return buffer;
}

}  // namespace keldor::test
