// The message facets of named locales over the C library's message
// catalogs, with the maps between catalog identifiers and descriptors.
#include <atomic>
#include <limits>
#include <typeinfo>

#include "ubx/base/impl/locale/locale_catalog.hpp"
#include "ubx/base/locale/facets_byname.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc {

namespace impl {

namespace {

// Implements the message facets of named locales by handing open, get and close to a Messages
// object that works on the C library's message catalogs. An open turns the catalog's descriptor
// into a positive integer identifier, a get or close turns it back, and an identifier the map does
// not hold raises out_of_range through this helper. Each Messages object guards its maps with its
// own lock_, while the identifier counter is shared by the whole process. Wide facets also
// remember the locale a catalog was opened with, which the wide do_get checks for a ctype facet.
[[noreturn]] void throwMissingKey(const char* file, int line) {
    out_of_range e(file, line, "key does not exist in the map");
    e.register_on_thread();
    e.do_throw();
    throw_check_base::throw_returned();
}

// catopen reports failure with this value, not with null, so do_open compares against it.
const nl_catd noCatalog = reinterpret_cast<nl_catd>(-1);

} // namespace

std::atomic<int32_t> CatalogNlCatdMap::s_count_{0};

// A descriptor that already has an identifier gets the same one back. Zero counts as unassigned,
// since the counter starts at 0 and the first identifier is 0 + 1 = 1.
messages_base::catalog CatalogNlCatdMap::insert(nl_catd descriptor) {
    auto known = rv_map_.find(descriptor);
    if (known != rv_map_.end() && known->second != 0) return known->second;
    // Relaxed order is enough because only the uniqueness of the number matters. A failed exchange
    // reloads v, so the limit is tested again before the next attempt.
    int32_t v = s_count_.load(std::memory_order_relaxed);
    do {
        // Every positive identifier is taken: a further one would be
        // negative ("no catalog") or, wrapped around, one still in use.
        if (v == std::numeric_limits<int32_t>::max()) return -1;
    } while (!s_count_.compare_exchange_weak(v, v + 1, std::memory_order_relaxed));
    const int32_t id = v + 1;
    rv_map_[descriptor] = id;
    try {
        dr_map_[id] = descriptor;
    } catch (...) {
        // Both maps or neither hold the descriptor.
        rv_map_.erase(descriptor);
        throw;
    }
    return id;
}

// An unknown identifier is ignored, which lets do_close pass a negative one. The reverse entry
// goes first, because its key is read through the iterator that the second erase invalidates.
void CatalogNlCatdMap::erase(messages_base::catalog c) {
    auto it = dr_map_.find(c);
    if (it == dr_map_.end()) return;
    rv_map_.erase(it->second);
    dr_map_.erase(it);
}

nl_catd CatalogNlCatdMap::find(messages_base::catalog c) const {
    auto it = dr_map_.find(c);
    if (it == dr_map_.end()) throwMissingKey(__FILE__, __LINE__);
    return it->second;
}

CatalogLocaleMap::~CatalogLocaleMap() {
    if (p_map_ == nullptr) return;
    p_map_->~hash_map();
    p_ma_->deallocate(p_map_);
}

void CatalogLocaleMap::insert(nl_catd descriptor, const locale& loc) {
    locale::facet* wide = loc.getFacet_(ctype<wchar_t>::id);
    // The exact type ctype<wchar_t> needs no entry, because lookup answers with the classic locale
    // when none is found. A derived facet, or a missing one, is recorded, so that do_get later
    // checks the real locale.
    if (wide != nullptr && typeid(*wide) == typeid(ctype<wchar_t>)) return;
    try {
        // The map is created at the first locale that needs an entry; until then p_map_ stays
        // null, and lookup and erase test for that.
        if (p_map_ == nullptr) {
            void* mem = p_ma_->allocate(sizeof(hash_map<nl_catd, locale>));
            p_map_ = new (mem) hash_map<nl_catd, locale>(*p_ma_);
        }
        p_map_->insert(descriptor, loc);
    } catch (const bad_alloc& e) {
        // Without the remembered locale the lookup falls back to the classic
        // one; the catalog itself stays open.
        e.dump();
    }
}

locale CatalogLocaleMap::lookup(nl_catd descriptor) const {
    if (p_map_ != nullptr) {
        auto it = p_map_->find(descriptor);
        if (it != p_map_->end()) return it->second;
    }
    return locale::classic();
}

void CatalogLocaleMap::erase(nl_catd descriptor) {
    if (p_map_ != nullptr) p_map_->erase(descriptor);
}

namespace {

CatalogLocaleMap* newCatalogLocaleMap(bool is_wide, allocator& a) {
    // Narrow facets keep no locales, hence the null tests on cat_map_ throughout Messages.
    if (!is_wide) return nullptr;
    void* mem = a.allocate(sizeof(CatalogLocaleMap));
    return new (mem) CatalogLocaleMap(a);
}

void deleteCatalogLocaleMap(CatalogLocaleMap* m, allocator& a) {
    if (m == nullptr) return;
    m->~CatalogLocaleMap();
    a.deallocate(m);
}

} // namespace

Messages::Messages(bool is_wide, UbxLocale_messages* category, allocator& a)
    : p_ma_(&a), message_obj_(category), cat_map_(nullptr), nl_cat_(a) {
    try {
        cat_map_ = newCatalogLocaleMap(is_wide, a);
    } catch (...) {
        // The caller's reference stays the caller's when no facet results.
        message_obj_ = nullptr;
        throw;
    }
}

Messages::Messages(bool is_wide, const char* name, allocator& a)
    : p_ma_(&a), message_obj_(nullptr), cat_map_(nullptr), nl_cat_(a) {
    // Stands before the try block because a failure here leaves nothing to give back. Later
    // failures must free the map by hand, as the destructor does not run when a constructor
    // throws.
    cat_map_ = newCatalogLocaleMap(is_wide, a);
    try {
        if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
        char buffer[UBX_LOCALE_NAME_BUFFER];
        int32_t error = 0;
        message_obj_ = acquireMessages(name, buffer, nullptr, &error);
        if (message_obj_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "messages");
    } catch (...) {
        deleteCatalogLocaleMap(cat_map_, a);
        throw;
    }
}

Messages::~Messages() {
    releaseMessages(message_obj_);
    deleteCatalogLocaleMap(cat_map_, *p_ma_);
}

messages_base::catalog Messages::do_open(const basic_string<char>& name, const locale& loc) {
    if (message_obj_ == nullptr) return -1;
    nl_catd descriptor = UbxLocale_catopen(message_obj_, name.c_str());
    if (descriptor == noCatalog) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    // Without an identifier the caller could never close the catalog.
    auto giveUp = [&] {
        if (cat_map_ != nullptr) cat_map_->erase(descriptor);
        UbxLocale_catclose(message_obj_, descriptor);
    };
    messages_base::catalog id = -1;
    try {
        // The locale goes in first; if the identifier then cannot be had, giveUp takes the locale
        // out again and closes the catalog.
        if (cat_map_ != nullptr) cat_map_->insert(descriptor, loc);
        id = nl_cat_.insert(descriptor);
    } catch (...) {
        giveUp();
        throw;
    }
    // At the counter's limit insert returns -1 without throwing, so this path needs the same
    // cleanup as the exception.
    if (id < 0) giveUp();
    return id;
}

void Messages::do_get(basic_string<char>& result, messages_base::catalog c, int set, int msgid,
                      const basic_string<char>& dfault) const {
    if (message_obj_ == nullptr || c < 0) {
        result.assign(dfault);
        return;
    }
    nl_catd descriptor;
    {
        // The lock covers the lookup in the map, not the read of the text.
        std::lock_guard<std::mutex> guard(lock_);
        descriptor = nl_cat_.find(c);
    }
    const char* text = UbxLocale_catgets(message_obj_, descriptor, set, msgid, dfault.c_str());
    result.assign(text != nullptr ? text : "");
}

void Messages::do_get(basic_string<wchar_t>& result, messages_base::catalog c, int set, int msgid,
                      const basic_string<wchar_t>& dfault) const {
    if (c < 0) {
        result.assign(dfault);
        return;
    }
    nl_catd descriptor;
    {
        std::lock_guard<std::mutex> guard(lock_);
        descriptor = nl_cat_.find(c);
        // The catalog's locale must hold a wide classification facet.
        if (cat_map_ != nullptr) use_facet<ctype<wchar_t>>(cat_map_->lookup(descriptor));
    }
    // The wide default cannot be passed to the narrow catgets, so an empty string stands in for it
    // and is sorted out below.
    const char* text = UbxLocale_catgets(message_obj_, descriptor, set, msgid, "");
    if (text == nullptr) {
        result.assign(dfault);
        return;
    }
    // A missing message now yields "*", an empty one yields "" again. A message that really is "*"
    // never gets here, because the first read already returned it as non-empty text.
    if (*text == '\0') {
        // Missing or empty: a second read with another default tells which.
        const char* again = UbxLocale_catgets(message_obj_, descriptor, set, msgid, "*");
        if (again == nullptr || (again[0] == '*' && again[1] == '\0'))
            result.assign(dfault);
        else
            result.assign(L"");
        return;
    }
    // Each byte becomes one wide character, without multibyte decoding: the UTF-8 bytes C3 BC give
    // two characters, 0xC3 and 0xBC. The cast to unsigned char keeps bytes above 0x7F from turning
    // negative.
    basic_string<wchar_t> wide(*p_ma_);
    for (; *text != '\0'; ++text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    result.assign(wide);
}

void Messages::do_close(messages_base::catalog c) {
    // Held over the close and both erasures, because the C library may hand out the same
    // descriptor again, and do_open must not record it while old entries remain.
    std::lock_guard<std::mutex> guard(lock_);
    if (c >= 0) {
        // Throws for an unknown identifier before anything is closed or erased.
        nl_catd descriptor = nl_cat_.find(c);
        if (message_obj_ != nullptr) UbxLocale_catclose(message_obj_, descriptor);
        if (cat_map_ != nullptr) cat_map_->erase(descriptor);
    }
    nl_cat_.erase(c);
}

} // namespace impl

template <class Ch>
messages_byname<Ch>::messages_byname(UbxLocale_messages* category, allocator& a)
    : messages<Ch>(0, a), impl_(nullptr) {
    void* mem = a.allocate(sizeof(impl::Messages));
    try {
        // A character size other than 1 selects the wide behaviour. If the constructor throws, the
        // raw memory must be returned here, since this facet's destructor will not run.
        impl_ = new (mem) impl::Messages(sizeof(Ch) != 1, category, a);
    } catch (...) {
        a.deallocate(mem);
        throw;
    }
}

template <class Ch>
messages_byname<Ch>::messages_byname(const char* name, size_t refs, allocator& a)
    : messages<Ch>(refs, a), impl_(nullptr) {
    void* mem = a.allocate(sizeof(impl::Messages));
    try {
        impl_ = new (mem) impl::Messages(sizeof(Ch) != 1, name, a);
    } catch (...) {
        a.deallocate(mem);
        throw;
    }
}

template <class Ch>
messages_byname<Ch>::~messages_byname() {
    // The object was built by placement new, so it is destroyed explicitly and its memory returned
    // to the allocator the base class kept.
    impl_->~Messages();
    this->p_ma_->deallocate(impl_);
}

template <class Ch>
typename messages_byname<Ch>::catalog messages_byname<Ch>::do_open(const basic_string<char>& name,
                                                                   const locale& loc) const {
    return impl_->do_open(name, loc);
}

template <class Ch>
void messages_byname<Ch>::do_get(string_type& result, catalog c, int set, int msgid,
                                 const string_type& dfault) const {
    impl_->do_get(result, c, set, msgid, dfault);
}

template <class Ch>
void messages_byname<Ch>::do_close(catalog c) const {
    impl_->do_close(c);
}

// The member templates are defined in this source file, so other files can link only against the
// widths instantiated here.
template class messages_byname<char>;
template class messages_byname<wchar_t>;

} // namespace ubxc
