// Construction of the classic locale's facets (slots 1 to 26).
#pragma once

#include "ubx/locale.hpp"

namespace ubxc::impl {

// Allocates from a and constructs the classic facets in slot order into
// slots[1] to slots[26]; slots[0] and slots[27] stay null. On a failure the
// facets built so far are destroyed and the failure propagates.
void createClassicFacets(allocator& a, locale::facet** slots);
// Destroys and releases the facets in slots[0..27] and nulls them.
void destroyClassicFacets(allocator& a, locale::facet** slots);

} // namespace ubxc::impl
