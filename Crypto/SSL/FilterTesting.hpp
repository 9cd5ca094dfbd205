// A filter owned by a test: destroyed in the allocator it was made from
// however the test ends.
#pragma once

#include <memory>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/SSL/Filter.hpp"

namespace Crypto::SSL::test {

struct FilterDestroyer {
    void operator()(Filter* filter) const { Crypto::impl::destroyIn(filter, Crypto::getAllocator()); }
};

// A filter (or a class derived from it) made by Filter::create from
// Crypto::getAllocator().
template <class Kind = Filter>
using OwnedFilter = std::unique_ptr<Kind, FilterDestroyer>;

} // namespace Crypto::SSL::test
