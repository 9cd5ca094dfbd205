// The numeric input facet: integers, booleans, pointers and floating-point
// numbers read from a stream-buffer range under a stream's flags and locale.
#pragma once

#include <cstdint>

#include "ubx/base/char_traits.hpp"
#include "ubx/locale.hpp"

namespace ubxc {

class ios_base;
template <class Char, class Traits>
class istreambuf_iterator;

namespace impl {
enum IosIostate : int32_t;
} // namespace impl

// The abstract numeric input facet. get() calls the do_get of the same
// value type; each reads from in up to end, assigns the outcome (goodbit,
// failbit, with eofbit when it met the end) to err, stores the value on
// success and returns the iterator after the last character consumed. Bad
// input never throws. The facet skips no white space.
template <class Char, class Iter = istreambuf_iterator<Char, char_traits<Char>>>
class num_get_base : public locale::facet {
public:
    using char_type = Char;
    using iter_type = Iter;

    // a must outlive the facet; temporaries of every conversion live on it.
    explicit num_get_base(allocator& a) : p_ma_(&a) {}
    ~num_get_base() override {}

    template <class T>
    Iter get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, T& v) const {
        // Copies from const references: the stream-buffer iterator must
        // not take the iterator for a stream to read from.
        return do_get(static_cast<const Iter&>(in), static_cast<const Iter&>(end), s, err, v);
    }

protected:
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, bool& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, long& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, unsigned short& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, unsigned int& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, unsigned long& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, float& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, double& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, void*& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, long double& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, long long& v) const = 0;
    virtual Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, unsigned long long& v) const = 0;

    allocator* const p_ma_;
};

// The numeric input facet of the classic locale.
template <class Char, class Iter = istreambuf_iterator<Char, char_traits<Char>>>
class num_get : public num_get_base<Char, Iter> {
public:
    explicit num_get(allocator& a) : num_get_base<Char, Iter>(a) {}
    ~num_get() override {}

    static inline locale::id id{sizeof(Char) == 1 ? 10 : 23};

protected:
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, bool& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, long& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, unsigned short& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, unsigned int& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, unsigned long& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, float& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, double& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, void*& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, long double& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, long long& v) const override;
    Iter do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, unsigned long long& v) const override;
};

extern template class num_get<char>;
extern template class num_get<wchar_t>;

namespace impl {
inline locale::id& getFacetId(const num_get<char>*) { return num_get<char>::id; }
inline locale::id& getFacetId(const num_get<wchar_t>*) { return num_get<wchar_t>::id; }
} // namespace impl

} // namespace ubxc
