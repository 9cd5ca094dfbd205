// The named classification, case mapping, numeric punctuation and wide
// conversion facets.
#include "ubx/base/locale/facets_byname.hpp"

#include "ubx/base/impl/locale/locale_catalog.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc {

namespace {

// A zeroed class table from the locale allocator, owned by the base facet.
ctype_base::mask* newClassTable() {
    void* mem = impl::Locale::locale_allocator().allocate(256 * sizeof(ctype_base::mask));
    auto* table = static_cast<ctype_base::mask*>(mem);
    for (size_t i = 0; i < 256; ++i) table[i] = 0;
    return table;
}

constexpr ctype_base::mask allClasses = 32518;

} // namespace

ctype_byname<char>::ctype_byname(const char* name, size_t refs)
    : ctype<char>(newClassTable(), refs, impl::Locale::locale_allocator()),
      byname_table_(const_cast<mask*>(table())), ctype_(nullptr) {
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    ctype_ = impl::acquireCtype(name, buffer, nullptr, &error);
    if (ctype_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "ctype");
    fillTable();
}

ctype_byname<char>::ctype_byname(UbxLocale_ctype* ctype)
    : ctype<char>(newClassTable(), 0, impl::Locale::locale_allocator()),
      byname_table_(const_cast<mask*>(table())), ctype_(ctype) {
    fillTable();
}

void ctype_byname<char>::fillTable() {
    const unsigned short* source = UbxLocale_ctype_table(ctype_);
    for (size_t i = 0; i < 256; ++i) byname_table_[i] = source[i];
}

ctype_byname<char>::~ctype_byname() { impl::releaseCtype(ctype_); }

char ctype_byname<char>::do_toupper(char c) const { return static_cast<char>(UbxLocale_toupper(ctype_, c)); }

char ctype_byname<char>::do_tolower(char c) const { return static_cast<char>(UbxLocale_tolower(ctype_, c)); }

const char* ctype_byname<char>::do_toupper(char* low, const char* high) const {
    for (; low < high; ++low) *low = do_toupper(*low);
    return high;
}

const char* ctype_byname<char>::do_tolower(char* low, const char* high) const {
    for (; low < high; ++low) *low = do_tolower(*low);
    return high;
}

ctype_byname<wchar_t>::ctype_byname(const char* name, size_t refs) : ctype<wchar_t>(refs), ctype_(nullptr) {
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    ctype_ = impl::acquireCtype(name, buffer, nullptr, &error);
    if (ctype_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "ctype");
}

ctype_byname<wchar_t>::ctype_byname(UbxLocale_ctype* ctype) : ctype<wchar_t>(0), ctype_(ctype) {}

ctype_byname<wchar_t>::~ctype_byname() { impl::releaseCtype(ctype_); }

bool ctype_byname<wchar_t>::do_is(mask m, wchar_t c) const { return UbxWLocale_ctype(ctype_, c, m) != 0; }

const wchar_t* ctype_byname<wchar_t>::do_is(const wchar_t* low, const wchar_t* high, mask* vec) const {
    for (; low < high; ++low, ++vec) *vec = UbxWLocale_ctype(ctype_, *low, allClasses);
    return high;
}

const wchar_t* ctype_byname<wchar_t>::do_scan_is(mask m, const wchar_t* low, const wchar_t* high) const {
    for (; low < high; ++low)
        if (UbxWLocale_ctype(ctype_, *low, m) != 0) return low;
    return high;
}

const wchar_t* ctype_byname<wchar_t>::do_scan_not(mask m, const wchar_t* low, const wchar_t* high) const {
    for (; low < high; ++low)
        if (UbxWLocale_ctype(ctype_, *low, m) == 0) return low;
    return high;
}

wchar_t ctype_byname<wchar_t>::do_toupper(wchar_t c) const { return UbxWLocale_toupper(ctype_, c); }

const wchar_t* ctype_byname<wchar_t>::do_toupper(wchar_t* low, const wchar_t* high) const {
    for (; low < high; ++low) *low = UbxWLocale_toupper(ctype_, *low);
    return high;
}

wchar_t ctype_byname<wchar_t>::do_tolower(wchar_t c) const { return UbxWLocale_tolower(ctype_, c); }

const wchar_t* ctype_byname<wchar_t>::do_tolower(wchar_t* low, const wchar_t* high) const {
    for (; low < high; ++low) *low = UbxWLocale_tolower(ctype_, *low);
    return high;
}

namespace {

char separatorOf(char c) { return c; }

void assignName(basic_string<char>& out, const char* text) { out.assign(text != nullptr ? text : ""); }

void assignName(basic_string<wchar_t>& out, UbxLocale_numeric* h, bool truth) {
    wchar_t buffer[16];
    out.assign(truth ? UbxWLocale_true(h, buffer, 16) : UbxWLocale_false(h, buffer, 16));
}

} // namespace

template <class Char>
numpunct_byname<Char>::numpunct_byname(const char* name, size_t refs) : numpunct<Char>(refs), numeric_(nullptr) {
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    numeric_ = impl::acquireNumeric(name, buffer, nullptr, &error);
    if (numeric_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "numpunct");
}

template <class Char>
numpunct_byname<Char>::numpunct_byname(UbxLocale_numeric* numeric) : numpunct<Char>(0), numeric_(numeric) {}

template <class Char>
numpunct_byname<Char>::~numpunct_byname() {
    impl::releaseNumeric(numeric_);
}

template <class Char>
Char numpunct_byname<Char>::do_decimal_point() const {
    if constexpr (sizeof(Char) == 1)
        return separatorOf(UbxLocale_decimal_point(numeric_));
    else
        return UbxWLocale_decimal_point(numeric_);
}

template <class Char>
Char numpunct_byname<Char>::do_thousands_sep() const {
    if constexpr (sizeof(Char) == 1)
        return separatorOf(UbxLocale_thousands_sep(numeric_));
    else
        return UbxWLocale_thousands_sep(numeric_);
}

template <class Char>
void numpunct_byname<Char>::do_grouping(basic_string<char>& out) const {
    const char* g = UbxLocale_grouping(numeric_);
    if (g == nullptr || static_cast<unsigned char>(g[0]) == 0xFF) g = "";
    out.assign(g);
}

template <class Char>
void numpunct_byname<Char>::do_truename(string_type& out) const {
    if constexpr (sizeof(Char) == 1)
        assignName(out, UbxLocale_true(numeric_));
    else
        assignName(out, numeric_, true);
}

template <class Char>
void numpunct_byname<Char>::do_falsename(string_type& out) const {
    if constexpr (sizeof(Char) == 1)
        assignName(out, UbxLocale_false(numeric_));
    else
        assignName(out, numeric_, false);
}

template class numpunct_byname<char>;
template class numpunct_byname<wchar_t>;

codecvt_byname<char, char, mbstate_t>::codecvt_byname(const char* name, size_t refs)
    : codecvt<char, char, mbstate_t>(refs) {
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
}

codecvt_byname<char, char, mbstate_t>::~codecvt_byname() {}

codecvt_byname<wchar_t, char, mbstate_t>::codecvt_byname(const char* name, size_t refs)
    : codecvt<wchar_t, char, mbstate_t>(refs), codecvt_(nullptr) {
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    codecvt_ = impl::acquireCodecvt(name, buffer, nullptr, &error);
    if (codecvt_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "ctype");
}

codecvt_byname<wchar_t, char, mbstate_t>::codecvt_byname(UbxLocale_codecvt* codecvt)
    : codecvt<wchar_t, char, mbstate_t>(0), codecvt_(codecvt) {}

codecvt_byname<wchar_t, char, mbstate_t>::~codecvt_byname() { impl::releaseCodecvt(codecvt_); }

codecvt_base::result codecvt_byname<wchar_t, char, mbstate_t>::do_out(mbstate_t& st, const wchar_t* from,
                                                                      const wchar_t* from_end,
                                                                      const wchar_t*& from_next, char* to,
                                                                      char* to_limit, char*& to_next) const {
    result r = ok;
    for (; from < from_end && to < to_limit; ++from) {
        const int n = UbxWLocale_wctomb(codecvt_, to, static_cast<size_t>(to_limit - to), *from, &st);
        if (n == -1) {
            r = error;
            break;
        }
        if (n == -2) {
            r = partial;
            break;
        }
        to += n;
    }
    from_next = from;
    to_next = to;
    return r;
}

codecvt_base::result codecvt_byname<wchar_t, char, mbstate_t>::do_in(mbstate_t& st, const char* from,
                                                                     const char* from_end, const char*& from_next,
                                                                     wchar_t* to, wchar_t* to_limit,
                                                                     wchar_t*& to_next) const {
    result r = ok;
    for (; from < from_end && to < to_limit; ++to) {
        const int n = UbxWLocale_mbtowc(codecvt_, to, from, static_cast<size_t>(from_end - from), &st);
        if (n == -1) {
            r = error;
            break;
        }
        if (n == -2) {
            r = partial;
            break;
        }
        from += n;
    }
    from_next = from;
    to_next = to;
    return r;
}

codecvt_base::result codecvt_byname<wchar_t, char, mbstate_t>::do_unshift(mbstate_t& st, char* to, char* to_limit,
                                                                          char*& to_next) const {
    to_next = to;
    const int n = UbxWLocale_unshift(codecvt_, &st, to, static_cast<size_t>(to_limit - to), &to_next);
    if (n == -1) return error;
    if (n == -2) return partial;
    return to_next == to ? noconv : ok;
}

int codecvt_byname<wchar_t, char, mbstate_t>::do_encoding() const {
    if (!UbxWLocale_is_stateless(codecvt_)) return -1;
    const int most = UbxWLocale_mb_cur_max(codecvt_);
    return most == UbxWLocale_mb_cur_min(codecvt_) ? most : 0;
}

bool codecvt_byname<wchar_t, char, mbstate_t>::do_always_noconv() const { return false; }

int codecvt_byname<wchar_t, char, mbstate_t>::do_length(mbstate_t& st, const char* from, const char* end,
                                                        size_t max) const {
    const char* p = from;
    for (size_t count = 0; count < max && p < end; ++count) {
        wchar_t scratch;
        const int n = UbxWLocale_mbtowc(codecvt_, &scratch, p, static_cast<size_t>(end - p), &st);
        if (n == -1 || n == -2) break;
        p += n;
    }
    return static_cast<int>(p - from);
}

int codecvt_byname<wchar_t, char, mbstate_t>::do_max_length() const { return UbxWLocale_mb_cur_max(codecvt_); }

} // namespace ubxc
