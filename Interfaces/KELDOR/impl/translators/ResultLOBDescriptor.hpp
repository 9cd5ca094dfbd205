// The LOB descriptor of a LOB value in received result data: its size, the
// offset of the length of the data it carries, and its option flags.
#pragma once

#include <cstddef>

#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR {

inline constexpr std::size_t LOBDescriptorSize = 32;
inline constexpr std::size_t LOBChunkSizeOffset = 28;
inline constexpr unsigned char LOBNull = 1u << Communication::Protocol::LOBOptions_NullIndicator;
inline constexpr unsigned char LOBDataIncluded = 1u << Communication::Protocol::LOBOptions_DataIncluded;

} // namespace KELDOR
