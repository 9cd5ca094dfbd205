// The 26 facets of the classic locale, built in slot order on the locale
// allocator. Each facet is a separate object that is never destroyed once
// the classic locale exists.
#include <new>

#include "ubx/base/locale/classic_facets.hpp"
#include "ubx/base/locale/codecvt.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/num_get.hpp"
#include "ubx/base/locale/num_put.hpp"
#include "ubx/base/locale/numpunct.hpp"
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

} // namespace

void createClassicFacets(allocator& a, locale::facet** slots) {
    for (size_t i = 0; i <= locale::id::s_max_; ++i) slots[i] = nullptr;
    try {
        // Slots 1 (collate), 4, 5 (moneypunct), 7 (messages), 8, 9 (money
        // get and put), 10, 11 (num_get, num_put), 12, 13 (time get and put)
        // and their wide counterparts are filled as those facets exist.
        slots[2] = makeFacet<ctype<char>>(a, size_t(1));
        slots[3] = makeFacet<codecvt<char, char, mbstate_t>>(a, size_t(0));
        slots[6] = makeFacet<numpunct<char>>(a, size_t(0));
        slots[10] = makeFacet<num_get<char>>(a, a);
        slots[11] = makeFacet<num_put<char>>(a, a);
        slots[15] = makeFacet<ctype<wchar_t>>(a, size_t(1));
        slots[16] = makeFacet<codecvt<wchar_t, char, mbstate_t>>(a, size_t(0));
        slots[19] = makeFacet<numpunct<wchar_t>>(a, size_t(0));
        slots[23] = makeFacet<num_get<wchar_t>>(a, a);
        slots[24] = makeFacet<num_put<wchar_t>>(a, a);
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
