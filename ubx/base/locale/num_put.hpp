// The numeric output facet: numbers, booleans and pointers written through a
// stream-buffer iterator under a stream's flags, width, precision and locale.
#pragma once

#include <cstdint>

#include "ubx/base/char_traits.hpp"
#include "ubx/locale.hpp"

namespace ubxc {

class ios_base;
template <class Char, class Traits>
class ostreambuf_iterator;

// The abstract numeric output facet. put() calls the do_put of the same
// value type. The facet holds the allocator of its temporary strings and
// has no other state, so it may serve any number of streams at once.
template <class Char, class Iter = ostreambuf_iterator<Char, char_traits<Char>>>
class num_put_base : public locale::facet {
public:
    using char_type = Char;
    using iter_type = Iter;

    // a must outlive the facet.
    explicit num_put_base(allocator& a) : p_ma_(&a) {}
    ~num_put_base() override {}

    Iter put(Iter it, ios_base& s, Char fill, bool v) const { return do_put(it, s, fill, v); }
    Iter put(Iter it, ios_base& s, Char fill, long v) const { return do_put(it, s, fill, v); }
    Iter put(Iter it, ios_base& s, Char fill, unsigned long v) const { return do_put(it, s, fill, v); }
    Iter put(Iter it, ios_base& s, Char fill, long long v) const { return do_put(it, s, fill, v); }
    Iter put(Iter it, ios_base& s, Char fill, unsigned long long v) const { return do_put(it, s, fill, v); }
    Iter put(Iter it, ios_base& s, Char fill, const void* v) const { return do_put(it, s, fill, v); }
    Iter put(Iter it, ios_base& s, Char fill, double v) const { return do_put(it, s, fill, v); }
    Iter put(Iter it, ios_base& s, Char fill, long double v) const { return do_put(it, s, fill, v); }

protected:
    virtual Iter do_put(Iter it, ios_base& s, Char fill, bool v) const = 0;
    virtual Iter do_put(Iter it, ios_base& s, Char fill, long v) const = 0;
    virtual Iter do_put(Iter it, ios_base& s, Char fill, unsigned long v) const = 0;
    virtual Iter do_put(Iter it, ios_base& s, Char fill, long long v) const = 0;
    virtual Iter do_put(Iter it, ios_base& s, Char fill, unsigned long long v) const = 0;
    virtual Iter do_put(Iter it, ios_base& s, Char fill, const void* v) const = 0;
    virtual Iter do_put(Iter it, ios_base& s, Char fill, double v) const = 0;
    virtual Iter do_put(Iter it, ios_base& s, Char fill, long double v) const = 0;

    allocator* const p_ma_;
};

// The numeric output facet of the classic locale. Every operation reads the
// punctuation of the stream's locale (not the facet's) and sets the stream's
// width to 0 before it writes.
template <class Char, class Iter = ostreambuf_iterator<Char, char_traits<Char>>>
class num_put : public num_put_base<Char, Iter> {
public:
    explicit num_put(allocator& a) : num_put_base<Char, Iter>(a) {}
    ~num_put() override {}

    static inline locale::id id{sizeof(Char) == 1 ? 11 : 24};

protected:
    Iter do_put(Iter it, ios_base& s, Char fill, bool v) const override;
    Iter do_put(Iter it, ios_base& s, Char fill, long v) const override;
    Iter do_put(Iter it, ios_base& s, Char fill, unsigned long v) const override;
    Iter do_put(Iter it, ios_base& s, Char fill, long long v) const override;
    Iter do_put(Iter it, ios_base& s, Char fill, unsigned long long v) const override;
    Iter do_put(Iter it, ios_base& s, Char fill, const void* v) const override;
    Iter do_put(Iter it, ios_base& s, Char fill, double v) const override;
    Iter do_put(Iter it, ios_base& s, Char fill, long double v) const override;
};

extern template class num_put<char>;
extern template class num_put<wchar_t>;

namespace impl {
// Names the identifier of a numeric output facet; the argument only selects
// the overload.
inline locale::id& getFacetId(const num_put<char>*) { return num_put<char>::id; }
inline locale::id& getFacetId(const num_put<wchar_t>*) { return num_put<wchar_t>::id; }
} // namespace impl

} // namespace ubxc
