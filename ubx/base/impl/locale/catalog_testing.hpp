// Test access to the process-wide source of message catalog identifiers, so
// that a test can start it near its end instead of opening two thousand
// million catalogs.
#pragma once

#include <atomic>
#include <cstdint>

#include "ubx/base/locale/facets_byname.hpp"

namespace ubxc::impl {

class CatalogNlCatdMapTesting {
public:
    // The last identifier handed out; the next catalog gets the one after.
    static std::atomic<int32_t>& lastIdentifier() { return CatalogNlCatdMap::s_count_; }
};

} // namespace ubxc::impl
