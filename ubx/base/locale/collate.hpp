// Collation facets: the classic ones compare character codes; the named
// ones ask the C library's collation rules of a named locale.
#pragma once

#include <cstdint>

#include "ubx/base/impl/locale/locale_binding.hpp"
#include "ubx/locale.hpp"

namespace ubxc {

// Classic collation: element-wise comparison (bytes unsigned, wide
// characters as signed 32-bit values), the shorter of two ranges with a
// common prefix first; the sort key of a range is the range itself.
// Immutable; usable from any number of threads.
template <class Char>
class collate : public locale::facet {
public:
    using char_type = Char;
    using string_type = basic_string<Char>;

    explicit collate(size_t refs = 0);
    ~collate() override;

    // Negative, 0 or positive as the first range sorts before, with or
    // after the second.
    int32_t compare(const Char* low1, const Char* high1, const Char* low2, const Char* high2) const {
        return do_compare(low1, high1, low2, high2);
    }
    // Assigns the sort key of the range to result: comparing keys element by
    // element orders as compare orders the ranges.
    void transform(string_type& result, const Char* low, const Char* high) const {
        do_transform(result, low, high);
    }
    // h = h * 5 + element over the range, from 0.
    int64_t hash(const Char* low, const Char* high) const { return do_hash(low, high); }

    static inline locale::id id{sizeof(Char) == 1 ? 1 : 14};

protected:
    virtual int32_t do_compare(const Char* low1, const Char* high1, const Char* low2, const Char* high2) const;
    virtual void do_transform(string_type& result, const Char* low, const Char* high) const;
    virtual int64_t do_hash(const Char* low, const Char* high) const;
};

// Collation by the rules of a named C-library locale. It holds the shared
// collate category of the catalog from construction to destruction; sort
// keys are allocated from the allocator given at construction, which must
// outlive the facet.
template <class Char>
class collate_byname : public collate<Char> {
public:
    using typename collate<Char>::string_type;

    // name: a locale name, a composite name, or empty for the environment's
    // default. A null name raises the null-name locale error; a name the C
    // library lacks raises the creation failure for "collate".
    collate_byname(const char* name, size_t refs, allocator& a);
    // Takes over one reference to collate, acquired from the locale catalog.
    collate_byname(UbxLocale_collate* collate, allocator& a);
    ~collate_byname() override;

protected:
    int32_t do_compare(const Char* low1, const Char* high1, const Char* low2, const Char* high2) const override;
    void do_transform(string_type& result, const Char* low, const Char* high) const override;

private:
    allocator* p_ma_;
    UbxLocale_collate* collate_;
};

extern template class collate<char>;
extern template class collate<wchar_t>;
extern template class collate_byname<char>;
extern template class collate_byname<wchar_t>;

} // namespace ubxc
