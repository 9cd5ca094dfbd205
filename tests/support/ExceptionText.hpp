// The texts of a foundation-library exception as tests compare them: its
// first message with the arguments filled in, and its printed forms.
#pragma once

#include <string>

#include "tests/support/StringSink.hpp"
#include "ubx/base/exception.hpp"

namespace keldor::test {

// The first message, expanded into a buffer of 512 bytes.
inline std::string firstMessage(const ubxc::exception& e) {
    char buffer[512];
    e.begin()->expand(buffer, sizeof buffer);
    return buffer;
}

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

}  // namespace keldor::test
