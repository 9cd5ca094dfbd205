// The named classification, case mapping, numeric punctuation and wide
// conversion facets.
#include "ubx/base/locale/facets_byname.hpp"

#include <string.h>

#include "ubx/base/impl/locale/locale_catalog.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc {

namespace {

// A zeroed class table from the locale allocator, owned by the base facet.
ctype_base::mask* newClassTable() {
    // There are 256 entries, one for each value of an unsigned char. The memory comes from the
    // same allocator that the constructors pass to the base facet, because the base destructor
    // returns it there.
    void* mem = impl::Locale::locale_allocator().allocate(256 * sizeof(ctype_base::mask));
    auto* table = static_cast<ctype_base::mask*>(mem);
    for (size_t i = 0; i < 256; ++i) table[i] = 0;
    return table;
}

constexpr ctype_base::mask allClasses = 32518;

} // namespace

// The base facet owns the table and sees it as const; byname_table_ is a writable view of the same
// memory, used to fill it. It can be read from table() only because the base is initialised first.
// If the body throws, the finished base is still destroyed and frees the table.
ctype_byname<char>::ctype_byname(const char* name, size_t refs)
    : ctype<char>(newClassTable(), refs, impl::Locale::locale_allocator()),
      byname_table_(const_cast<mask*>(table())), ctype_(nullptr) {
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    ctype_ = impl::acquireCtype(name, buffer, nullptr, &error);
    if (ctype_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "ctype");
    // Filling needs the acquired category, so it comes after the null check.
    fillTable();
}

// Takes over a category that is already open; the destructor releases it. The handle has to be
// valid on entry, because the table is filled from it at once.
ctype_byname<char>::ctype_byname(UbxLocale_ctype* handle)
    : ctype<char>(newClassTable(), 0, impl::Locale::locale_allocator()),
      byname_table_(const_cast<mask*>(table())), ctype_(handle) {
    fillTable();
}

void ctype_byname<char>::fillTable() {
    // The masks are copied into the facet's own table, so the inherited scan_is and scan_not
    // follow the named locale without being overridden.
    const unsigned short* source = UbxLocale_ctype_table(ctype_);
    for (size_t i = 0; i < 256; ++i) byname_table_[i] = source[i];
}

// Only the category is released here. The class table belongs to the base facet, whose destructor
// runs afterwards.
ctype_byname<char>::~ctype_byname() { impl::releaseCtype(ctype_); }

// Asks the category itself, because the inherited mapping uses the "C" locale's table and would
// ignore the named locale.
char ctype_byname<char>::do_toupper(char c) const { return static_cast<char>(UbxLocale_toupper(ctype_, c)); }

char ctype_byname<char>::do_tolower(char c) const { return static_cast<char>(UbxLocale_tolower(ctype_, c)); }

// Converts in place through the single-character do_toupper, so both forms follow the same locale
// rules.
const char* ctype_byname<char>::do_toupper(char* low, const char* high) const {
    for (; low < high; ++low) *low = do_toupper(*low);
    return high;
}

const char* ctype_byname<char>::do_tolower(char* low, const char* high) const {
    for (; low < high; ++low) *low = do_tolower(*low);
    return high;
}

// No class table is built for wide characters; the members below ask the category about each
// character as it comes.
ctype_byname<wchar_t>::ctype_byname(const char* name, size_t refs) : ctype<wchar_t>(refs), ctype_(nullptr) {
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    ctype_ = impl::acquireCtype(name, buffer, nullptr, &error);
    if (ctype_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "ctype");
}

// Takes over the handle, which the destructor releases.
ctype_byname<wchar_t>::ctype_byname(UbxLocale_ctype* handle) : ctype<wchar_t>(0), ctype_(handle) {}

ctype_byname<wchar_t>::~ctype_byname() { impl::releaseCtype(ctype_); }

bool ctype_byname<wchar_t>::do_is(mask m, wchar_t c) const { return UbxWLocale_ctype(ctype_, c, m) != 0; }

const wchar_t* ctype_byname<wchar_t>::do_is(const wchar_t* low, const wchar_t* high, mask* vec) const {
    // One call with the combined mask collects the classes of a character, instead of one call per
    // class. As with the classic facet, vec needs one entry for each character.
    for (; low < high; ++low, ++vec) *vec = UbxWLocale_ctype(ctype_, *low, allClasses);
    return high;
}

const wchar_t* ctype_byname<wchar_t>::do_scan_is(mask m, const wchar_t* low, const wchar_t* high) const {
    // A nonzero answer means that the character has at least one of the classes in m. If the scan
    // finds none, the end of the range is returned.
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

// A null text from the locale becomes an empty string, since a string can't be assigned from a
// null pointer.
void assignName(basic_string<char>& out, const char* text) { out.assign(text != nullptr ? text : ""); }

void assignName(basic_string<wchar_t>& out, UbxLocale_numeric* h, bool truth) {
    // The wide text may be delivered in this local buffer, so it is copied into out before the
    // function returns.
    wchar_t buffer[16];
    out.assign(truth ? UbxWLocale_true(h, buffer, 16) : UbxWLocale_false(h, buffer, 16));
}

} // namespace

template <class Char>
numpunct_byname<Char>::numpunct_byname(const char* name, size_t refs) : numpunct<Char>(refs), numeric_(nullptr) {
    // The name is rejected before the category is acquired, so numeric_ is still null and nothing
    // has to be undone.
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
    // The character size selects the branch at compile time, so each instantiation contains only
    // the call for its own character type.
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
    // A first byte of 0xFF is treated like a missing grouping and gives an empty string, which
    // means no grouping. The cast is needed because that byte is -1 in a signed char and would not
    // compare equal to 0xFF.
    if (g == nullptr || static_cast<unsigned char>(g[0]) == 0xFF) g = "";
    out.assign(g);
}

template <class Char>
void numpunct_byname<Char>::do_truename(string_type& out) const {
    // The two branches call different overloads of assignName: the narrow one gets the finished
    // text, the wide one the category and a flag that picks the true or the false name.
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

// The narrow conversion acquires no category: it keeps the behaviour of the classic facet, and the
// name is only checked for null.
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

// Takes over the handle, and the destructor releases it.
codecvt_byname<wchar_t, char, mbstate_t>::codecvt_byname(UbxLocale_codecvt* handle)
    : codecvt<wchar_t, char, mbstate_t>(0), codecvt_(handle) {}

codecvt_byname<wchar_t, char, mbstate_t>::~codecvt_byname() { impl::releaseCodecvt(codecvt_); }

codecvt_base::result codecvt_byname<wchar_t, char, mbstate_t>::do_out(mbstate_t& st, const wchar_t* from,
                                                                      const wchar_t* from_end,
                                                                      const wchar_t*& from_next, char* to,
                                                                      char* to_limit, char*& to_next) const {
    result r = ok;
    for (; from < from_end && to < to_limit; ++from) {
        // The room left is passed on each round, so a character whose bytes don't fit is refused
        // instead of being written past to_limit.
        const int n = UbxWLocale_wctomb(codecvt_, to, static_cast<size_t>(to_limit - to), *from, &st);
        // Both breaks skip the loop's ++from, so from_next points at the character that could not
        // be converted, and to_next just behind the last complete one.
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
        // The result n is the number of bytes that were used, so from moves by n while to moves by
        // one wide character. On -1 or -2 neither moves, and from_next stays at the start of the
        // bad or incomplete sequence. A caller can add more input there and go on after partial.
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
    // Set first so that to_next is valid on the error and partial returns too, whatever the call
    // below does with it.
    to_next = to;
    const int n = UbxWLocale_unshift(codecvt_, &st, to, static_cast<size_t>(to_limit - to), &to_next);
    if (n == -1) return error;
    if (n == -2) return partial;
    // The call reports the new end through to_next. If that didn't move, no bytes were needed to
    // return to the initial state, and the answer is noconv.
    return to_next == to ? noconv : ok;
}

int codecvt_byname<wchar_t, char, mbstate_t>::do_encoding() const {
    // The result follows the convention of codecvt::encoding: -1 for an encoding with shift
    // states, the fixed number of bytes per character if there is one, and 0 if the length varies.
    // Limits of 1 and 1 give 1; limits of 1 and 4 give 0.
    if (!UbxWLocale_is_stateless(codecvt_)) return -1;
    const int most = UbxWLocale_mb_cur_max(codecvt_);
    return most == UbxWLocale_mb_cur_min(codecvt_) ? most : 0;
}

// Wide characters and bytes differ in form, so the conversion members have to be called.
bool codecvt_byname<wchar_t, char, mbstate_t>::do_always_noconv() const { return false; }

int codecvt_byname<wchar_t, char, mbstate_t>::do_length(mbstate_t& st, const char* from, const char* end,
                                                        size_t max) const {
    const char* p = from;
    // Here max counts wide characters while the result counts bytes. With a two-byte character
    // followed by a one-byte one, max 2 gives 3 and max 1 gives 2.
    for (size_t count = 0; count < max && p < end; ++count) {
        wchar_t scratch;
        const int n = UbxWLocale_mbtowc(codecvt_, &scratch, p, static_cast<size_t>(end - p), &st);
        // An invalid or incomplete sequence ends the count, and only the complete characters
        // before it are included. The state st has advanced over those characters, as it would in
        // do_in.
        if (n == -1 || n == -2) break;
        p += n;
    }
    return static_cast<int>(p - from);
}

int codecvt_byname<wchar_t, char, mbstate_t>::do_max_length() const { return UbxWLocale_mb_cur_max(codecvt_); }

} // namespace ubxc

// ---- monetary punctuation ---------------------------------------------------

namespace ubxc {

namespace {

using pattern = money_base::pattern;

pattern makePattern(char a, char b, char c, char d) { return pattern{{a, b, c, d}}; }

constexpr char none_ = money_base::none;
constexpr char space_ = money_base::space;
constexpr char symbol_ = money_base::symbol;
constexpr char sign_ = money_base::sign;
constexpr char value_ = money_base::value;

// Used when the locale gives no usable sign position, such as the byte 0xFF for "not available".
pattern defaultPattern() { return makePattern(symbol_, sign_, none_, value_); }

// The international symbol always comes first; the space flag is not read.
pattern internationalPattern(unsigned position, bool precedes) {
    // Only positions 3 and 4 look at precedes, and there it decides where the sign goes and not
    // the symbol: true gives symbol, sign, value, and false gives symbol, value, sign.
    switch (position) {
    case 0:
    case 1:
        return makePattern(symbol_, sign_, value_, none_);
    case 2:
        return makePattern(symbol_, value_, sign_, none_);
    case 3:
    case 4:
        return precedes ? makePattern(symbol_, sign_, value_, none_) : makePattern(symbol_, value_, sign_, none_);
    default:
        return defaultPattern();
    }
}

// Sign position 0 (parentheses in the C library) is taken as 1.
pattern localPattern(unsigned position, bool precedes, bool spaced, bool negative) {
    // The position says where the sign stands: 1 before both amount and symbol, 2 after both, 3
    // directly before the symbol, 4 directly after it. With position 1, a leading symbol and a
    // space, minus five reads "-EUR 5"; with a trailing symbol it reads "-5 EUR".
    switch (position) {
    case 0:
    case 1:
        if (precedes)
            return spaced ? makePattern(sign_, symbol_, space_, value_) : makePattern(sign_, symbol_, value_, none_);
        return spaced ? makePattern(sign_, value_, space_, symbol_) : makePattern(sign_, value_, symbol_, none_);
    // The sign comes last in each of the four patterns: "EUR 5-" or "5 EUR-" with the space,
    // "EUR5-" or "5EUR-" without it. A pattern has four parts, so none fills the place that the
    // space would take.
    case 2:
        if (precedes)
            return spaced ? makePattern(symbol_, space_, value_, sign_) : makePattern(symbol_, value_, sign_, none_);
        return spaced ? makePattern(value_, space_, symbol_, sign_) : makePattern(value_, symbol_, sign_, none_);
    case 3:
        if (precedes)
            return spaced ? makePattern(sign_, symbol_, space_, value_) : makePattern(sign_, symbol_, value_, none_);
        // With a trailing symbol the sign stands between the value and the symbol, as in "5-EUR".
        // The space flag has no influence in this case.
        return makePattern(value_, sign_, symbol_, none_);
    case 4:
        // Both patterns put the sign right behind the symbol and differ only in where none stands:
        // before the value for negative amounts, at the end for positive ones. The space flag is
        // not read here.
        if (precedes)
            return negative ? makePattern(symbol_, sign_, none_, value_) : makePattern(symbol_, sign_, value_, none_);
        return spaced ? makePattern(value_, space_, symbol_, sign_) : makePattern(value_, symbol_, sign_, none_);
    default:
        return defaultPattern();
    }
}

// Goes through unsigned char so that a -1 in a signed char becomes 255 and not a huge unsigned
// number. The comparison with kNotAvailable and the switches on the sign position depend on this.
unsigned byteOf(char c) { return static_cast<unsigned char>(c); }

// A monetary number the locale does not give, as nl_langinfo delivers it.
constexpr unsigned kNotAvailable = 0xFF;

// Callers pass both the narrow and the wide accessor, and the character size picks the one that is
// called. A null text gives an empty string in either case.
template <class Char>
void assignMonetaryText(basic_string<Char>& out, UbxLocale_monetary* h, const char* (*narrow)(UbxLocale_monetary*),
                        const wchar_t* (*wide)(UbxLocale_monetary*, wchar_t*, size_t)) {
    if constexpr (sizeof(Char) == 1) {
        (void)wide;
        const char* text = narrow(h);
        out.assign(text != nullptr ? text : "");
    } else {
        (void)narrow;
        // The text may lie in this local buffer, so it is copied into out while the buffer still
        // exists.
        wchar_t buffer[16];
        const wchar_t* text = wide(h, buffer, 16);
        out.assign(text != nullptr ? text : L"");
    }
}

} // namespace

template <class Char, bool Intl>
moneypunct_byname<Char, Intl>::moneypunct_byname(const char* name, size_t)
    : moneypunct<Char, Intl>(0), monetary_(nullptr) {
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    monetary_ = impl::acquireMonetary(name, buffer, nullptr, &error);
    if (monetary_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "moneypunct");
    // The patterns are read from the category, so this has to wait until monetary_ is known to be
    // valid.
    derivePatterns();
}

// Takes over the handle. The patterns are derived right away, so it must be a valid category.
template <class Char, bool Intl>
moneypunct_byname<Char, Intl>::moneypunct_byname(UbxLocale_monetary* monetary)
    : moneypunct<Char, Intl>(0), monetary_(monetary) {
    derivePatterns();
}

template <class Char, bool Intl>
moneypunct_byname<Char, Intl>::~moneypunct_byname() {
    impl::releaseMonetary(monetary_);
}

template <class Char, bool Intl>
void moneypunct_byname<Char, Intl>::derivePatterns() {
    // Positive and negative amounts have their own sign position and symbol placement, so each
    // pattern is worked out from its own set of values.
    const unsigned pPos = byteOf(UbxLocale_p_sign_posn(monetary_));
    const unsigned nPos = byteOf(UbxLocale_n_sign_posn(monetary_));
    const bool pPrecedes = UbxLocale_p_cs_precedes(monetary_) != 0;
    const bool nPrecedes = UbxLocale_n_cs_precedes(monetary_) != 0;
    // The patterns are stored in the base facet's members, once at construction, and not worked
    // out again per call. A position outside 0 to 4, including 255 for "not available", ends in
    // the default pattern.
    if (Intl) {
        this->pos_format_ = internationalPattern(pPos, pPrecedes);
        this->neg_format_ = internationalPattern(nPos, nPrecedes);
    } else {
        this->pos_format_ = localPattern(pPos, pPrecedes, UbxLocale_p_sep_by_space(monetary_) != 0, false);
        this->neg_format_ = localPattern(nPos, nPrecedes, UbxLocale_n_sep_by_space(monetary_) != 0, true);
    }
}

template <class Char, bool Intl>
Char moneypunct_byname<Char, Intl>::do_decimal_point() const {
    // The separator arrives as one byte. For wide characters, byteOf keeps it from being
    // sign-extended: 0xA0 becomes 0xA0 and not a negative value.
    return static_cast<Char>(byteOf(UbxLocale_mon_decimal_point(monetary_)));
}

template <class Char, bool Intl>
Char moneypunct_byname<Char, Intl>::do_thousands_sep() const {
    return static_cast<Char>(byteOf(UbxLocale_mon_thousands_sep(monetary_)));
}

template <class Char, bool Intl>
void moneypunct_byname<Char, Intl>::do_grouping(basic_string<char>& out) const {
    const char* g = UbxLocale_mon_grouping(monetary_);
    // A locale without a grouping gives an empty string, which means that the digits are not
    // grouped.
    out.assign(g != nullptr ? g : "");
}

template <class Char, bool Intl>
void moneypunct_byname<Char, Intl>::do_curr_symbol(string_type& out) const {
    // The international facet takes the symbol from int_curr_symbol and the local one from
    // currency_symbol. Each accessor comes with its wide twin, so one call serves both character
    // types.
    if (Intl)
        assignMonetaryText(out, monetary_, UbxLocale_int_curr_symbol, UbxWLocale_int_curr_symbol);
    else
        assignMonetaryText(out, monetary_, UbxLocale_currency_symbol, UbxWLocale_currency_symbol);
}

template <class Char, bool Intl>
void moneypunct_byname<Char, Intl>::do_positive_sign(string_type& out) const {
    assignMonetaryText(out, monetary_, UbxLocale_positive_sign, UbxWLocale_positive_sign);
}

template <class Char, bool Intl>
void moneypunct_byname<Char, Intl>::do_negative_sign(string_type& out) const {
    assignMonetaryText(out, monetary_, UbxLocale_negative_sign, UbxWLocale_negative_sign);
}

template <class Char, bool Intl>
int moneypunct_byname<Char, Intl>::do_frac_digits() const {
    const unsigned digits =
        byteOf(Intl ? UbxLocale_int_frac_digits(monetary_) : UbxLocale_frac_digits(monetary_));
    // The C library's "not available" (the byte of -1, which localeconv
    // reports as CHAR_MAX; C.UTF-8 has it) means no fraction, as in C, not
    // 255 fraction digits.
    return digits == kNotAvailable ? 0 : static_cast<int>(digits);
}

// The four combinations of character type and local or international form are instantiated here,
// because the member definitions are not visible to other source files.
template class moneypunct_byname<char, false>;
template class moneypunct_byname<char, true>;
template class moneypunct_byname<wchar_t, false>;
template class moneypunct_byname<wchar_t, true>;

// ---- time tables --------------------------------------------------------------

namespace impl {

namespace {

void assignText(basic_string<char>& out, const char* text) { out.assign(text != nullptr ? text : ""); }

void assignText(basic_string<wchar_t>& out, const char* text) {
    // Clearing first makes a null text leave an empty string and not the previous content.
    out.assign(L"");
    if (text == nullptr) return;
    // Each byte becomes one wide character, and the step through unsigned char keeps bytes from
    // 0x80 up positive.
    for (; *text != '\0'; ++text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
}

// The time format, with the three short conversions spelt out when the
// format is exactly one of them.
const char* namedTimeFormat(const char* format) {
    // A missing format becomes an empty one, so the strcmp calls below and the caller's assign get
    // a valid string.
    if (format == nullptr) return "";
    // The whole format has to match: "%T" alone becomes "%H:%M:%S", while "%T %Z" is returned
    // unchanged. The replacements are string literals, so the returned pointer needs no release.
    if (strcmp(format, "%T") == 0) return "%H:%M:%S";
    if (strcmp(format, "%r") == 0) return "%I:%M:%S %p";
    if (strcmp(format, "%R") == 0) return "%H:%M";
    return format;
}

} // namespace

template <class Ch>
void assignNamedTimeInfo(time_init<Ch>& t, UbxLocale_time* data) {
    TimeInfoOf<Ch>& info = t.timeinfo_;
    for (int d = 0; d < 7; ++d) {
        // Short and full names share one array: the 7 short day names take entries 0 to 6 and the
        // full ones 7 to 13. A reader finds the full name of day d at 7 + d.
        assignText(info.dayname_[d], UbxLocale_abbrev_dayofweek(data, d));
        assignText(info.dayname_[7 + d], UbxLocale_full_dayofweek(data, d));
    }
    for (int m = 0; m < 12; ++m) {
        // Months use the same layout with 12 as the offset: 0 to 11 are short and 12 to 23 are
        // full, so the full name of the third month is at 12 + 2 = 14.
        assignText(info.monthname_[m], UbxLocale_abbrev_monthname(data, m));
        assignText(info.monthname_[12 + m], UbxLocale_full_monthname(data, m));
    }
    assignText(info.am_pm_[0], UbxLocale_am_str(data));
    assignText(info.am_pm_[1], UbxLocale_pm_str(data));
    // This format is assigned directly and not through assignText, because namedTimeFormat has
    // already replaced a null pointer.
    info.time_format_.assign(namedTimeFormat(UbxLocale_t_fmt(data)));
    assignText(info.date_format_, UbxLocale_d_fmt(data));
    assignText(info.date_time_format_, UbxLocale_d_t_fmt(data));
    assignText(info.long_date_format_, UbxLocale_long_d_fmt(data));
    assignText(info.long_date_time_format_, UbxLocale_long_d_t_fmt(data));
    // The order of day, month and year is worked out from the date format, so date_format_ has to
    // be filled before this call.
    t.dateorder_ = getDateOrder(info.date_format_.c_str());
}

// Both versions are instantiated explicitly so that code in other source files can call the
// function without seeing its definition.
template void assignNamedTimeInfo<char>(time_init<char>&, UbxLocale_time*);
template void assignNamedTimeInfo<wchar_t>(time_init<wchar_t>&, UbxLocale_time*);

template <class Ch>
time_init<Ch>::time_init(const char* name, allocator& a) : timeinfo_(a), dateorder_(time_base::no_order) {
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    // The category is needed only while the tables are filled. The facet data keeps copies of the
    // texts in its own strings, so nothing points into the category once the constructor ends.
    UbxLocale_time* data = acquireTime(name, buffer, nullptr, &error);
    if (data == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "time");
    // The category goes back also when filling the tables fails.
    struct Release {
        UbxLocale_time* data;
        ~Release() { releaseTime(data); }
    } release{data};
    // Also replaces the no_order that dateorder_ was initialised with.
    assignNamedTimeInfo(*this, data);
}

// Only this constructor is instantiated here, not the whole of time_init, so other members have to
// be provided where they are defined.
template time_init<char>::time_init(const char*, allocator&);
template time_init<wchar_t>::time_init(const char*, allocator&);

} // namespace impl

} // namespace ubxc
