// The loopback test server's wire codec as an independent peer for layout tests.
#pragma once

#include <string>
#include <vector>

namespace keldor::test {

// Evaluates a Python expression with the server's codec imported as `wire`,
// `struct` imported and the given bytes bound to `data`, and returns its
// value as compact JSON (bytes as text when they are UTF-8, else "hex:..."
// digits; tuples as lists). `accepts(decode, data)` tells whether a decode
// function of the codec takes the bytes or rejects them. A failing
// expression fails the calling test.
std::string wirePeer(const std::string& expression, const std::vector<unsigned char>& data = {});

// The bytes that a Python expression (same names as above) evaluates to.
std::vector<unsigned char> wireBytes(const std::string& expression);

}  // namespace keldor::test
