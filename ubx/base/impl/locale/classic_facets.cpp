// The 26 facets of the classic locale, built in slot order on the locale
// allocator. Each facet is a separate object that is never destroyed once
// the classic locale exists.
#include <new>

#include "ubx/base/locale/classic_facets.hpp"
#include "ubx/base/locale/codecvt.hpp"
#include "ubx/base/locale/collate.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/messages.hpp"
#include "ubx/base/locale/money.hpp"
#include "ubx/base/locale/num_get.hpp"
#include "ubx/base/locale/num_put.hpp"
#include "ubx/base/locale/numpunct.hpp"
#include "ubx/base/locale/time.hpp"
#include "ubx/base/streambuf_iterator.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc::impl {

namespace {

// Allocates and constructs one facet from a; the storage goes back to a when
// the constructor fails.
template <class F, class... Args>
locale::facet* makeFacet(allocator& a, Args&&... args) {
    void* mem = a.allocate(sizeof(F));
    try {
        return new (mem) F(static_cast<Args&&>(args)...);
    } catch (...) {
        a.deallocate(mem);
        throw;
    }
}

// Slots base + 1 to base + 13 in slot order.
template <class Ch>
void fillClassicFacets(allocator& a, locale::facet** slots, size_t base) {
    slots[base + 1] = makeFacet<collate<Ch>>(a, size_t(1));
    slots[base + 2] = makeFacet<ctype<Ch>>(a, size_t(1));
    slots[base + 3] = makeFacet<codecvt<Ch, char, mbstate_t>>(a, size_t(0));
    slots[base + 4] = makeFacet<moneypunct<Ch, true>>(a, size_t(1));
    slots[base + 5] = makeFacet<moneypunct<Ch, false>>(a, size_t(1));
    slots[base + 6] = makeFacet<numpunct<Ch>>(a, size_t(0));
    slots[base + 7] = makeFacet<messages<Ch>>(a, size_t(1), a);
    slots[base + 8] = makeFacet<money_get<Ch>>(a, size_t(0), a);
    slots[base + 9] = makeFacet<money_put<Ch>>(a, size_t(0), a);
    slots[base + 10] = makeFacet<num_get<Ch>>(a, a);
    slots[base + 11] = makeFacet<num_put<Ch>>(a, a);
    slots[base + 12] = makeFacet<time_get<Ch>>(a, size_t(0), a);
    slots[base + 13] = makeFacet<time_put<Ch>>(a, size_t(0), a);
}

} // namespace

void createClassicFacets(allocator& a, locale::facet** slots) {
    for (size_t i = 0; i <= locale::id::s_max_; ++i) slots[i] = nullptr;
    try {
        fillClassicFacets<char>(a, slots, 0);
        fillClassicFacets<wchar_t>(a, slots, 13);
    } catch (...) {
        destroyClassicFacets(a, slots);
        throw;
    }
}

void destroyClassicFacets(allocator& a, locale::facet** slots) {
    for (size_t i = 0; i <= locale::id::s_max_; ++i) {
        if (slots[i] == nullptr) continue;
        slots[i]->~facet();
        a.deallocate(slots[i]);
        slots[i] = nullptr;
    }
}

} // namespace ubxc::impl
