// Numeric punctuation facets of the classic locale: decimal point '.',
// thousands separator ',', no grouping, and the names "true" and "false".
#pragma once

#include "ubx/locale.hpp"

namespace ubxc {

// The string results are assigned to a string of the caller's (on the
// caller's allocator); the grouping is a narrow string for both character
// types: group sizes as unsigned bytes, the group nearest the point first.
template <class Char>
class numpunct : public locale::facet {
public:
    using char_type = Char;
    using string_type = basic_string<Char>;

    explicit numpunct(size_t refs = 0);
    ~numpunct() override;

    Char decimal_point() const { return do_decimal_point(); }
    Char thousands_sep() const { return do_thousands_sep(); }
    void grouping(basic_string<char>& out) const { do_grouping(out); }
    void truename(string_type& out) const { do_truename(out); }
    void falsename(string_type& out) const { do_falsename(out); }

    static inline locale::id id{sizeof(Char) == 1 ? 6 : 19};

protected:
    virtual Char do_decimal_point() const;
    virtual Char do_thousands_sep() const;
    virtual void do_grouping(basic_string<char>& out) const;
    virtual void do_truename(string_type& out) const;
    virtual void do_falsename(string_type& out) const;
};

extern template class numpunct<char>;
extern template class numpunct<wchar_t>;

} // namespace ubxc
