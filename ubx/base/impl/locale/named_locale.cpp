// Locales built by name and by combination: the three constructors, the
// per-category insertion of named facets, and the naming of the result
// (a single name, or a composite "LC_CTYPE=...;LC_TIME=...;..." name).
#include <string.h>

#include <new>

#include "ubx/base/impl/locale/locale_catalog.hpp"
#include "ubx/base/locale/collate.hpp"
#include "ubx/base/locale/facets_byname.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/locale.hpp"

namespace ubxc {

namespace {

// Owns an implementation under construction until the handle takes it. A
// construction that fails destroys the implementation and the facets it
// made for it: a slot whose facet is neither the source's nor the classic
// locale's holds a facet that nothing else can reach.
class ImplLocaleCreator {
public:
    // source: the implementation the new one copies, or null for one made
    // by name; madeHere: whether this construction makes facets at all.
    ImplLocaleCreator(allocator& a, impl::Locale* p, const impl::Locale* source, bool madeHere)
        : a_(a), p_(p), source_(source), madeHere_(madeHere) {}
    // Has work to do on the failure path alone, since release clears p_. The facets go first
    // because the search for them reads the slot table inside p_; the block is returned by hand
    // because placement new filled it.
    ~ImplLocaleCreator() {
        if (p_ == nullptr) return;
        // False for the constructor that combines two locales. There a slot may hold a facet of
        // the second locale, which is neither the source's nor the classic one's, and the search
        // would destroy a facet that locale still uses.
        if (madeHere_) destroyFacetsMadeHere();
        p_->~Locale();
        a_.deallocate(p_);
    }
    ImplLocaleCreator(const ImplLocaleCreator&) = delete;
    ImplLocaleCreator& operator=(const ImplLocaleCreator&) = delete;

    impl::Locale* get() const { return p_; }
    // Has to be the last step of a constructor: nothing would clean up the implementation if an
    // exception followed.
    impl::Locale* release() {
        impl::Locale* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    // Tables may differ in length, so an index past the end reads as an empty slot, as does any
    // index of a null locale.
    static locale::facet* slotOf(const impl::Locale* l, size_t i) {
        return (l != nullptr && i < l->facets_vec_.size()) ? l->facets_vec_[i] : nullptr;
    }

    void destroyFacetsMadeHere() {
        const impl::Locale* classic = impl::getClassicLocale()->impl_;
        for (size_t i = 0; i < p_->facets_vec_.size(); ++i) {
            locale::facet* f = p_->facets_vec_[i];
            // Shared facets stay alive. For a locale made by name source_ is null, so the
            // comparison with the classic table alone decides.
            if (f == nullptr || f == slotOf(source_, i) || f == slotOf(classic, i)) continue;
            // Cleared before the facet dies, so that ~Locale, which runs next, finds no pointer to
            // a destroyed facet.
            p_->facets_vec_[i] = nullptr;
            f->~facet();
            impl::Locale::locale_allocator().deallocate(f);
        }
    }

    allocator& a_;
    impl::Locale* p_;
    const impl::Locale* source_;
    bool madeHere_;
};

// Returns the memory itself if the copy constructor throws, because no ImplLocaleCreator owns it
// yet; callers wrap the result in one at once.
impl::Locale* newImplCopy(const impl::Locale& from) {
    allocator& a = impl::Locale::locale_allocator();
    void* mem = a.allocate(sizeof(impl::Locale));
    try {
        return new (mem) impl::Locale(from, a);
    } catch (...) {
        a.deallocate(mem);
        throw;
    }
}

// Releases acquired category data to the catalog unless a facet took it.
template <class T>
class UbxLocExpGuard {
public:
    UbxLocExpGuard(T* ptr, void (*releaser)(T*)) : ptr_(ptr), releaser_(releaser) {}
    ~UbxLocExpGuard() {
        if (ptr_ != nullptr) releaser_(ptr_);
    }
    UbxLocExpGuard(const UbxLocExpGuard&) = delete;
    UbxLocExpGuard& operator=(const UbxLocExpGuard&) = delete;

    // Null when the acquisition failed or when makeFrom has handed the data to a facet; in both
    // cases there is nothing left to release.
    T* ptr_;
    void (*releaser_)(T*);
};

// A facet made from the locale allocator, destroyed and returned unless it
// was inserted.
class FacetHolder {
public:
    FacetHolder() = default;
    ~FacetHolder() { reset(); }
    FacetHolder(const FacetHolder&) = delete;
    FacetHolder& operator=(const FacetHolder&) = delete;

    template <class F, class... Args>
    void make(Args&&... args) {
        reset();
        allocator& a = impl::Locale::locale_allocator();
        void* mem = a.allocate(sizeof(F));
        try {
            // f_ is set once the constructor of F has finished, so if that throws the holder stays
            // empty and the block is returned below.
            f_ = new (mem) F(static_cast<Args&&>(args)...);
        } catch (...) {
            a.deallocate(mem);
            throw;
        }
    }
    bool made() const { return f_ != nullptr; }
    void insertInto(impl::Locale& l, const locale::id& i) {
        // The pointer is cleared after insert returns, so a throwing insert leaves the facet with
        // the holder, which destroys it.
        l.insert(f_, i);
        f_ = nullptr;
    }
    void reset() {
        if (f_ == nullptr) return;
        // The concrete facet is destroyed through its locale::facet base, and the same pointer
        // goes to deallocate, so that base has to lie at the start of the block that make
        // obtained.
        f_->~facet();
        impl::Locale::locale_allocator().deallocate(f_);
        f_ = nullptr;
    }

private:
    locale::facet* f_ = nullptr;
};

// Takes over the guarded data into a new facet of type F.
template <class F, class T, class... Args>
void makeFrom(FacetHolder& h, UbxLocExpGuard<T>& g, Args&&... args) {
    // If the facet's constructor throws, g still holds the data and releases it. Afterwards the
    // guard must be emptied, or it would release data the facet is using.
    h.make<F>(g.ptr_, static_cast<Args&&>(args)...);
    g.ptr_ = nullptr;
}

impl::Locale* classicImpl() { return impl::getClassicLocale()->impl_; }

bool isClassicName(const char* name) { return name == nullptr || *name == '\0' || strcmp(name, "C") == 0; }

// Sets name to the category's default when it is null or empty; true when
// the category then takes the classic facets.
bool resolveDefault(const char*& name, char* buffer, const char* (*dflt)(char*)) {
    // name refers to the caller's entry, so the default replaces it there and the constructors can
    // name the locale after what was really used. An empty name with the default de_DE leaves
    // de_DE in the entry and gives false; the default C gives true.
    if (name == nullptr || *name == '\0') name = dflt(buffer);
    return isClassicName(name);
}

void copyClassic(impl::Locale& l, std::initializer_list<const locale::id*> ids) {
    // Shares the classic locale's own facets and makes none, which is how the failure path
    // recognises them as not its own to destroy.
    for (const locale::id* i : ids) l.insert(classicImpl(), *i);
}

// For acquisitions that ran out of memory. The collate, time, monetary and messages routines raise
// no other acquisition error; they leave the slots concerned as they were.
[[noreturn]] void raiseOutOfMemory() { locale::throwOnCreationFailure(__FILE__, __LINE__, 4, nullptr, nullptr); }

// The identifiers of a category's facets, by fixed index.
struct FixedIds {
    // Position and index have to match: ids[k] is built with index k, so that a slot can be named
    // by its number.
    locale::id ids[27] = {locale::id(0),  locale::id(1),  locale::id(2),  locale::id(3),  locale::id(4),
                          locale::id(5),  locale::id(6),  locale::id(7),  locale::id(8),  locale::id(9),
                          locale::id(10), locale::id(11), locale::id(12), locale::id(13), locale::id(14),
                          locale::id(15), locale::id(16), locale::id(17), locale::id(18), locale::id(19),
                          locale::id(20), locale::id(21), locale::id(22), locale::id(23), locale::id(24),
                          locale::id(25), locale::id(26)};
};

const locale::id& fixedId(size_t index) {
    // Built at the first call, so a locale constructed during static initialization finds it
    // ready. The index has to be at most 26.
    static const FixedIds table;
    return table.ids[index];
}

struct CategoryFacets {
    int mask;
    // Needed because unused places in indexes hold 0, which is itself an index in the table above.
    size_t count;
    size_t indexes[8];
};

// The slots that the combining constructor takes from its second locale. A wide facet stands 13
// above its narrow one, as 17 does above 4. The insertion routines spell out the same numbers, so
// a change has to be made in both places.
constexpr CategoryFacets categoryFacets[] = {
    {locale::collate, 2, {1, 14}},
    {locale::ctype, 4, {2, 3, 15, 16}},
    {locale::monetary, 8, {4, 5, 8, 9, 17, 18, 21, 22}},
    {locale::numeric, 6, {6, 10, 11, 19, 23, 24}},
    {locale::time, 4, {12, 13, 25, 26}},
    {locale::messages, 2, {7, 20}},
};

// The six category names in the order the insertion routines run.
enum Category { Ctype, Numeric, Time, Collate, Monetary, Messages, CategoryCount };

// Indexed by Category, so the order has to follow the enumeration.
constexpr int categoryMask[CategoryCount] = {locale::ctype,   locale::numeric,  locale::time,
                                             locale::collate, locale::monetary, locale::messages};

// Runs the insertion routine of one category.
UbxLocale_name_hint* insertCategory(impl::Locale& l, int category, const char*& name, char* buffer,
                                    UbxLocale_name_hint* hint) {
    switch (category) {
    case Ctype:
        return l.insert_ctype_facets(name, buffer, hint);
    case Numeric:
        return l.insert_numeric_facets(name, buffer, hint);
    case Time:
        return l.insert_time_facets(name, buffer, hint);
    case Collate:
        return l.insert_collate_facets(name, buffer, hint);
    case Monetary:
        return l.insert_monetary_facets(name, buffer, hint);
    default:
        return l.insert_messages_facets(name, buffer, hint);
    }
}

// The parts of a composite name, in their order, with the extraction that
// reads each part back.
struct CompositePart {
    const char* key;
    // Ties the part to its entry in names and categoryMask, because the parts stand in another
    // order than the enumeration: time comes before numeric here and after it there.
    Category category;
    const char* (*extract)(const char*, char*, UbxLocale_name_hint*);
};

// This order fixes the text of a composite name. Names are compared as plain text, so two
// composites match only if their parts stand in the same order.
constexpr CompositePart compositeParts[] = {
    {"LC_CTYPE=", Ctype, UbxLocale_extract_ctype_name},
    {"LC_TIME=", Time, UbxLocale_extract_time_name},
    {"LC_NUMERIC=", Numeric, UbxLocale_extract_numeric_name},
    {"LC_COLLATE=", Collate, UbxLocale_extract_collate_name},
    {"LC_MONETARY=", Monetary, UbxLocale_extract_monetary_name},
    {"LC_MESSAGES=", Messages, UbxLocale_extract_messages_name},
};

bool hasCategory(int cats) { return (cats & locale::all) != 0; }
bool hasAllCategories(int cats) { return (cats & locale::all) == locale::all; }
bool sameName(const char* a, const char* b) { return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

// The composite name: each category's part from its own name when selected,
// else from other.
void ubxLocaleCombineNamesAux(basic_string<char>& out, const char* const names[CategoryCount], const char* other,
                              int cats) {
    // Built apart and assigned at the end, so out keeps its content if an append throws.
    basic_string<char> text(out.get_allocator());
    for (const CompositePart& part : compositeParts) {
        // With ctype alone selected, the LC_CTYPE part is read from the new name and the other
        // five from other.
        const char* source = (cats & categoryMask[part.category]) != 0 ? names[part.category] : other;
        char buffer[UBX_LOCALE_NAME_BUFFER];
        // The result may point into buffer, so it has to be appended within this round. The source
        // may itself be a composite, from which the extraction takes the one part wanted.
        const char* value = part.extract(source != nullptr ? source : "", buffer, nullptr);
        if (!text.empty()) text.append(";");
        text.append(part.key).append(value != nullptr ? value : "");
    }
    out.assign(text);
}

// The name of base with categories replaced by the six names.
void ubxLocaleCombineNames(basic_string<char>& out, const char* base, const char* const names[CategoryCount],
                           int cats) {
    // The loop looks at six names whatever cats selects; an entry that was not selected still
    // holds the name the caller asked for.
    bool allBase = true;
    bool allEqual = true;
    for (int c = 0; c < CategoryCount; ++c) {
        allBase = allBase && sameName(names[c], base);
        allEqual = allEqual && sameName(names[c], names[0]);
    }
    // For base de_DE and the name en_US, selecting all categories gives en_US and selecting ctype
    // alone gives a composite. Asking for de_DE again keeps the plain base name instead of
    // spelling out six equal parts.
    if (!hasCategory(cats) || allBase) {
        out.assign(base);
    } else if (hasAllCategories(cats) && allEqual) {
        out.assign(names[0] != nullptr ? names[0] : "");
    } else {
        ubxLocaleCombineNamesAux(out, names, base, cats);
    }
}

// The name of first with categories taken from second.
void ubxLocaleCombineNames(basic_string<char>& out, const char* first, const char* second, int cats) {
    if (!hasCategory(cats) || sameName(first, second)) {
        out.assign(first);
    } else if (hasAllCategories(cats)) {
        out.assign(second);
    } else {
        // second can fill all six places, because the mask decides which of them are read.
        const char* names[CategoryCount] = {second, second, second, second, second, second};
        ubxLocaleCombineNamesAux(out, names, first, cats);
    }
}

// The star is the name the combining constructor gives its result when either source has none.
bool isNameless(const basic_string<char>& n) { return n.size() == 1 && n[0] == '*'; }

// Each category's name, and the buffer its insertion may point that name
// into: the names stay valid as long as this lives.
struct CategoryNames {
    // An entry may point into buffers of the same object, so a copy of this struct would still
    // refer to the original's buffers.
    const char* names[CategoryCount];
    char buffers[CategoryCount][UBX_LOCALE_NAME_BUFFER];
    explicit CategoryNames(const char* name) {
        // Stores the caller's pointer and not a copy of the text, so that string has to live as
        // long as this object.
        for (const char*& n : names) n = name;
    }
};

// Runs the insertion routines of the selected categories in their order,
// each with its own name pointer and buffer, passing the hint along.
void insertByName(impl::Locale& l, CategoryNames& category, int cats) {
    // The first routine that acquires data without a hint derives one from it, and the later
    // routines pass it to their own acquisitions. The order of the loop therefore decides which
    // category supplies it.
    UbxLocale_name_hint* hint = nullptr;
    for (int c = 0; c < CategoryCount; ++c)
        if ((cats & categoryMask[c]) != 0)
            hint = insertCategory(l, c, category.names[c], category.buffers[c], hint);
}

} // namespace

locale::locale(const char* name) : impl_(nullptr) {
    if (name == nullptr) throwOnNullName(__FILE__, __LINE__);
    if (strcmp(name, "C") == 0) {
        // Shares the classic implementation instead of copying it, so nothing is allocated and no
        // catalog data is acquired.
        impl_ = classicImpl();
        return;
    }
    allocator& a = impl::Locale::locale_allocator();
    impl::Locale temporary(id::s_max_, name, a);
    // The stack object above is just the model for the copy. The source is null because a facet in
    // the copy that is not classic was made by this construction, and has to be destroyed if a
    // later category throws.
    ImplLocaleCreator creator(a, newImplCopy(temporary), nullptr, true);
    CategoryNames category(name);
    insertByName(*creator.get(), category, all);
    const char* const* names = category.names;
    bool allEqual = true;
    for (int c = 1; c < CategoryCount; ++c) allEqual = allEqual && sameName(names[c], names[0]);
    // An empty name may resolve to a different default in each category. If all six become de_DE
    // the locale takes that name; if they differ, the name is not replaced here.
    if (allEqual) creator.get()->name.assign(names[0] != nullptr ? names[0] : "");
    impl_ = creator.release();
}

locale::locale(const locale& base, const char* name, int cats) : impl_(nullptr) {
    // The star marks a locale without a name, so it cannot be asked for as one.
    if (name == nullptr || strcmp(name, "*") == 0) throwOnNullName(__FILE__, __LINE__);
    allocator& a = impl::Locale::locale_allocator();
    ImplLocaleCreator creator(a, newImplCopy(*base.impl_), base.impl_, true);
    CategoryNames category(name);
    // Has to come before the naming: the routines may replace an entry by its default, and the
    // combined name is built from the entries they leave.
    insertByName(*creator.get(), category, cats);
    basic_string<char> combined(a);
    ubxLocaleCombineNames(combined, base.impl_->name.c_str(), category.names, cats);
    creator.get()->name.assign(combined);
    impl_ = creator.release();
}

locale::locale(const locale& first, const locale& second, int cats) : impl_(nullptr) {
    allocator& a = impl::Locale::locale_allocator();
    // No facet is made in this constructor, so a failure destroys the implementation and leaves
    // the slots' facets alone.
    ImplLocaleCreator creator(a, newImplCopy(*first.impl_), first.impl_, false);
    impl::Locale& l = *creator.get();
    if (isNameless(first.impl_->name) || isNameless(second.impl_->name)) {
        l.name.assign("*");
    } else {
        basic_string<char> combined(a);
        ubxLocaleCombineNames(combined, first.impl_->name.c_str(), second.impl_->name.c_str(), cats);
        l.name.assign(combined);
    }
    for (const CategoryFacets& cf : categoryFacets) {
        if ((cats & cf.mask) == 0) continue;
        // Takes formatting facets such as money_put from the second locale too, whereas the
        // by-name routines fill those slots from the classic one.
        for (size_t k = 0; k < cf.count; ++k) l.insert(second.impl_, fixedId(cf.indexes[k]));
    }
    impl_ = creator.release();
}

namespace impl {

UbxLocale_name_hint* Locale::insert_ctype_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint) {
    if (resolveDefault(name, buffer, UbxLocale_ctype_default)) {
        copyClassic(*this, {&fixedId(2), &fixedId(3), &fixedId(15), &fixedId(16)});
        return hint;
    }
    int32_t error = 0;
    UbxLocExpGuard<UbxLocale_ctype> narrow(acquireCtype(name, buffer, hint, &error), releaseCtype);
    // A name without ctype data ends the construction. Ctype runs first, so a name that is unknown
    // for every category is caught here, before any slot is filled.
    if (narrow.ptr_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "ctype");
    // Has to come before makeFrom, which empties the guard.
    if (hint == nullptr) hint = UbxLocale_get_ctype_hint(narrow.ptr_);
    FacetHolder narrowCtype;
    makeFrom<ctype_byname<char>>(narrowCtype, narrow);
    FacetHolder narrowCodecvt;
    // Made from the name alone, so there is no acquired data to guard.
    narrowCodecvt.make<codecvt_byname<char, char, mbstate_t>>(name, size_t(0));

    // A second acquisition, because the narrow facet has taken over the first and a facet's data
    // has one owner.
    UbxLocExpGuard<UbxLocale_ctype> wide(acquireCtype(name, buffer, hint, &error), releaseCtype);
    if (wide.ptr_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "ctype");
    FacetHolder wideCtype;
    makeFrom<ctype_byname<wchar_t>>(wideCtype, wide);

    FacetHolder wideCodecvt;
    UbxLocExpGuard<UbxLocale_codecvt> conversion(acquireCodecvt(name, buffer, hint, &error), releaseCodecvt);
    // Missing conversion data is tolerated, unlike missing character data: the slot then keeps the
    // facet it had.
    if (conversion.ptr_ != nullptr) makeFrom<codecvt_byname<wchar_t, char, mbstate_t>>(wideCodecvt, conversion);

    // Insertion starts when the facets are complete, so an exception up to here leaves this
    // category's four slots as they were.
    narrowCtype.insertInto(*this, ctype<char>::id);
    narrowCodecvt.insertInto(*this, codecvt<char, char, mbstate_t>::id);
    wideCtype.insertInto(*this, ctype<wchar_t>::id);
    if (wideCodecvt.made()) wideCodecvt.insertInto(*this, codecvt<wchar_t, char, mbstate_t>::id);
    return hint;
}

UbxLocale_name_hint* Locale::insert_numeric_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint) {
    // The number formatting and parsing facets are the classic ones whatever
    // the name; only the punctuation is named.
    copyClassic(*this, {&fixedId(11), &fixedId(10), &fixedId(23), &fixedId(24)});
    // Concerns the punctuation alone; the four slots filled above stay classic on both paths.
    if (resolveDefault(name, buffer, UbxLocale_numeric_default)) {
        copyClassic(*this, {&fixedId(6), &fixedId(19)});
        return hint;
    }
    int32_t error = 0;
    UbxLocExpGuard<UbxLocale_numeric> narrow(acquireNumeric(name, buffer, hint, &error), releaseNumeric);
    // As with ctype, data that cannot be acquired raises an exception for either character type,
    // where the routines below carry on without it.
    if (narrow.ptr_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "numpunct");
    if (hint == nullptr) hint = UbxLocale_get_numeric_hint(narrow.ptr_);
    FacetHolder narrowPunct;
    makeFrom<numpunct_byname<char>>(narrowPunct, narrow);
    UbxLocExpGuard<UbxLocale_numeric> wide(acquireNumeric(name, buffer, hint, &error), releaseNumeric);
    if (wide.ptr_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "numpunct");
    FacetHolder widePunct;
    makeFrom<numpunct_byname<wchar_t>>(widePunct, wide);
    narrowPunct.insertInto(*this, numpunct<char>::id);
    widePunct.insertInto(*this, numpunct<wchar_t>::id);
    return hint;
}

UbxLocale_name_hint* Locale::insert_collate_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint) {
    if (resolveDefault(name, buffer, UbxLocale_collate_default)) {
        copyClassic(*this, {&fixedId(1), &fixedId(14)});
        return hint;
    }
    allocator& a = locale_allocator();
    int32_t error = 0;
    UbxLocExpGuard<UbxLocale_collate> narrow(acquireCollate(name, buffer, hint, &error), releaseCollate);
    if (narrow.ptr_ == nullptr) {
        // With any other error both slots keep their facets, and the hint goes on unchanged to the
        // next category.
        if (error == UBX_LOCALE_ERR_MEMORY) raiseOutOfMemory();
        return hint;
    }
    if (hint == nullptr) hint = UbxLocale_get_collate_hint(narrow.ptr_);
    FacetHolder narrowCollate;
    makeFrom<collate_byname<char>>(narrowCollate, narrow, a);
    UbxLocExpGuard<UbxLocale_collate> wide(acquireCollate(name, buffer, hint, &error), releaseCollate);
    if (wide.ptr_ == nullptr && error == UBX_LOCALE_ERR_MEMORY) raiseOutOfMemory();
    FacetHolder wideCollate;
    // Wide data may be missing by itself; the narrow facet then goes in without a partner, unlike
    // the monetary pairs.
    if (wide.ptr_ != nullptr) makeFrom<collate_byname<wchar_t>>(wideCollate, wide, a);
    narrowCollate.insertInto(*this, collate<char>::id);
    if (wideCollate.made()) wideCollate.insertInto(*this, collate<wchar_t>::id);
    return hint;
}

UbxLocale_name_hint* Locale::insert_time_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint) {
    if (resolveDefault(name, buffer, UbxLocale_time_default)) {
        copyClassic(*this, {&fixedId(12), &fixedId(13), &fixedId(25), &fixedId(26)});
        return hint;
    }
    int32_t error = 0;
    // One acquisition serves four facets because none of them takes it over: the pointer is passed
    // without emptying the guard, which releases the data on return.
    UbxLocExpGuard<UbxLocale_time> data(acquireTime(name, buffer, hint, &error), releaseTime);
    if (data.ptr_ == nullptr) {
        if (error == UBX_LOCALE_ERR_MEMORY) raiseOutOfMemory();
        return hint;
    }
    if (hint == nullptr) hint = UbxLocale_get_time_hint(data.ptr_);
    // The four facets copy the names and formats; the data stays the guard's.
    allocator& a = locale_allocator();
    // Four holders are filled before the first insertion: if the third make throws, the first two
    // facets are destroyed and no slot has changed.
    FacetHolder narrowGet, narrowPut, wideGet, widePut;
    narrowGet.make<time_get_byname<char>>(data.ptr_, size_t(0), a);
    narrowPut.make<time_put_byname<char>>(data.ptr_, size_t(0), a);
    wideGet.make<time_get_byname<wchar_t>>(data.ptr_, size_t(0), a);
    widePut.make<time_put_byname<wchar_t>>(data.ptr_, size_t(0), a);
    narrowGet.insertInto(*this, time_get<char>::id);
    narrowPut.insertInto(*this, time_put<char>::id);
    wideGet.insertInto(*this, time_get<wchar_t>::id);
    widePut.insertInto(*this, time_put<wchar_t>::id);
    return hint;
}

UbxLocale_name_hint* Locale::insert_monetary_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint) {
    // Money formatting and parsing are the classic facets whatever the name.
    copyClassic(*this, {&fixedId(8), &fixedId(9), &fixedId(21), &fixedId(22)});
    if (resolveDefault(name, buffer, UbxLocale_monetary_default)) {
        copyClassic(*this, {&fixedId(4), &fixedId(5), &fixedId(17), &fixedId(18)});
        return hint;
    }
    // One acquisition per facet, in the order local and international
    // narrow, then local and international wide.
    FacetHolder facets[4];
    for (int k = 0; k < 4; ++k) {
        int32_t error = 0;
        // Lives for one round, so data that no facet took is released before the next acquisition.
        UbxLocExpGuard<UbxLocale_monetary> data(acquireMonetary(name, buffer, hint, &error), releaseMonetary);
        if (data.ptr_ == nullptr) {
            if (error == UBX_LOCALE_ERR_MEMORY) raiseOutOfMemory();
            // Leaves facets[k] empty for the pair tests below, while the remaining rounds still
            // run.
            continue;
        }
        if (hint == nullptr) hint = UbxLocale_get_monetary_hint(data.ptr_);
        switch (k) {
        case 0:
            makeFrom<moneypunct_byname<char, false>>(facets[k], data);
            break;
        case 1:
            makeFrom<moneypunct_byname<char, true>>(facets[k], data);
            break;
        case 2:
            makeFrom<moneypunct_byname<wchar_t, false>>(facets[k], data);
            break;
        default:
            makeFrom<moneypunct_byname<wchar_t, true>>(facets[k], data);
            break;
        }
    }
    // Each character type's pair goes in only whole; a facet without its
    // partner is destroyed with its holder.
    if (facets[0].made() && facets[1].made()) {
        facets[0].insertInto(*this, moneypunct<char, false>::id);
        facets[1].insertInto(*this, moneypunct<char, true>::id);
    }
    if (facets[2].made() && facets[3].made()) {
        facets[2].insertInto(*this, moneypunct<wchar_t, false>::id);
        facets[3].insertInto(*this, moneypunct<wchar_t, true>::id);
    }
    return hint;
}

UbxLocale_name_hint* Locale::insert_messages_facets(const char*& name, char* buffer, UbxLocale_name_hint* hint) {
    if (resolveDefault(name, buffer, UbxLocale_messages_default)) {
        copyClassic(*this, {&fixedId(7), &fixedId(20)});
        return hint;
    }
    allocator& a = locale_allocator();
    int32_t error = 0;
    UbxLocExpGuard<UbxLocale_messages> narrow(acquireMessages(name, buffer, hint, &error), releaseMessages);
    if (narrow.ptr_ == nullptr) {
        // Without narrow data and without a memory shortage the routine ends here: wide data is
        // not tried, and both slots stay as they were.
        if (error == UBX_LOCALE_ERR_MEMORY) raiseOutOfMemory();
        return hint;
    }
    if (hint == nullptr) hint = UbxLocale_get_messages_hint(narrow.ptr_);
    FacetHolder narrowMessages;
    makeFrom<messages_byname<char>>(narrowMessages, narrow, a);
    UbxLocExpGuard<UbxLocale_messages> wide(acquireMessages(name, buffer, hint, &error), releaseMessages);
    // error is consulted only when the wide pointer is null, as the variable is shared with the
    // narrow acquisition.
    if (wide.ptr_ == nullptr && error == UBX_LOCALE_ERR_MEMORY) raiseOutOfMemory();
    FacetHolder wideMessages;
    if (wide.ptr_ != nullptr) makeFrom<messages_byname<wchar_t>>(wideMessages, wide, a);
    // The narrow facet exists by now and needs no test; the wide one may be missing, and its slot
    // then keeps its earlier facet.
    narrowMessages.insertInto(*this, messages<char>::id);
    if (wideMessages.made()) wideMessages.insertInto(*this, messages<wchar_t>::id);
    return hint;
}

} // namespace impl

} // namespace ubxc
