// The locale handle, the facet base and identifier, the locale
// implementation behind the handle, and facet lookup.
//
// A locale is a table of facets indexed by facet identifier, plus a name. A
// handle is a plain, non-owning pointer to an implementation; an
// implementation is never changed once its constructor returned and is never
// freed; a facet belongs to nobody and lives until the process ends. Nothing
// here is reference-counted, so copying a handle and looking up a facet cost
// one pointer move and one indexed load.
#pragma once

#include <cstddef>

#include "ubx/base/utility.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

struct UbxLocale_name_hint;

namespace ubxc {

class allocator;

namespace impl {
class Locale;
} // namespace impl

// A handle on a locale implementation. Copies designate the same
// implementation; destroying a handle does nothing. Handles may be copied and
// read from any number of threads; global() must not run concurrently with
// other locale use.
class locale {
public:
    // Base of every facet. It has no reference count: a facet inserted into a
    // locale lives until the process ends, and the same facet may sit in the
    // slots of many implementations.
    class facet : public non_copyable {
    public:
        virtual ~facet();

    protected:
        facet() = default;
    };

    // Slot index of a facet type. 0 means not assigned yet; 1 to 26 are the
    // predefined facets (see the table in locale_impl.cpp); run-time indexes
    // are handed out from 28 on and never reused.
    class id {
    public:
        constexpr id() : index_(0) {}
        explicit constexpr id(size_t index) : index_(index) {}
        id(const id&) = delete;
        id& operator=(const id&) = delete;

        // The index, assigning a run-time one first when there is none. One
        // id object must not be assigned from two threads at once.
        size_t getIndex();

        static constexpr size_t s_max_ = 27;
        size_t index_;
    };

    using category = int;
    static constexpr int none = 0;
    static constexpr int collate = 0x10;
    static constexpr int ctype = 0x20;
    static constexpr int monetary = 0x40;
    static constexpr int numeric = 0x100;
    static constexpr int time = 0x200;
    static constexpr int messages = 0x400;
    static constexpr int all = 0x770;

    // The current global locale (the classic one unless global() changed it).
    locale();
    locale(const locale& other) : impl_(other.impl_) {}
    explicit locale(impl::Locale* p) : impl_(p) {}
    // A new locale with every category of the named C-library locale (a
    // simple name, a composite name, or empty for the environment's
    // default); "C" designates the classic locale itself. A null name raises
    // the null-name error, an unknown one the creation failure.
    explicit locale(const char* name);
    // base with the categories selected in cats taken by name; null or "*"
    // raise the null-name error.
    locale(const locale& base, const char* name, int cats);
    // first with the categories selected in cats taken from second.
    locale(const locale& first, const locale& second, int cats);
    ~locale() {}
    locale& operator=(const locale& other) {
        if (impl_ != other.impl_) impl_ = other.impl_;
        return *this;
    }

    static const locale& classic();
    // Installs loc as the global locale and returns the previous one. Unless
    // loc is nameless ("*"), the C library's locale follows it.
    static locale global(const locale& loc);

    const basic_string<char>& name() const;
    void get_name(basic_string<char>& out) const;

    bool operator==(const locale& other) const;
    bool operator!=(const locale& other) const { return !(*this == other); }

    // The facet in the identifier's slot, or null.
    facet* getFacet_(const id& i) const;
    // The same; a missing facet raises the "Bad cast" locale error.
    facet* useFacet_(const id& i) const;
    // Inserts a facet of the program's own into this handle's implementation
    // (only while that implementation is being built); assigns i first.
    void insertFaset_(facet* f, id& i);
    static impl::Locale* copyNameLessLocale_(impl::Locale* p);

    [[noreturn]] static void throwOnNullName(const char* file, int line);
    [[noreturn]] static void throwOnCreationFailure(const char* file, int line, int code, const char* name,
                                                    const char* facet_name);
    [[noreturn]] static void throwOnCombineError(const char* file, int line, const locale& loc);

    impl::Locale* impl_;
};

namespace impl {

// The facet table and name behind locale handles. Built once, then never
// changed and never freed; it never destroys the facets it points to.
class Locale : public non_copyable {
public:
    // An empty facet table with room for 27 slots; a null name is empty.
    Locale(const char* name, allocator& a);
    // A table of n null slots.
    Locale(size_t n, const char* name, allocator& a);
    // The same facet pointers in the same slots, and a copy of the name.
    Locale(const Locale& other, allocator& a);
    ~Locale();

    // Puts f into slot i.index_, lengthening the table when needed; returns
    // f, or null when f is null or i is unassigned.
    locale::facet* insert(locale::facet* f, const locale::id& i);
    // Takes from's facet for i, when i is assigned and from has one.
    void insert(Locale* from, const locale::id& i);
    // Replaces the table's content with [first, last).
    void assign_facets(locale::facet** first, locale::facet** last);

    // Fill this implementation's slots of one category from the C-library
    // locale name (null or empty: the environment's default; "C": the
    // classic facets). name may be replaced by the resolved name, which may
    // then lie in buffer (256 characters); the hint is passed from one
    // category to the next. Only while the implementation is being built.
    UbxLocale_name_hint* insert_ctype_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint);
    UbxLocale_name_hint* insert_numeric_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint);
    UbxLocale_name_hint* insert_time_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint);
    UbxLocale_name_hint* insert_collate_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint);
    UbxLocale_name_hint* insert_monetary_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint);
    UbxLocale_name_hint* insert_messages_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint);

    // The allocator of every implementation and facet the locale system makes.
    static allocator& locale_allocator();
    [[noreturn]] static void throwBadCast(const char* file, int line);

    vector<locale::facet*> facets_vec_;
    basic_string<char> name;
};

// The classic and the global handle, built on first use.
locale* getClassicLocale();
locale* getGlobalLocale();

// A new nameless ("*") copy of p on a; a null p raises the null-pointer error.
Locale* copy_nameless_Locale(Locale* p, allocator& a);

// The spin-lock scopes of the locale catalog give up the processor through
// yield_task (a zero-second sleep) while they wait for their lock word.
class SpinLockScope {
public:
    static void yield_task();
};

} // namespace impl

// Acquire and release hooks of facet use; facets are owned by nobody.
inline locale::facet* getUbxFacet(locale::facet* f) { return f; }
inline void releaseUbxFacet(locale::facet*&, allocator&) {}

// The facet F of loc; raises the "Bad cast" locale error when loc lacks it.
template <class F>
const F& use_facet(const locale& loc) {
    return static_cast<const F&>(*loc.useFacet_(F::id));
}

template <class F>
bool has_facet(const locale& loc) {
    return loc.getFacet_(F::id) != nullptr;
}

} // namespace ubxc
