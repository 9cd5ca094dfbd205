// The thin binding between the named locales and the C library's locale
// objects: one handle per locale category, names and defaults, and the data
// that the named facets read.
//
// A category handle is the C library's locale object made for that one
// category (its other categories are those of "C"). The functions keep no
// state; handles are only read after creation, so they may be shared by
// facets on any number of threads.
#pragma once

#include <cstddef>
#include <cwchar>
#include <nl_types.h>

// Opaque category handles.
struct UbxLocale_ctype;
struct UbxLocale_numeric;
struct UbxLocale_time;
struct UbxLocale_collate;
struct UbxLocale_monetary;
struct UbxLocale_messages;
struct UbxLocale_codecvt;
// A hint passed from one category's creation to the next; this binding never
// produces one and ignores those given to it.
struct UbxLocale_name_hint;

// Error codes written by the create functions.
constexpr int UBX_LOCALE_ERR_CATEGORY = 1;
constexpr int UBX_LOCALE_ERR_NAME = 2;
constexpr int UBX_LOCALE_ERR_PLATFORM = 3;
constexpr int UBX_LOCALE_ERR_MEMORY = 4;

// Name buffers given to the name, default and extract functions hold at
// least this many characters.
constexpr size_t UBX_LOCALE_NAME_BUFFER = 256;

void UbxLocale_init();
void UbxLocale_final();

// Life cycle, names and defaults of each category. create sets *error to 2
// before asking the C library, so a null result always carries a code.
// name gives the name the locale object records for the category; default
// the environment's name ("LC_ALL", then the category's variable, then
// "LANG", else "C"); extract the category's part of a composite name (a
// simple name unchanged, null when the composite name lacks the category).
#define UBX_LOCALE_DECLARE_CATEGORY(cat)                                                                   \
    UbxLocale_##cat* UbxLocale_##cat##_create(const char* name, UbxLocale_name_hint* hint, int* error);    \
    void UbxLocale_##cat##_destroy(UbxLocale_##cat* handle);                                               \
    const char* UbxLocale_##cat##_name(UbxLocale_##cat* handle, char* buffer);                             \
    const char* UbxLocale_##cat##_default(char* buffer);                                                   \
    const char* UbxLocale_extract_##cat##_name(const char* name, char* buffer, UbxLocale_name_hint* hint); \
    UbxLocale_name_hint* UbxLocale_get_##cat##_hint(UbxLocale_##cat* handle);

UBX_LOCALE_DECLARE_CATEGORY(ctype)
UBX_LOCALE_DECLARE_CATEGORY(numeric)
UBX_LOCALE_DECLARE_CATEGORY(time)
UBX_LOCALE_DECLARE_CATEGORY(collate)
UBX_LOCALE_DECLARE_CATEGORY(monetary)
UBX_LOCALE_DECLARE_CATEGORY(messages)
#undef UBX_LOCALE_DECLARE_CATEGORY

// The wide conversion category exists for "C" only (the handle 1); any other
// name gives null with error code 3.
UbxLocale_codecvt* UbxLocale_codecvt_create(const char* name, UbxLocale_name_hint* hint, int* error);
void UbxLocale_codecvt_destroy(UbxLocale_codecvt* handle);
const char* UbxLocale_codecvt_name(UbxLocale_codecvt* handle, char* buffer);

// Character classification and case mapping. The narrow table is the C
// library's own (256 masks indexed by the unsigned byte).
const unsigned short* UbxLocale_ctype_table(UbxLocale_ctype* handle);
int UbxLocale_toupper(UbxLocale_ctype* handle, int c);
int UbxLocale_tolower(UbxLocale_ctype* handle, int c);
// The subset of mask whose classes contain c.
unsigned short UbxWLocale_ctype(UbxLocale_ctype* handle, wchar_t c, unsigned short mask);
wchar_t UbxWLocale_toupper(UbxLocale_ctype* handle, wchar_t c);
wchar_t UbxWLocale_tolower(UbxLocale_ctype* handle, wchar_t c);

// One byte per character in both directions.
int UbxWLocale_mb_cur_max(UbxLocale_codecvt* handle);
int UbxWLocale_mb_cur_min(UbxLocale_codecvt* handle);
int UbxWLocale_is_stateless(UbxLocale_codecvt* handle);
int UbxWLocale_mbtowc(UbxLocale_codecvt* handle, wchar_t* to, const char* from, size_t length, mbstate_t* state);
int UbxWLocale_wctomb(UbxLocale_codecvt* handle, char* to, size_t length, wchar_t c, mbstate_t* state);
int UbxWLocale_unshift(UbxLocale_codecvt* handle, mbstate_t* state, char* buffer, size_t length, char** next);

// Collation of counted texts, 63 characters at a time.
int UbxLocale_strcmp(UbxLocale_collate* handle, const char* s1, size_t n1, const char* s2, size_t n2);
int UbxWLocale_strcmp(UbxLocale_collate* handle, const wchar_t* s1, size_t n1, const wchar_t* s2, size_t n2);
// The transformed length (which may exceed size), or all ones when no
// temporary buffer could be had. A null destination with size 0 measures.
size_t UbxLocale_strxfrm(UbxLocale_collate* handle, char* to, size_t size, const char* from, size_t n);
size_t UbxWLocale_strxfrm(UbxLocale_collate* handle, wchar_t* to, size_t size, const wchar_t* from, size_t n);

// Numeric data.
char UbxLocale_decimal_point(UbxLocale_numeric* handle);
char UbxLocale_thousands_sep(UbxLocale_numeric* handle);
const char* UbxLocale_grouping(UbxLocale_numeric* handle);
wchar_t UbxWLocale_decimal_point(UbxLocale_numeric* handle);
wchar_t UbxWLocale_thousands_sep(UbxLocale_numeric* handle);
const char* UbxLocale_true(UbxLocale_numeric* handle);
const char* UbxLocale_false(UbxLocale_numeric* handle);
// The widening functions copy each byte as the wide character of the same
// value into buffer (size wide characters, at least 1), stopping when one
// place is left, and terminate it.
const wchar_t* UbxWLocale_true(UbxLocale_numeric* handle, wchar_t* buffer, size_t size);
const wchar_t* UbxWLocale_false(UbxLocale_numeric* handle, wchar_t* buffer, size_t size);

// Monetary data.
const char* UbxLocale_int_curr_symbol(UbxLocale_monetary* handle);
const char* UbxLocale_currency_symbol(UbxLocale_monetary* handle);
char UbxLocale_mon_decimal_point(UbxLocale_monetary* handle);
char UbxLocale_mon_thousands_sep(UbxLocale_monetary* handle);
const char* UbxLocale_mon_grouping(UbxLocale_monetary* handle);
const char* UbxLocale_positive_sign(UbxLocale_monetary* handle);
const char* UbxLocale_negative_sign(UbxLocale_monetary* handle);
char UbxLocale_int_frac_digits(UbxLocale_monetary* handle);
char UbxLocale_frac_digits(UbxLocale_monetary* handle);
char UbxLocale_p_cs_precedes(UbxLocale_monetary* handle);
char UbxLocale_p_sep_by_space(UbxLocale_monetary* handle);
char UbxLocale_n_cs_precedes(UbxLocale_monetary* handle);
char UbxLocale_n_sep_by_space(UbxLocale_monetary* handle);
char UbxLocale_p_sign_posn(UbxLocale_monetary* handle);
char UbxLocale_n_sign_posn(UbxLocale_monetary* handle);
const wchar_t* UbxWLocale_int_curr_symbol(UbxLocale_monetary* handle, wchar_t* buffer, size_t size);
const wchar_t* UbxWLocale_currency_symbol(UbxLocale_monetary* handle, wchar_t* buffer, size_t size);
const wchar_t* UbxWLocale_positive_sign(UbxLocale_monetary* handle, wchar_t* buffer, size_t size);
const wchar_t* UbxWLocale_negative_sign(UbxLocale_monetary* handle, wchar_t* buffer, size_t size);
wchar_t UbxWLocale_mon_decimal_point(UbxLocale_monetary* handle);
wchar_t UbxWLocale_mon_thousands_sep(UbxLocale_monetary* handle);

// Time data: day 0 (Sunday) to 6, month 0 to 11.
const char* UbxLocale_abbrev_dayofweek(UbxLocale_time* handle, int day);
const char* UbxLocale_full_dayofweek(UbxLocale_time* handle, int day);
const char* UbxLocale_abbrev_monthname(UbxLocale_time* handle, int month);
const char* UbxLocale_full_monthname(UbxLocale_time* handle, int month);
const char* UbxLocale_am_str(UbxLocale_time* handle);
const char* UbxLocale_pm_str(UbxLocale_time* handle);
const char* UbxLocale_d_t_fmt(UbxLocale_time* handle);
const char* UbxLocale_d_fmt(UbxLocale_time* handle);
const char* UbxLocale_t_fmt(UbxLocale_time* handle);
const char* UbxLocale_long_d_fmt(UbxLocale_time* handle);
const char* UbxLocale_long_d_t_fmt(UbxLocale_time* handle);
const wchar_t* UbxWLocale_abbrev_dayofweek(UbxLocale_time* handle, int day, wchar_t* buffer, size_t size);
const wchar_t* UbxWLocale_full_dayofweek(UbxLocale_time* handle, int day, wchar_t* buffer, size_t size);
const wchar_t* UbxWLocale_abbrev_monthname(UbxLocale_time* handle, int month, wchar_t* buffer, size_t size);
const wchar_t* UbxWLocale_full_monthname(UbxLocale_time* handle, int month, wchar_t* buffer, size_t size);
const wchar_t* UbxWLocale_am_str(UbxLocale_time* handle, wchar_t* buffer, size_t size);
const wchar_t* UbxWLocale_pm_str(UbxLocale_time* handle, wchar_t* buffer, size_t size);

// Message catalogs (the handle is not used).
nl_catd UbxLocale_catopen(UbxLocale_messages* handle, const char* catalog);
const char* UbxLocale_catgets(UbxLocale_messages* handle, nl_catd catalog, int set, int message, const char* dflt);
int UbxLocale_catclose(UbxLocale_messages* handle, nl_catd catalog);
