// The texts of every entry of an error object, for assertion messages: an
// entry after the first (a shortage behind a warning, say) shows as well.
// Test-only, header-only.
#pragma once

#include <cstddef>
#include <string>

#include "Interfaces/KELDOR/impl/errors/Error.hpp"

namespace keldor::test {

inline std::string allErrorTexts(const KELDOR::Error& error) {
    std::string out;
    for (std::size_t index = 0; index < error.getErrorCount(); ++index) {
        const char* text = error.getErrorText(index);
        out += (index == 0 ? "" : "; ") + std::string(text != nullptr ? text : "");
    }
    return out;
}

}  // namespace keldor::test
