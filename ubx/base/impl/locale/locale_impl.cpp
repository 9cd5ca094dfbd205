// The locale handle, the implementation's facet table, identifier
// assignment, equality, the global locale and the locale error raisers; also
// the classic and global handles, built at load time.
//
// Predefined facet identifiers: 1 collate, 2 ctype, 3 codecvt, 4 moneypunct
// (international), 5 moneypunct (local), 6 numpunct, 7 messages, 8
// money_get, 9 money_put, 10 num_get, 11 num_put, 12 time_get, 13 time_put
// for char; the same plus 13 for wchar_t. Slot 27 stays unused; run-time
// identifiers start at 28.
#include <atomic>
#include <clocale>
#include <unistd.h>

#include "ubx/base/error_code.hpp"
#include "ubx/base/ios_base.hpp"
#include "ubx/base/locale/classic_facets.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/locale.hpp"

namespace ubxc {

locale::facet::~facet() {}

// Returns the id's number and draws one on the first call. Zero means "not assigned yet", so
// predefined ids and ids already numbered leave at the first line without touching the counter.
size_t locale::id::getIndex() {
    if (index_ != 0) return index_;
    static std::atomic<size_t> counter(s_max_);
    size_t v = counter.load(std::memory_order_relaxed);
    // A failed exchange reloads v with the current count, so the loop needs no body. On success v
    // is the old count and v + 1 belongs to this caller alone: the first draw moves 27 to 28 and
    // yields 28.
    while (!counter.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) {
    }
    index_ = v + 1;
    return index_;
}

// Takes the implementation that is global at this moment. A later call of global() changes the
// global handle but not the handles already built from it.
locale::locale() : impl_(impl::getGlobalLocale()->impl_) {}

const locale& locale::classic() { return *impl::getClassicLocale(); }

// Swaps the implementation inside the one global handle and returns a handle to the former one.
// The copy must be taken before impl_ is overwritten, or the caller could not restore the old
// locale.
locale locale::global(const locale& loc) {
    locale* g = impl::getGlobalLocale();
    locale previous(*g);
    if (g->impl_ == loc.impl_) return previous;
    g->impl_ = loc.impl_;
    const basic_string<char>& n = loc.impl_->name;
    // The name "*" marks a nameless locale, which setlocale could not look up, so the C library
    // then keeps its current locale.
    if (!(n.size() == 1 && n[0] == '*')) setlocale(LC_ALL, n.c_str());
    return previous;
}

const basic_string<char>& locale::name() const { return impl_->name; }

void locale::get_name(basic_string<char>& out) const {
    // The caller may pass the implementation's own name string; there is nothing to copy then.
    if (&out == &impl_->name) return;
    out.assign(impl_->name);
}

// The same implementation is equal at once; otherwise the names decide. Two different
// implementations both named "*" are unequal, because that name says nothing about their facets.
bool locale::operator==(const locale& other) const {
    if (impl_ == other.impl_) return true;
    const basic_string<char>& a = impl_->name;
    const basic_string<char>& b = other.impl_->name;
    if (a.size() != b.size()) return false;
    if (a.size() == 1 && a[0] == '*') return false;
    return char_traits<char>::compare(a.data(), b.data(), a.size()) == 0;
}

// Yields null both for a number past the end of the table and for an empty slot. An unassigned id
// has number 0 and so reads slot 0, which insert never fills.
locale::facet* locale::getFacet_(const id& i) const {
    const vector<facet*>& v = impl_->facets_vec_;
    return i.index_ < v.size() ? v[i.index_] : nullptr;
}

locale::facet* locale::useFacet_(const id& i) const {
    facet* f = getFacet_(i);
    if (f == nullptr) impl::Locale::throwBadCast(__FILE__, __LINE__);
    return f;
}

// The number must be assigned before the insertion, since Locale::insert refuses number 0. A null
// facet returns first and so uses up no number.
void locale::insertFaset_(facet* f, id& i) {
    if (f == nullptr) return;
    i.getIndex();
    impl_->insert(f, i);
}

// The copy comes from locale_allocator(), so whoever disposes of it must run its destructor and
// give the memory back to that same allocator.
impl::Locale* locale::copyNameLessLocale_(impl::Locale* p) {
    return impl::copy_nameless_Locale(p, impl::Locale::locale_allocator());
}

namespace {

// The description travels as an argument of the error and not as its fixed text. The last call
// keeps the [[noreturn]] promise should do_throw come back.
[[noreturn]] void throwLocaleError(const char* file, int line, const basic_string<char>& descr) {
    runtime_error e(file, line, ubx__ERR_UBX_LOCALE_ERROR());
    e.define_argument("DESRC", descr.c_str(), true);
    e.register_on_thread();
    e.do_throw();
    impl::throw_check_base::throw_returned();
}

const char* nameOrSystem(const char* name) { return (name == nullptr || *name == '\0') ? "system" : name; }

} // namespace

void locale::throwOnNullName(const char* file, int line) {
    runtime_error e(file, line, ubx__ERR_UBX_NULL_POINTER().error_no(), "Invalid null locale name");
    e.register_on_thread();
    e.do_throw();
    impl::throw_check_base::throw_returned();
}

// The code picks the error: 4 raises bad_alloc, 3 reports a whole locale without platform support,
// 1 a single facet category without it, and any other value a facet that could not be made from
// the name.
void locale::throwOnCreationFailure(const char* file, int line, int code, const char* name,
                                    const char* facet_name) {
    allocator& a = impl::Locale::locale_allocator();
    basic_string<char> text(a);
    const char* n = nameOrSystem(name);
    switch (code) {
    case 4: {
        bad_alloc e(file, line, false);
        e.register_on_thread();
        e.do_throw();
        impl::throw_check_base::throw_returned();
    }
    case 3:
        text.append("No platform localization support, unable to create ").append(n).append(" locale");
        break;
    case 1:
        text.append("No platform localization support for ")
            .append(facet_name ? facet_name : "")
            .append(" facet category, unable to create facet for ")
            .append(n)
            .append(" locale");
        break;
    default:
        // Quotes name itself and not n, so a null or empty name appears as '' here and not as
        // "system".
        text.append("Unable to create facet ")
            .append(facet_name ? facet_name : "")
            .append(" from name '")
            .append(name ? name : "")
            .append("'");
        break;
    }
    throwLocaleError(file, line, text);
}

void locale::throwOnCombineError(const char* file, int line, const locale& loc) {
    basic_string<char> text(impl::Locale::locale_allocator());
    text.append("Unable to find facet in ").append(nameOrSystem(loc.impl_->name.c_str())).append(" locale");
    throwLocaleError(file, line, text);
}

namespace impl {

// Only reserves room: the table's size stays 0, so lookups give null until something is inserted.
// A null name leaves the name empty.
Locale::Locale(const char* name_, allocator& a) : facets_vec_(a), name(a) {
    facets_vec_.reserve(locale::id::s_max_);
    if (name_ != nullptr) name.assign(name_);
}

// Creates n empty slots at once, so numbers 0 to n - 1 are in range but yield null until filled.
Locale::Locale(size_t n, const char* name_, allocator& a) : facets_vec_(a), name(a) {
    facets_vec_.reserve(n);
    facets_vec_.resize(n, nullptr);
    if (name_ != nullptr) name.assign(name_);
}

// Copies the facet pointers, not the facets, so both tables refer to the same objects.
Locale::Locale(const Locale& other, allocator& a) : facets_vec_(other.facets_vec_, a), name(other.name, a) {}

// Frees the table and the name but no facet, as the table holds plain pointers. Whoever made the
// facets must destroy them, and not before the last table that uses them is done.
Locale::~Locale() {}

// Puts f in the slot of its number, replacing what was there, and returns f. A null facet or an
// unassigned id changes nothing and returns null.
locale::facet* Locale::insert(locale::facet* f, const locale::id& i) {
    if (f == nullptr || i.index_ == 0) return nullptr;
    const size_t len = facets_vec_.size();
    if (i.index_ >= len) {
        const size_t added = i.index_ + 1 - len;
        // Reserves at least double the length, so repeated inserts seldom reallocate. With 28
        // slots and number 28, added is 1 and room for 56 is reserved; with an empty table and
        // number 40, added is 41 and room for 41 is reserved.
        if (facets_vec_.capacity() < len + added) facets_vec_.reserve(len + (len > added ? len : added));
        facets_vec_.resize(i.index_ + 1, nullptr);
    }
    if (facets_vec_[i.index_] != f) facets_vec_[i.index_] = f;
    return f;
}

// Takes over one facet from another implementation. If its slot there is empty, the other insert
// ignores the null and the facet already held here stays.
void Locale::insert(Locale* from, const locale::id& i) {
    if (from == nullptr || i.index_ == 0 || i.index_ >= from->facets_vec_.size()) return;
    insert(from->facets_vec_[i.index_], i);
}

// Replaces the whole table with the given range. If room is lacking, the new block is reserved
// before the old one is given up, so a failed allocation leaves the table as it was. The range
// must not lie in this table, which is cleared before the copying.
void Locale::assign_facets(locale::facet** first, locale::facet** last) {
    const size_t n = static_cast<size_t>(last - first);
    if (facets_vec_.capacity() < n) {
        vector<locale::facet*> fresh(facets_vec_.get_allocator());
        fresh.reserve(n);
        facets_vec_.swap(fresh);
    }
    facets_vec_.clear();
    for (; first != last; ++first) facets_vec_.push_back(*first);
}

void Locale::throwBadCast(const char* file, int line) {
    runtime_error e(file, line, ubx__ERR_UBX_LOCALE_ERROR().error_no(), "Bad cast");
    e.register_on_thread();
    e.do_throw();
    impl::throw_check_base::throw_returned();
}

void SpinLockScope::yield_task() { sleep(0); }

Locale* copy_nameless_Locale(Locale* p, allocator& a) {
    if (p == nullptr) throwNullPointer(__FILE__, __LINE__);
    void* mem = a.allocate(sizeof(Locale));
    try {
        Locale* copy = new (mem) Locale(*p, a);
        try {
            // Renames the copy so that it no longer compares equal to its source by name. If this
            // throws, the inner handler destroys the copy and the outer one then frees its memory.
            copy->name.assign("*");
        } catch (...) {
            copy->~Locale();
            throw;
        }
        return copy;
    } catch (...) {
        a.deallocate(mem);
        throw;
    }
}

} // namespace impl

namespace {

// Builds the classic implementation with its 26 facets on the first call.
impl::Locale* ubxGetCLocalePtr() {
    static impl::Locale* p_locale = nullptr;
    if (p_locale != nullptr) return p_locale;
    allocator& a = impl::Locale::locale_allocator();
    // 28 slots, indexed directly by facet number. Slots 0 and 27 stay null.
    locale::facet* slots[locale::id::s_max_ + 1] = {};
    // Runs outside the try block, so a failure in here has to be cleaned up by createClassicFacets
    // itself.
    impl::createClassicFacets(a, slots);
    void* mem = nullptr;
    try {
        mem = a.allocate(sizeof(impl::Locale));
        impl::Locale* p = new (mem) impl::Locale(locale::id::s_max_ + 1, "C", a);
        // From here the inner handler frees the memory through p; clearing mem keeps the outer
        // handler from freeing it a second time.
        mem = nullptr;
        try {
            p->assign_facets(slots, slots + locale::id::s_max_ + 1);
        } catch (...) {
            p->~Locale();
            a.deallocate(p);
            throw;
        }
        // Set only once everything has succeeded, so after a failure the next call starts afresh.
        p_locale = p;
    } catch (...) {
        if (mem != nullptr) a.deallocate(mem);
        // Needed on each failure path, because destroying the Locale does not destroy the facets.
        impl::destroyClassicFacets(a, slots);
        throw;
    }
    return p_locale;
}

} // namespace

namespace impl {

locale* getClassicLocale() {
    // Being local to the function, the handle is built on the first call, so the initialisers of
    // other sources can use it before the load-time variables below are reached.
    static locale UbxCLASSIC_LOCALE(ubxGetCLocalePtr());
    return &UbxCLASSIC_LOCALE;
}

locale* getGlobalLocale() {
    // A second handle over the same implementation. locale::global replaces impl_ in this one
    // only, so the classic handle is unaffected.
    static locale UbxGLOBAL_LOCALE(ubxGetCLocalePtr());
    return &UbxGLOBAL_LOCALE;
}

} // namespace impl

namespace {
// Load-time initialisation: the classic locale and the global handle exist
// before ordinary code runs (and earlier on demand through the accessors).
[[maybe_unused]] locale* ubxClassicLocaleInitialitzer = impl::getClassicLocale();
[[maybe_unused]] locale* ubxGlobalLocaleInitialitzer = impl::getGlobalLocale();
// The standard-stream initialiser; it has nothing to do.
ios_base::Init ubxIosInit;
} // namespace

} // namespace ubxc
