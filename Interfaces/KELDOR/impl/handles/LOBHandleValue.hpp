// The number of its LOB that the public LOB handle keeps in its pointer
// field (KELDOR_LOB::m_lobdata is a pointer for its layout's sake, which
// applications hold by value), read and written.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"

namespace KELDOR::handles {

inline LOBNumber lobNumberOf(const KELDOR_LOB& handle) {
    return LOBNumber(reinterpret_cast<std::uintptr_t>(handle.m_lobdata));
}

inline void setLOBNumber(KELDOR_LOB& handle, LOBNumber number) {
    handle.m_lobdata = reinterpret_cast<KELDOR::LOB*>(static_cast<std::uintptr_t>(number));
}

} // namespace KELDOR::handles
