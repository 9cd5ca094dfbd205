// Named classification, case mapping, numeric punctuation and wide
// conversion facets: those of a named C-library locale.
//
// Each facet holds its category's shared handle from the locale catalog from
// construction to destruction. The facets are immutable after construction
// and may be used from any number of threads. Every constructor raises the
// null-name locale error for a null name, and the creation failure (with the
// catalog's error code, the resolved name and the facet's name) when the
// catalog has no handle for the name.
#pragma once

#include <cwchar>

#include "ubx/base/impl/locale/locale_binding.hpp"
#include "ubx/base/locale/codecvt.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/numpunct.hpp"

namespace ubxc {

template <class Char>
class ctype_byname;

// Classification through a copy of the locale's 256-entry class table; case
// mapping through the locale's case tables.
template <>
class ctype_byname<char> : public ctype<char> {
public:
    ctype_byname(const char* name, size_t refs = 0);
    // Takes over one reference to ctype, acquired from the locale catalog.
    explicit ctype_byname(UbxLocale_ctype* ctype);
    ~ctype_byname() override;

protected:
    char do_toupper(char c) const override;
    char do_tolower(char c) const override;
    const char* do_toupper(char* low, const char* high) const override;
    const char* do_tolower(char* low, const char* high) const override;

private:
    void fillTable();

    // The class table lives in the base (which owns it); this is a view.
    mask* byname_table_;
    UbxLocale_ctype* ctype_;
};

// Classification and case mapping through the C library's wide functions
// for the locale.
template <>
class ctype_byname<wchar_t> : public ctype<wchar_t> {
public:
    ctype_byname(const char* name, size_t refs = 0);
    // Takes over one reference to ctype, acquired from the locale catalog.
    explicit ctype_byname(UbxLocale_ctype* ctype);
    ~ctype_byname() override;

protected:
    bool do_is(mask m, wchar_t c) const override;
    const wchar_t* do_is(const wchar_t* low, const wchar_t* high, mask* vec) const override;
    const wchar_t* do_scan_is(mask m, const wchar_t* low, const wchar_t* high) const override;
    const wchar_t* do_scan_not(mask m, const wchar_t* low, const wchar_t* high) const override;
    wchar_t do_toupper(wchar_t c) const override;
    const wchar_t* do_toupper(wchar_t* low, const wchar_t* high) const override;
    wchar_t do_tolower(wchar_t c) const override;
    const wchar_t* do_tolower(wchar_t* low, const wchar_t* high) const override;

private:
    UbxLocale_ctype* ctype_;
};

// Decimal point, thousands separator (first byte of each), grouping (empty
// without a separator, or when the locale gives none) and the C library's
// yes and no strings as the true and false names; the wide facet widens
// the bytes, its names at most 15 characters.
template <class Char>
class numpunct_byname : public numpunct<Char> {
public:
    using typename numpunct<Char>::string_type;

    numpunct_byname(const char* name, size_t refs = 0);
    // Takes over one reference to numeric, acquired from the locale catalog.
    explicit numpunct_byname(UbxLocale_numeric* numeric);
    ~numpunct_byname() override;

protected:
    Char do_decimal_point() const override;
    Char do_thousands_sep() const override;
    void do_grouping(basic_string<char>& out) const override;
    void do_truename(string_type& out) const override;
    void do_falsename(string_type& out) const override;

private:
    UbxLocale_numeric* numeric_;
};

extern template class numpunct_byname<char>;
extern template class numpunct_byname<wchar_t>;

template <class Internal, class External, class State>
class codecvt_byname;

// The identity conversion of its base; only the name is checked.
template <>
class codecvt_byname<char, char, mbstate_t> : public codecvt<char, char, mbstate_t> {
public:
    codecvt_byname(const char* name, size_t refs = 0);
    ~codecvt_byname() override;
};

// One byte per wide character through the binding; only the "C" locale has
// this conversion, so any other name raises the creation failure (code 3).
template <>
class codecvt_byname<wchar_t, char, mbstate_t> : public codecvt<wchar_t, char, mbstate_t> {
public:
    codecvt_byname(const char* name, size_t refs = 0);
    // Takes over one reference to codecvt, acquired from the locale catalog.
    explicit codecvt_byname(UbxLocale_codecvt* codecvt);
    ~codecvt_byname() override;

protected:
    result do_out(mbstate_t& st, const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next, char* to,
                  char* to_limit, char*& to_next) const override;
    result do_in(mbstate_t& st, const char* from, const char* from_end, const char*& from_next, wchar_t* to,
                 wchar_t* to_limit, wchar_t*& to_next) const override;
    result do_unshift(mbstate_t& st, char* to, char* to_limit, char*& to_next) const override;
    int do_encoding() const override;
    bool do_always_noconv() const override;
    int do_length(mbstate_t& st, const char* from, const char* end, size_t max) const override;
    int do_max_length() const override;

private:
    UbxLocale_codecvt* codecvt_;
};

} // namespace ubxc
