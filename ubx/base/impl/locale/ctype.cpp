// The classic character classification facets over the C library's tables
// of the "C" locale.
#include <ctype.h>

#include "ubx/base/locale/ctype.hpp"
#include "ubx/ext/algorithm.hpp"
#include "ubx/impl/c_locale.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc {

namespace {

// The tables of the "C" locale, not those of the locale in force: an
// application may set its own (under Turkish rules "i" would stay "i"), and
// the classic facets must not follow it. The tables are indexed from -128
// to 255, as those of the locale in force are.
const ctype_base::mask* cLocaleClassTable() { return impl::cLocale()->__ctype_b; }
const int* cLocaleUpperTable() { return impl::cLocale()->__ctype_toupper; }
const int* cLocaleLowerTable() { return impl::cLocale()->__ctype_tolower; }

} // namespace

// Takes ownership of the table: the allocator is remembered, and the destructor gives the table
// back to it. The table therefore has to come from that same allocator.
ctype<char>::ctype(mask* table, size_t, allocator& a) : p_ma_(&a), ctype_table_(table) {}

// A null p_ma_ marks the table as borrowed from the C library, so the destructor leaves it alone.
ctype<char>::ctype(size_t) : p_ma_(nullptr), ctype_table_(cLocaleClassTable()) {}

ctype<char>::~ctype() {
    if (p_ma_ != nullptr) p_ma_->deallocate(const_cast<mask*>(ctype_table_));
}

const ctype_base::mask* ctype<char>::classic_table() { return cLocaleClassTable(); }

// Returns the first character that has at least one of the classes in m, or high if there is none.
const char* ctype<char>::scan_is(mask m, const char* low, const char* high) const {
    const mask* t = ctype_table_;
    // Four characters are tested per round while at least four are left, and the loop below takes
    // the rest: a range of 6 has one round here and two steps there.
    for (; high - low >= 4; low += 4) {
        // The index goes through unsigned char so that it lies in 0 to 255. An owned table need
        // not have entries below 0, which a signed char from 0x80 up would ask for.
        if (t[static_cast<unsigned char>(low[0])] & m) return low;
        if (t[static_cast<unsigned char>(low[1])] & m) return low + 1;
        if (t[static_cast<unsigned char>(low[2])] & m) return low + 2;
        if (t[static_cast<unsigned char>(low[3])] & m) return low + 3;
    }
    for (; low < high; ++low)
        if (t[static_cast<unsigned char>(*low)] & m) return low;
    return high;
}

// The mirror image of scan_is: it stops at the first character that has none of the classes in m,
// with the same rounds of four and the same result of high when the scan finds nothing.
const char* ctype<char>::scan_not(mask m, const char* low, const char* high) const {
    const mask* t = ctype_table_;
    for (; high - low >= 4; low += 4) {
        if (!(t[static_cast<unsigned char>(low[0])] & m)) return low;
        if (!(t[static_cast<unsigned char>(low[1])] & m)) return low + 1;
        if (!(t[static_cast<unsigned char>(low[2])] & m)) return low + 2;
        if (!(t[static_cast<unsigned char>(low[3])] & m)) return low + 3;
    }
    for (; low < high; ++low)
        if (!(t[static_cast<unsigned char>(*low)] & m)) return low;
    return high;
}

// Case mapping reads the "C" locale's own table and not ctype_table_, so a table handed to the
// constructor changes classification but not case.
char ctype<char>::do_toupper(char c) const {
    return static_cast<char>(cLocaleUpperTable()[static_cast<unsigned char>(c)]);
}

char ctype<char>::do_tolower(char c) const {
    return static_cast<char>(cLocaleLowerTable()[static_cast<unsigned char>(c)]);
}

// Converts the range in place and returns its end. An empty range is left as it is.
const char* ctype<char>::do_toupper(char* low, const char* high) const {
    for (; low < high; ++low) *low = do_toupper(*low);
    return high;
}

const char* ctype<char>::do_tolower(char* low, const char* high) const {
    for (; low < high; ++low) *low = do_tolower(*low);
    return high;
}

namespace {

// Guards each lookup in the tables below. Both bounds matter: wchar_t may be signed, so a negative
// value has to be refused as well as one above 255.
bool inTable(wchar_t c) { return c >= 0 && c <= 255; }

} // namespace

ctype<wchar_t>::ctype(size_t) {}

ctype<wchar_t>::~ctype() {}

bool ctype<wchar_t>::do_is(mask m, wchar_t c) const {
    // The range test must come first, since it keeps the lookup within the table. A character
    // outside 0 to 255 belongs to no class.
    return inTable(c) && (cLocaleClassTable()[c] & m) != 0;
}

const wchar_t* ctype<wchar_t>::do_is(const wchar_t* low, const wchar_t* high, mask* vec) const {
    const mask* t = cLocaleClassTable();
    // Writes one mask for each character, so vec needs room for high - low entries. Characters
    // outside the table get 0.
    for (; low < high; ++low, ++vec) *vec = inTable(*low) ? t[*low] : 0;
    return high;
}

const wchar_t* ctype<wchar_t>::do_scan_is(mask m, const wchar_t* low, const wchar_t* high) const {
    const mask* t = cLocaleClassTable();
    return impl::find_if(low, high, [t, m](wchar_t c) { return inTable(c) && (t[c] & m) != 0; });
}

const wchar_t* ctype<wchar_t>::do_scan_not(mask m, const wchar_t* low, const wchar_t* high) const {
    const mask* t = cLocaleClassTable();
    return impl::find_if(low, high, [t, m](wchar_t c) { return !(inTable(c) && (t[c] & m) != 0); });
}

wchar_t ctype<wchar_t>::do_toupper(wchar_t c) const {
    // Characters outside the table have no case mapping here and come back unchanged.
    return inTable(c) ? static_cast<wchar_t>(cLocaleUpperTable()[c]) : c;
}

wchar_t ctype<wchar_t>::do_tolower(wchar_t c) const {
    return inTable(c) ? static_cast<wchar_t>(cLocaleLowerTable()[c]) : c;
}

const wchar_t* ctype<wchar_t>::do_toupper(wchar_t* low, const wchar_t* high) const {
    for (; low < high; ++low) *low = do_toupper(*low);
    return high;
}

const wchar_t* ctype<wchar_t>::do_tolower(wchar_t* low, const wchar_t* high) const {
    for (; low < high; ++low) *low = do_tolower(*low);
    return high;
}

} // namespace ubxc
