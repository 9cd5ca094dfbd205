// Hexadecimal texts and byte patterns for tests that compare bytes with a peer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldor::test {

inline std::string toHex(const void* data, std::size_t size)
{
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  for (std::size_t i = 0; i < size; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

inline std::string toHex(const std::vector<std::uint8_t>& v) { return toHex(v.data(), v.size()); }
inline std::string toHex(std::string_view bytes) { return toHex(bytes.data(), bytes.size()); }

inline std::vector<std::uint8_t> fromHex(const std::string& hex)
{
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The bytes of a hexadecimal text as a string (for routines that take text).
inline std::string textFromHex(const std::string& hex)
{
  const std::vector<std::uint8_t> bytes = fromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A deterministic byte pattern of the given length; `seed` varies it.
inline std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed = 0)
{
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; i++) {
    out[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  }
  return out;
}

// The same pattern as a Python expression, for programs run by runPython.
inline std::string pythonPattern(std::size_t size, unsigned seed = 0)
{
  return "bytes(((i * 131 + " + std::to_string(seed * 17) + " + (i >> 8)) & 0xFF) for i in range(" +
         std::to_string(size) + "))";
}

}  // namespace keldor::test
