// The binding of the named locales to the C library's locale objects.
#include "ubx/base/impl/locale/locale_binding.hpp"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include <initializer_list>

namespace {

// The category handles are the C library's locale_t under other type names, and this turns them
// back. The codecvt handle is only a marker value and must not be passed here.
locale_t lc(const void* handle) { return static_cast<locale_t>(const_cast<void*>(handle)); }

// The text belongs to the locale object and must not be used after the handle is destroyed. A null
// answer becomes "", so callers can read the first byte without a check.
const char* langinfo(const void* handle, nl_item item) {
    const char* s = nl_langinfo_l(item, lc(handle));
    return s != nullptr ? s : "";
}

// An empty item gives '\0'. Numeric items such as FRAC_DIGITS also arrive as a string whose first
// byte is the number itself: two digits is '\2', not '2'.
char firstByte(const void* handle, nl_item item) { return langinfo(handle, item)[0]; }

// A digit-group separator is one character of the facets. One that takes
// several bytes (the narrow no-break space of UTF-8 locales) has no such
// character: its first byte alone would put half a character between the
// digits, so the locale is read as having no separator and no grouping.
char groupSeparator(const void* handle, nl_item item) {
    // The second byte is read only when the first is not the terminator. "." gives '.', while an
    // empty item and a three-byte separator both give '\0'.
    const char* s = langinfo(handle, item);
    return s[0] != '\0' && s[1] == '\0' ? s[0] : '\0';
}

// The step through unsigned char prevents sign extension: where char is signed, 0xE9 is -23 and
// would otherwise widen to a huge or negative value instead of 0xE9.
wchar_t widenByte(char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); }

// Widens byte by byte without decoding, so a euro sign in UTF-8 becomes three wide characters.
// Text that does not fit is cut to size - 1: 20 characters in a buffer of 16 leave 15. Size must
// be at least 1, because the terminator is written even for null or empty text.
const wchar_t* widenCopy(const char* text, wchar_t* buffer, size_t size) {
    size_t i = 0;
    if (text != nullptr)
        for (; text[i] != '\0' && i + 1 < size; ++i) buffer[i] = widenByte(text[i]);
    buffer[i] = 0;
    return buffer;
}

// The name the locale object records for a category, copied into buffer.
const char* recordedName(const void* handle, int category, char* buffer) {
    // The names are read from a member of glibc's own locale structure, indexed by category
    // number. A missing name gives null and leaves the buffer untouched.
    const char* n = lc(handle)->__names[category];
    if (n == nullptr) return nullptr;
    // strncpy writes no terminator when the name fills the space, so the last byte is set by hand.
    // The buffer must hold UBX_LOCALE_NAME_BUFFER bytes.
    strncpy(buffer, n, UBX_LOCALE_NAME_BUFFER - 1);
    buffer[UBX_LOCALE_NAME_BUFFER - 1] = '\0';
    return buffer;
}

// Follows the POSIX order of precedence, in which LC_ALL overrides the category's variable and
// LANG comes last. A variable set to an empty string counts as unset. The result may point into
// the environment, so a later change of that variable can invalidate it.
const char* defaultName(const char* variable) {
    for (const char* v : {"LC_ALL", variable, "LANG"}) {
        const char* value = getenv(v);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

// Picks one category out of a composite name: from "LC_CTYPE=de_DE;LC_TIME=C" the key "LC_TIME="
// yields "C". A plain name, or null, comes back as it is and the buffer stays unused, so callers
// must use the returned pointer and not the buffer. A composite name without the key gives null.
const char* extractName(const char* name, const char* key, char* buffer) {
    if (name == nullptr || strncmp(name, "LC_", 3) != 0) return name;
    const char* p = strstr(name, key);
    if (p == nullptr) return nullptr;
    p += strlen(key);
    size_t n = 0;
    // The value ends at the next semicolon or the end of the name. A longer value is cut so that
    // the terminator still fits.
    while (p[n] != '\0' && p[n] != ';' && n < UBX_LOCALE_NAME_BUFFER - 1) {
        buffer[n] = p[n];
        ++n;
    }
    buffer[n] = '\0';
    return buffer;
}

// Day, month and other indexed items outside their range read nothing.
const char* indexedItem(const void* handle, nl_item first, int index, int count) {
    // The items of one table are numbered in sequence, so an index past the end would name an item
    // of some other table.
    if (index < 0 || index >= count) return "";
    return langinfo(handle, static_cast<nl_item>(first + index));
}

// Copies up to 63 characters into chunk, which must hold 64, and ends them with a zero. Both s and
// n are references and move on, so repeated calls walk the text: 100 characters give 63 and then
// 37. With n at 0 the chunk is an empty string.
template <class Ch>
size_t chunkOf(const Ch*& s, size_t& n, Ch* chunk) {
    const size_t k = n < 63 ? n : 63;
    for (size_t i = 0; i < k; ++i) chunk[i] = s[i];
    chunk[k] = 0;
    s += k;
    n -= k;
    return k;
}

// The C library's comparison needs terminated strings, but the texts come with lengths, so they
// are compared in terminated pieces without allocating memory. The first unequal pair decides. If
// one text runs out, its piece is empty: 70 characters against their own first 63 are equal in
// round one, then seven characters meet "".
template <class Ch, class Coll>
int chunkedCompare(const Ch* s1, size_t n1, const Ch* s2, size_t n2, Coll coll) {
    if (n1 == 0 && n2 == 0) return 0;
    Ch a[64];
    Ch b[64];
    while (n1 > 0 || n2 > 0) {
        chunkOf(s1, n1, a);
        chunkOf(s2, n2, b);
        const int r = coll(a, b);
        if (r != 0) return r;
    }
    return 0;
}

// Returns the length of the transformed key without its terminator, as strxfrm does. A result of
// size or more means the key did not fit and the contents of the buffer cannot be used.
template <class Ch, class Xfrm>
size_t countedTransform(Ch* to, size_t size, const Ch* from, size_t n, Xfrm xfrm) {
    if (n == 0) {
        if (to != nullptr && size > 0) to[0] = 0;
        return 0;
    }
    // Every text is copied: whether a terminator follows the caller's text
    // cannot be learnt without reading beyond it.
    Ch* copy = static_cast<Ch*>(malloc((n + 1) * sizeof(Ch)));
    // Running out of memory is reported as the largest size_t, so callers must check for that
    // value before using the result as a length.
    if (copy == nullptr) return ~size_t(0);
    memcpy(copy, from, n * sizeof(Ch));
    copy[n] = 0;
    const size_t r = xfrm(to, copy, size);
    free(copy);
    return r;
}

} // namespace

// There is no shared state to prepare or release: each create function makes its own object.
void UbxLocale_init() {}
void UbxLocale_final() {}

// Defines the life cycle and naming functions of one category. Create sets *error even when it
// succeeds, so only a null result means failure. The mask selects what newlocale loads by name,
// and the rest comes from the "C" locale. The index finds the recorded name, and the key includes
// the equals sign that extractName searches for. Each handle must be given back through the
// matching destroy, which accepts null.
#define UBX_LOCALE_DEFINE_CATEGORY(cat, mask, index, variable, key)                                        \
    UbxLocale_##cat* UbxLocale_##cat##_create(const char* name, UbxLocale_name_hint*, int* error) {        \
        *error = UBX_LOCALE_ERR_NAME;                                                                      \
        return reinterpret_cast<UbxLocale_##cat*>(newlocale(mask, name, nullptr));                         \
    }                                                                                                      \
    void UbxLocale_##cat##_destroy(UbxLocale_##cat* handle) {                                              \
        if (handle != nullptr) freelocale(lc(handle));                                                     \
    }                                                                                                      \
    const char* UbxLocale_##cat##_name(UbxLocale_##cat* handle, char* buffer) {                            \
        return recordedName(handle, index, buffer);                                                        \
    }                                                                                                      \
    const char* UbxLocale_##cat##_default(char*) { return defaultName(variable); }                         \
    const char* UbxLocale_extract_##cat##_name(const char* name, char* buffer, UbxLocale_name_hint*) {    \
        return extractName(name, key, buffer);                                                             \
    }                                                                                                      \
    UbxLocale_name_hint* UbxLocale_get_##cat##_hint(UbxLocale_##cat*) { return nullptr; }

UBX_LOCALE_DEFINE_CATEGORY(ctype, LC_CTYPE_MASK, LC_CTYPE, "LC_CTYPE", "LC_CTYPE=")
// The yes and no strings that serve as the numeric category's true and false
// names belong to the C library's messages category, so the numeric object
// takes that category from the same name.
UBX_LOCALE_DEFINE_CATEGORY(numeric, LC_NUMERIC_MASK | LC_MESSAGES_MASK, LC_NUMERIC, "LC_NUMERIC", "LC_NUMERIC=")
UBX_LOCALE_DEFINE_CATEGORY(time, LC_TIME_MASK, LC_TIME, "LC_TIME", "LC_TIME=")
UBX_LOCALE_DEFINE_CATEGORY(collate, LC_COLLATE_MASK, LC_COLLATE, "LC_COLLATE", "LC_COLLATE=")
UBX_LOCALE_DEFINE_CATEGORY(monetary, LC_MONETARY_MASK, LC_MONETARY, "LC_MONETARY", "LC_MONETARY=")
UBX_LOCALE_DEFINE_CATEGORY(messages, LC_MESSAGES_MASK, LC_MESSAGES, "LC_MESSAGES", "LC_MESSAGES=")
#undef UBX_LOCALE_DEFINE_CATEGORY

UbxLocale_codecvt* UbxLocale_codecvt_create(const char* name, UbxLocale_name_hint*, int* error) {
    // The value 1 is a marker that is merely not null; the codecvt functions ignore their handle,
    // so it is never dereferenced. On this path *error is left unwritten, unlike in the categories
    // above.
    if (name != nullptr && strcmp(name, "C") == 0) return reinterpret_cast<UbxLocale_codecvt*>(1);
    *error = UBX_LOCALE_ERR_PLATFORM;
    return nullptr;
}

void UbxLocale_codecvt_destroy(UbxLocale_codecvt*) {}

const char* UbxLocale_codecvt_name(UbxLocale_codecvt*, char* buffer) {
    // "C" is the only name a codecvt handle can have been created with, so the answer is constant.
    // The buffer needs two bytes.
    strcpy(buffer, "C");
    return buffer;
}

// The table belongs to the locale object, so a facet that keeps this pointer must keep the handle
// alive as well.
const unsigned short* UbxLocale_ctype_table(UbxLocale_ctype* handle) { return lc(handle)->__ctype_b; }

// Only the low byte of c counts, so a negative char finds its proper entry: -23 becomes 233, which
// is 0xE9, and a Latin-1 locale answers 0xC9.
int UbxLocale_toupper(UbxLocale_ctype* handle, int c) {
    return lc(handle)->__ctype_toupper[static_cast<unsigned char>(c)];
}

int UbxLocale_tolower(UbxLocale_ctype* handle, int c) {
    return lc(handle)->__ctype_tolower[static_cast<unsigned char>(c)];
}

// Returns the part of mask that holds for the character. For L'7' and a mask of 3072 (1024 for
// alpha plus 2048 for digit) the result is 2048. Classes not asked for are not tested, and a mask
// bit without a row in the table is dropped from the result.
unsigned short UbxWLocale_ctype(UbxLocale_ctype* handle, wchar_t c, unsigned short mask) {
    const locale_t l = lc(handle);
    const wint_t w = static_cast<wint_t>(c);
    struct {
        unsigned short bit;
        int (*test)(wint_t, locale_t);
    } const classes[] = {{1024, iswalpha_l}, {2, iswcntrl_l},     {2048, iswdigit_l},
                         {16384, iswprint_l}, {4, iswpunct_l},    {8192, iswspace_l},
                         {4096, iswxdigit_l}, {256, iswupper_l}, {512, iswlower_l}};
    unsigned short result = 0;
    for (const auto& k : classes)
        if ((mask & k.bit) != 0 && k.test(w, l) != 0) result = static_cast<unsigned short>(result | k.bit);
    return result;
}

// The mapping is one to one, so a character without a single capital comes back unchanged.
wchar_t UbxWLocale_toupper(UbxLocale_ctype* handle, wchar_t c) {
    return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), lc(handle)));
}

wchar_t UbxWLocale_tolower(UbxLocale_ctype* handle, wchar_t c) {
    return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), lc(handle)));
}

// These three constants describe the only conversion there is, one byte per character with no
// shift state, and must agree with the functions below, which report 1 for each character.
int UbxWLocale_mb_cur_max(UbxLocale_codecvt*) { return 1; }
int UbxWLocale_mb_cur_min(UbxLocale_codecvt*) { return 1; }
int UbxWLocale_is_stateless(UbxLocale_codecvt*) { return 1; }

// The length is not looked at, so the caller must have at least one byte left. A zero byte also
// returns 1, where the C library's mbtowc returns 0, so it is consumed like any other character.
int UbxWLocale_mbtowc(UbxLocale_codecvt*, wchar_t* to, const char* from, size_t, mbstate_t*) {
    *to = widenByte(*from);
    return 1;
}

// Keeps the low byte and reports no error for larger characters: 0x20AC is written as 0xAC. The
// caller must have room for one byte.
int UbxWLocale_wctomb(UbxLocale_codecvt*, char* to, size_t, wchar_t c, mbstate_t*) {
    *to = static_cast<char>(static_cast<unsigned char>(c & 0xFF));
    return 1;
}

// No shift state means no closing sequence: next stays at the start of the buffer and the count of
// bytes is 0.
int UbxWLocale_unshift(UbxLocale_codecvt*, mbstate_t*, char* buffer, size_t, char** next) {
    *next = buffer;
    return 0;
}

// Neither text needs a terminator, as chunkedCompare makes its own. Only the sign of the result
// has a meaning.
int UbxLocale_strcmp(UbxLocale_collate* handle, const char* s1, size_t n1, const char* s2, size_t n2) {
    const locale_t l = lc(handle);
    return chunkedCompare(s1, n1, s2, n2, [l](const char* a, const char* b) { return strcoll_l(a, b, l); });
}

int UbxWLocale_strcmp(UbxLocale_collate* handle, const wchar_t* s1, size_t n1, const wchar_t* s2, size_t n2) {
    const locale_t l = lc(handle);
    return chunkedCompare(s1, n1, s2, n2, [l](const wchar_t* a, const wchar_t* b) { return wcscoll_l(a, b, l); });
}

size_t UbxLocale_strxfrm(UbxLocale_collate* handle, char* to, size_t size, const char* from, size_t n) {
    const locale_t l = lc(handle);
    return countedTransform(to, size, from, n,
                            [l](char* d, const char* s, size_t m) { return strxfrm_l(d, s, m, l); });
}

// Here size and the result count wide characters, not bytes.
size_t UbxWLocale_strxfrm(UbxLocale_collate* handle, wchar_t* to, size_t size, const wchar_t* from, size_t n) {
    const locale_t l = lc(handle);
    return countedTransform(to, size, from, n,
                            [l](wchar_t* d, const wchar_t* s, size_t m) { return wcsxfrm_l(d, s, m, l); });
}

char UbxLocale_decimal_point(UbxLocale_numeric* handle) { return firstByte(handle, RADIXCHAR); }
char UbxLocale_thousands_sep(UbxLocale_numeric* handle) { return groupSeparator(handle, THOUSEP); }

// Uses the same test as UbxLocale_thousands_sep, so there cannot be a grouping without a separator
// to put between the groups.
const char* UbxLocale_grouping(UbxLocale_numeric* handle) {
    return groupSeparator(handle, THOUSEP) == '\0' ? "" : langinfo(handle, GROUPING);
}

wchar_t UbxWLocale_decimal_point(UbxLocale_numeric* handle) { return widenByte(firstByte(handle, RADIXCHAR)); }
// Goes through the narrow function, so a separator of several bytes is absent from the wide facet
// too.
wchar_t UbxWLocale_thousands_sep(UbxLocale_numeric* handle) { return widenByte(UbxLocale_thousands_sep(handle)); }
// Reads an item of the messages category, which works because the numeric handle was created with
// that category's mask as well.
const char* UbxLocale_true(UbxLocale_numeric* handle) { return langinfo(handle, YESSTR); }
const char* UbxLocale_false(UbxLocale_numeric* handle) { return langinfo(handle, NOSTR); }

const wchar_t* UbxWLocale_true(UbxLocale_numeric* handle, wchar_t* buffer, size_t size) {
    return widenCopy(langinfo(handle, YESSTR), buffer, size);
}

const wchar_t* UbxWLocale_false(UbxLocale_numeric* handle, wchar_t* buffer, size_t size) {
    return widenCopy(langinfo(handle, NOSTR), buffer, size);
}

// The C standard gives this text four characters, a three-letter currency code and the character
// that separates it from the amount, as in "EUR ". It is returned whole, while the wide form below
// is cut to the caller's buffer.
const char* UbxLocale_int_curr_symbol(UbxLocale_monetary* handle) { return langinfo(handle, INT_CURR_SYMBOL); }
const char* UbxLocale_currency_symbol(UbxLocale_monetary* handle) { return langinfo(handle, CURRENCY_SYMBOL); }
char UbxLocale_mon_decimal_point(UbxLocale_monetary* handle) { return firstByte(handle, MON_DECIMAL_POINT); }
char UbxLocale_mon_thousands_sep(UbxLocale_monetary* handle) {
    return groupSeparator(handle, MON_THOUSANDS_SEP);
}

// The monetary category follows the numeric rule: no single-byte separator, no grouping.
const char* UbxLocale_mon_grouping(UbxLocale_monetary* handle) {
    return groupSeparator(handle, MON_THOUSANDS_SEP) == '\0' ? "" : langinfo(handle, MON_GROUPING);
}

const char* UbxLocale_positive_sign(UbxLocale_monetary* handle) { return langinfo(handle, POSITIVE_SIGN); }
const char* UbxLocale_negative_sign(UbxLocale_monetary* handle) { return langinfo(handle, NEGATIVE_SIGN); }

namespace {
// Only the exact name "C" matches; "C.UTF-8" does not, and its values are passed on as the C
// library reports them.
bool isCMonetary(UbxLocale_monetary* handle) {
    const char* n = lc(handle)->__names[LC_MONETARY];
    return n != nullptr && strcmp(n, "C") == 0;
}
} // namespace

// The "C" locale marks its fraction digits as not available with CHAR_MAX, which would read as a
// huge count, so 0 is returned instead. For other names CHAR_MAX can still come through, and the
// caller has to deal with it.
char UbxLocale_int_frac_digits(UbxLocale_monetary* handle) {
    return isCMonetary(handle) ? 0 : firstByte(handle, INT_FRAC_DIGITS);
}

char UbxLocale_frac_digits(UbxLocale_monetary* handle) {
    return isCMonetary(handle) ? 0 : firstByte(handle, FRAC_DIGITS);
}

// This and the five functions below return small numbers, not digit characters. CHAR_MAX, meaning
// unspecified, is passed on unchanged, so callers need a default for it.
char UbxLocale_p_cs_precedes(UbxLocale_monetary* handle) { return firstByte(handle, P_CS_PRECEDES); }
char UbxLocale_p_sep_by_space(UbxLocale_monetary* handle) { return firstByte(handle, P_SEP_BY_SPACE); }
char UbxLocale_n_cs_precedes(UbxLocale_monetary* handle) { return firstByte(handle, N_CS_PRECEDES); }
char UbxLocale_n_sep_by_space(UbxLocale_monetary* handle) { return firstByte(handle, N_SEP_BY_SPACE); }
char UbxLocale_p_sign_posn(UbxLocale_monetary* handle) { return firstByte(handle, P_SIGN_POSN); }
char UbxLocale_n_sign_posn(UbxLocale_monetary* handle) { return firstByte(handle, N_SIGN_POSN); }

// The four wide texts are copies in the caller's buffer, and the returned pointer is that buffer,
// so a second call with the same buffer overwrites the first text.
const wchar_t* UbxWLocale_int_curr_symbol(UbxLocale_monetary* handle, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_int_curr_symbol(handle), buffer, size);
}

const wchar_t* UbxWLocale_currency_symbol(UbxLocale_monetary* handle, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_currency_symbol(handle), buffer, size);
}

const wchar_t* UbxWLocale_positive_sign(UbxLocale_monetary* handle, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_positive_sign(handle), buffer, size);
}

const wchar_t* UbxWLocale_negative_sign(UbxLocale_monetary* handle, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_negative_sign(handle), buffer, size);
}

wchar_t UbxWLocale_mon_decimal_point(UbxLocale_monetary* handle) {
    return widenByte(UbxLocale_mon_decimal_point(handle));
}

wchar_t UbxWLocale_mon_thousands_sep(UbxLocale_monetary* handle) {
    return widenByte(UbxLocale_mon_thousands_sep(handle));
}

// Days count from 0 for Sunday to 6, as in tm_wday, and months further down from 0 for January to
// 11. Any other index gives an empty string.
const char* UbxLocale_abbrev_dayofweek(UbxLocale_time* handle, int day) {
    return indexedItem(handle, ABDAY_1, day, 7);
}
const char* UbxLocale_full_dayofweek(UbxLocale_time* handle, int day) { return indexedItem(handle, DAY_1, day, 7); }
const char* UbxLocale_abbrev_monthname(UbxLocale_time* handle, int month) {
    return indexedItem(handle, ABMON_1, month, 12);
}
const char* UbxLocale_full_monthname(UbxLocale_time* handle, int month) {
    return indexedItem(handle, MON_1, month, 12);
}
const char* UbxLocale_am_str(UbxLocale_time* handle) { return langinfo(handle, AM_STR); }
const char* UbxLocale_pm_str(UbxLocale_time* handle) { return langinfo(handle, PM_STR); }
const char* UbxLocale_d_t_fmt(UbxLocale_time* handle) { return langinfo(handle, D_T_FMT); }
const char* UbxLocale_d_fmt(UbxLocale_time* handle) { return langinfo(handle, D_FMT); }
const char* UbxLocale_t_fmt(UbxLocale_time* handle) { return langinfo(handle, T_FMT); }
// The long formats are taken from the era-based items, which can be empty in a locale that defines
// no era, so callers must expect "".
const char* UbxLocale_long_d_fmt(UbxLocale_time* handle) { return langinfo(handle, ERA_D_FMT); }
const char* UbxLocale_long_d_t_fmt(UbxLocale_time* handle) { return langinfo(handle, ERA_D_T_FMT); }

// An index out of range ends as an empty wide string, since the narrow function's "" goes through
// widenCopy like any other text.
const wchar_t* UbxWLocale_abbrev_dayofweek(UbxLocale_time* handle, int day, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_abbrev_dayofweek(handle, day), buffer, size);
}
const wchar_t* UbxWLocale_full_dayofweek(UbxLocale_time* handle, int day, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_full_dayofweek(handle, day), buffer, size);
}
const wchar_t* UbxWLocale_abbrev_monthname(UbxLocale_time* handle, int month, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_abbrev_monthname(handle, month), buffer, size);
}
const wchar_t* UbxWLocale_full_monthname(UbxLocale_time* handle, int month, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_full_monthname(handle, month), buffer, size);
}
const wchar_t* UbxWLocale_am_str(UbxLocale_time* handle, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_am_str(handle), buffer, size);
}
const wchar_t* UbxWLocale_pm_str(UbxLocale_time* handle, wchar_t* buffer, size_t size) {
    return widenCopy(UbxLocale_pm_str(handle), buffer, size);
}

// The messages handle plays no part: NL_CAT_LOCALE makes catopen follow the messages category of
// the current locale. Failure is reported as the catalog value -1, not as null.
nl_catd UbxLocale_catopen(UbxLocale_messages*, const char* catalog) { return catopen(catalog, NL_CAT_LOCALE); }

// The default text itself is returned when the message cannot be found, so it must live as long as
// the result is used.
const char* UbxLocale_catgets(UbxLocale_messages*, nl_catd catalog, int set, int message, const char* dflt) {
    return catgets(catalog, set, message, dflt);
}

// Texts obtained from the catalog must not be used after this call. It returns 0 on success and -1
// on failure.
int UbxLocale_catclose(UbxLocale_messages*, nl_catd catalog) { return catclose(catalog); }
