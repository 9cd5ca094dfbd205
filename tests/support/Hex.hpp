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

// "0a ff" -> the bytes 0x0A 0xFF; characters that are not hexadecimal
// digits (spaces, line breaks of published vectors) are skipped.
inline std::vector<std::uint8_t> fromHex(std::string_view hex)
{
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : hex) {
    const int d = digit(c);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

// The bytes of a hexadecimal text as a string (for routines that take text).
inline std::string textFromHex(std::string_view hex)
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
