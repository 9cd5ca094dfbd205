// Named facets: classification, case mapping, numeric punctuation, wide
// conversion, monetary punctuation, time tables and message catalogs of a
// named C-library locale.
//
// Each facet holds its category's shared handle from the locale catalog from
// construction to destruction. The facets are immutable after construction
// and may be used from any number of threads. Every constructor raises the
// null-name locale error for a null name, and the creation failure (with the
// catalog's error code, the resolved name and the facet's name) when the
// catalog has no handle for the name.
#pragma once

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <mutex>

#include "ubx/base/impl/locale/locale_binding.hpp"
#include "ubx/base/locale/codecvt.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/messages.hpp"
#include "ubx/base/locale/money.hpp"
#include "ubx/base/locale/numpunct.hpp"
#include "ubx/base/locale/time.hpp"
#include "ubx/ext/hashtable.hpp"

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

// Monetary punctuation of a named locale, read from the monetary category
// at every call; the two patterns are derived once, at construction, from
// the sign positions and symbol flags (the local flavour also from the
// space flags). The wide facet widens byte by byte, its strings at most 15
// characters.
template <class Char, bool Intl = false>
class moneypunct_byname : public moneypunct<Char, Intl> {
public:
    using typename moneypunct<Char, Intl>::string_type;

    moneypunct_byname(const char* name, size_t refs = 0);
    // Takes over one reference to monetary, acquired from the locale catalog.
    explicit moneypunct_byname(UbxLocale_monetary* monetary);
    ~moneypunct_byname() override;

protected:
    Char do_decimal_point() const override;
    Char do_thousands_sep() const override;
    void do_grouping(basic_string<char>& out) const override;
    void do_curr_symbol(string_type& out) const override;
    void do_positive_sign(string_type& out) const override;
    void do_negative_sign(string_type& out) const override;
    int do_frac_digits() const override;

private:
    void derivePatterns();

    UbxLocale_monetary* monetary_;
};

extern template class moneypunct_byname<char, false>;
extern template class moneypunct_byname<char, true>;
extern template class moneypunct_byname<wchar_t, false>;
extern template class moneypunct_byname<wchar_t, true>;

namespace impl {

// Replaces the tables of t by the names and formats of a named time category
// and derives the date order from its date format. The category stays the
// caller's.
template <class Ch>
void assignNamedTimeInfo(time_init<Ch>& t, UbxLocale_time* data);

} // namespace impl

// The time writer and reader with the names and formats of a named locale,
// copied once at construction; they keep no pointer to the category.
template <class Ch, class It = ostreambuf_iterator<Ch, char_traits<Ch>>>
class time_put_byname : public time_put<Ch, It> {
public:
    time_put_byname(UbxLocale_time* data, size_t refs, allocator& a) : time_put<Ch, It>(refs, a) {
        impl::assignNamedTimeInfo<Ch>(*this, data);
    }
    ~time_put_byname() override {}
};

template <class Ch, class It = istreambuf_iterator<Ch, char_traits<Ch>>>
class time_get_byname : public time_get<Ch, It> {
public:
    time_get_byname(UbxLocale_time* data, size_t refs, allocator& a) : time_get<Ch, It>(refs, a) {
        impl::assignNamedTimeInfo<Ch>(*this, data);
    }
    ~time_get_byname() override {}

protected:
    time_base::dateorder do_date_order() const override { return this->dateorder_; }
};

namespace impl {

// Catalog identifiers handed to callers and the C library's descriptors
// behind them. Identifiers come from one process-wide counter (the first is
// 1) and are never reused: once the largest has been handed out, no
// further catalog gets one.
class CatalogNlCatdMap : public non_copyable {
public:
    explicit CatalogNlCatdMap(allocator& a) : dr_map_(a), rv_map_(a) {}

    // The identifier of the descriptor, giving it a new one if it has none;
    // -1, with nothing stored, when no identifier is left.
    messages_base::catalog insert(nl_catd descriptor);
    // Forgets the identifier and its descriptor; an unknown one is ignored.
    void erase(messages_base::catalog c);
    // The descriptor of an identifier; an unknown one raises out_of_range.
    nl_catd find(messages_base::catalog c) const;

private:
    friend class CatalogNlCatdMapTesting;

    // The last identifier handed out in the process.
    static std::atomic<int32_t> s_count_;

    hash_map<int, nl_catd> dr_map_;
    hash_map<nl_catd, int> rv_map_;
};

// The locale each catalog of a wide facet was opened with.
class CatalogLocaleMap : public non_copyable {
public:
    explicit CatalogLocaleMap(allocator& a) : p_ma_(&a), p_map_(nullptr) {}
    ~CatalogLocaleMap();

    // Remembers loc for the descriptor unless its wide classification is the
    // classic one; an allocation failure gives the remembering up.
    void insert(nl_catd descriptor, const locale& loc);
    // The remembered locale, or the classic one.
    locale lookup(nl_catd descriptor) const;
    void erase(nl_catd descriptor);

private:
    allocator* p_ma_;
    hash_map<nl_catd, locale>* p_map_;
};

// The catalogs of one named message facet over the C library's catgets.
// The maps are guarded by a lock of their own, so one facet (which a locale
// may share between threads) can open, read and close from several threads.
class Messages : public non_copyable {
public:
    // Takes over one reference to the messages category.
    Messages(bool is_wide, UbxLocale_messages* category, allocator& a);
    // Acquires the category for the name; null and unknown names raise.
    Messages(bool is_wide, const char* name, allocator& a);
    ~Messages();

    messages_base::catalog do_open(const basic_string<char>& name, const locale& loc);
    void do_get(basic_string<char>& result, messages_base::catalog c, int set, int msgid,
                const basic_string<char>& dfault) const;
    void do_get(basic_string<wchar_t>& result, messages_base::catalog c, int set, int msgid,
                const basic_string<wchar_t>& dfault) const;
    void do_close(messages_base::catalog c);

private:
    allocator* p_ma_;
    UbxLocale_messages* message_obj_;
    CatalogLocaleMap* cat_map_;
    CatalogNlCatdMap nl_cat_;
    mutable std::mutex lock_;
};

} // namespace impl

// Message catalogs of the C library for a named locale.
template <class Ch>
class messages_byname : public messages<Ch> {
public:
    using typename messages<Ch>::string_type;
    using typename messages<Ch>::catalog;

    // Takes over one reference to category; a must outlive the facet.
    messages_byname(UbxLocale_messages* category, allocator& a);
    messages_byname(const char* name, size_t refs, allocator& a);
    ~messages_byname() override;

protected:
    catalog do_open(const basic_string<char>& name, const locale& loc) const override;
    void do_get(string_type& result, catalog c, int set, int msgid, const string_type& dfault) const override;
    void do_close(catalog c) const override;

private:
    impl::Messages* impl_;
};

extern template class messages_byname<char>;
extern template class messages_byname<wchar_t>;

} // namespace ubxc
