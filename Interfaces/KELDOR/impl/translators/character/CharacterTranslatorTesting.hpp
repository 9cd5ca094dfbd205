// Test kit of the character and binary translator tests: row fields of a
// value as a reply carries them. Test-only.
#pragma once

#include <vector>

namespace keldor::test {

// A variable-length row field: the one- or three-byte length header and
// the value.
inline std::vector<unsigned char> rowField(const std::vector<unsigned char>& value) {
    std::vector<unsigned char> field;
    if (value.size() <= 245) {
        field.push_back(static_cast<unsigned char>(value.size()));
    } else {
        field = {246, static_cast<unsigned char>(value.size()), static_cast<unsigned char>(value.size() >> 8)};
    }
    field.insert(field.end(), value.begin(), value.end());
    return field;
}

} // namespace keldor::test
