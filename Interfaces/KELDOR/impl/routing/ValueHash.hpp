// The routing hash of a value's canonical text, and the hash of the empty
// text that NULL values and empty texts share.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "VornUtils/Hash.hpp"

namespace KELDOR::ValueHash {

// OsHash of zero bytes.
constexpr std::uint32_t nullHash = 0xBD49D10Du;

// nullHash for a null pointer or length 0 (nothing is read then), else the
// routing hash of the bytes.
inline std::uint32_t getHash(const void* data, KELDOR_Length datalength)
{
    if (data == nullptr || datalength == 0) return nullHash;
    return VornUtils::OsHash(data, static_cast<std::size_t>(datalength));
}

} // namespace KELDOR::ValueHash
