// Monetary facets of the classic locale: the monetary punctuation (both
// flavours), the money writer and the money reader.
#pragma once

#include <cstdint>

#include "ubx/base/char_traits.hpp"
#include "ubx/locale.hpp"

namespace ubxc {

class ios_base;
template <class Char, class Traits>
class ostreambuf_iterator;
template <class Char, class Traits>
class istreambuf_iterator;

namespace impl {
enum IosIostate : int32_t;
} // namespace impl

class money_base {
public:
    enum part { none = 0, space = 1, symbol = 2, sign = 3, value = 4 };
    // Four part codes in output order.
    struct pattern {
        char field[4];
    };
};

// The classic monetary punctuation: blank point and separator, no grouping,
// empty symbol and signs, no fraction digits, and the pattern symbol, sign,
// none, value for both signs. The string results overwrite a caller's
// string. Immutable.
template <class Char, bool Intl = false>
class moneypunct : public locale::facet, public money_base {
public:
    using char_type = Char;
    using string_type = basic_string<Char>;
    static constexpr bool intl = Intl;

    explicit moneypunct(size_t refs = 0);
    ~moneypunct() override;

    Char decimal_point() const { return do_decimal_point(); }
    Char thousands_sep() const { return do_thousands_sep(); }
    void grouping(basic_string<char>& out) const { do_grouping(out); }
    void curr_symbol(string_type& out) const { do_curr_symbol(out); }
    void positive_sign(string_type& out) const { do_positive_sign(out); }
    void negative_sign(string_type& out) const { do_negative_sign(out); }
    int frac_digits() const { return do_frac_digits(); }
    pattern pos_format() const { return do_pos_format(); }
    pattern neg_format() const { return do_neg_format(); }

    static inline locale::id id{(sizeof(Char) == 1 ? 0 : 13) + (Intl ? 4 : 5)};

protected:
    virtual Char do_decimal_point() const;
    virtual Char do_thousands_sep() const;
    virtual void do_grouping(basic_string<char>& out) const;
    virtual void do_curr_symbol(string_type& out) const;
    virtual void do_positive_sign(string_type& out) const;
    virtual void do_negative_sign(string_type& out) const;
    virtual int do_frac_digits() const;
    virtual pattern do_pos_format() const;
    virtual pattern do_neg_format() const;

    pattern pos_format_;
    pattern neg_format_;
};

extern template class moneypunct<char, false>;
extern template class moneypunct<char, true>;
extern template class moneypunct<wchar_t, false>;
extern template class moneypunct<wchar_t, true>;

// Writes an amount laid out by the stream locale's monetary punctuation,
// padded to the stream's width (which stays as it is).
template <class Char, class Iter = ostreambuf_iterator<Char, char_traits<Char>>>
class money_put_base : public locale::facet {
public:
    using char_type = Char;
    using iter_type = Iter;
    using string_type = basic_string<Char>;

    // ma must outlive the facet; temporaries of every call live on it.
    money_put_base(size_t, allocator& ma) : p_ma_(&ma) {}
    ~money_put_base() override {}

    // units counts the smallest currency unit.
    Iter put(Iter s, bool intl, ios_base& str, Char fill, long double units) const {
        return do_put(s, intl, str, fill, units);
    }
    // digits: an optional '-' and the digits of the amount.
    Iter put(Iter s, bool intl, ios_base& str, Char fill, const string_type& digits) const {
        return do_put(s, intl, str, fill, digits);
    }

protected:
    virtual Iter do_put(Iter s, bool intl, ios_base& str, Char fill, long double units) const = 0;
    virtual Iter do_put(Iter s, bool intl, ios_base& str, Char fill, const string_type& digits) const = 0;

    allocator* const p_ma_;
};

template <class Char, class Iter = ostreambuf_iterator<Char, char_traits<Char>>>
class money_put : public money_put_base<Char, Iter> {
public:
    using string_type = basic_string<Char>;
    money_put(size_t refs, allocator& ma) : money_put_base<Char, Iter>(refs, ma) {}
    ~money_put() override {}

    static inline locale::id id{sizeof(Char) == 1 ? 9 : 22};

protected:
    Iter do_put(Iter s, bool intl, ios_base& str, Char fill, long double units) const override;
    Iter do_put(Iter s, bool intl, ios_base& str, Char fill, const string_type& digits) const override;
};

extern template class money_put<char>;
extern template class money_put<wchar_t>;

// Reads an amount guided by the negative pattern of the stream locale's
// monetary punctuation; reports through err (failbit, eofbit).
template <class Char, class Iter = istreambuf_iterator<Char, char_traits<Char>>>
class money_get_base : public locale::facet {
public:
    using char_type = Char;
    using iter_type = Iter;
    using string_type = basic_string<Char>;

    money_get_base(size_t, allocator& ma) : p_ma_(&ma) {}
    ~money_get_base() override {}

    Iter get(const Iter& first, const Iter& last, bool intl, ios_base& str, impl::IosIostate& err,
             long double& units) const {
        return do_get(first, last, intl, str, err, units);
    }
    Iter get(const Iter& first, const Iter& last, bool intl, ios_base& str, impl::IosIostate& err,
             string_type& digits) const {
        return do_get(first, last, intl, str, err, digits);
    }

protected:
    virtual Iter do_get(Iter first, Iter last, bool intl, ios_base& str, impl::IosIostate& err,
                        long double& units) const = 0;
    virtual Iter do_get(Iter first, Iter last, bool intl, ios_base& str, impl::IosIostate& err,
                        string_type& digits) const = 0;

    allocator* const p_ma_;
};

template <class Char, class Iter = istreambuf_iterator<Char, char_traits<Char>>>
class money_get : public money_get_base<Char, Iter> {
public:
    using string_type = basic_string<Char>;
    money_get(size_t refs, allocator& ma) : money_get_base<Char, Iter>(refs, ma) {}
    ~money_get() override {}

    static inline locale::id id{sizeof(Char) == 1 ? 8 : 21};

protected:
    Iter do_get(Iter first, Iter last, bool intl, ios_base& str, impl::IosIostate& err,
                long double& units) const override;
    Iter do_get(Iter first, Iter last, bool intl, ios_base& str, impl::IosIostate& err,
                string_type& digits) const override;
};

extern template class money_get<char>;
extern template class money_get<wchar_t>;

namespace impl {
inline locale::id& getFacetId(const money_put<char>*) { return money_put<char>::id; }
inline locale::id& getFacetId(const money_put<wchar_t>*) { return money_put<wchar_t>::id; }
inline locale::id& getFacetId(const money_get<char>*) { return money_get<char>::id; }
inline locale::id& getFacetId(const money_get<wchar_t>*) { return money_get<wchar_t>::id; }
} // namespace impl

} // namespace ubxc
