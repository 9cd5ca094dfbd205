// Character classification and case mapping facets of the classic locale,
// for char and wchar_t, over the C library's classification tables.
#pragma once

#include <cstdint>

#include "ubx/locale.hpp"

namespace ubxc {

// The classification mask. The single bits are the bits of the C library's
// classification table on this platform, so that table serves as a mask
// table unchanged.
class ctype_base {
public:
    using mask = uint16_t;
    static constexpr mask upper = 0x0100;
    static constexpr mask lower = 0x0200;
    static constexpr mask alpha = 0x0400;
    static constexpr mask digit = 0x0800;
    static constexpr mask xdigit = 0x1000;
    static constexpr mask space = 0x2000;
    static constexpr mask print = 0x4000;
    static constexpr mask cntrl = 0x0002;
    static constexpr mask punct = 0x0004;
    static constexpr mask alnum = alpha | digit;
    static constexpr mask graph = alnum | punct;
};

template <class Char>
class ctype;

// Classification through a table of 256 masks indexed by the unsigned byte;
// case mapping through the C library's case tables of the moment. Immutable;
// usable from any number of threads.
template <>
class ctype<char> : public locale::facet, public ctype_base {
public:
    using char_type = char;

    // Takes ownership of table, which a must have allocated.
    ctype(mask* table, size_t refs, allocator& a);
    // Borrows the C library's classification table current now.
    explicit ctype(size_t refs = 0);
    ~ctype() override;

    static const mask* classic_table();

    bool is(mask m, char c) const { return (ctype_table_[static_cast<unsigned char>(c)] & m) != 0; }
    const char* is(const char* low, const char* high, mask* vec) const {
        for (; low < high; ++low, ++vec) *vec = ctype_table_[static_cast<unsigned char>(*low)];
        return high;
    }
    const char* scan_is(mask m, const char* low, const char* high) const;
    const char* scan_not(mask m, const char* low, const char* high) const;

    char toupper(char c) const { return do_toupper(c); }
    const char* toupper(char* low, const char* high) const { return do_toupper(low, high); }
    char tolower(char c) const { return do_tolower(c); }
    const char* tolower(char* low, const char* high) const { return do_tolower(low, high); }

    char widen(char c) const { return c; }
    const char* widen(const char* low, const char* high, char* to) const {
        while (low < high) *to++ = *low++;
        return high;
    }
    char narrow(char c, char) const { return c; }
    const char* narrow(const char* low, const char* high, char, char* to) const {
        while (low < high) *to++ = *low++;
        return high;
    }

    const mask* table() const { return ctype_table_; }

    static inline locale::id id{2};

protected:
    virtual char do_toupper(char c) const;
    virtual char do_tolower(char c) const;
    virtual const char* do_toupper(char* low, const char* high) const;
    virtual const char* do_tolower(char* low, const char* high) const;

private:
    allocator* const p_ma_;
    const mask* ctype_table_;
};

// Classification of the values 0 to 255 through the C library's table of
// the moment; every other value has no class and no case.
template <>
class ctype<wchar_t> : public locale::facet, public ctype_base {
public:
    using char_type = wchar_t;

    explicit ctype(size_t refs = 0);
    ~ctype() override;

    bool is(mask m, wchar_t c) const { return do_is(m, c); }
    const wchar_t* is(const wchar_t* low, const wchar_t* high, mask* vec) const { return do_is(low, high, vec); }
    const wchar_t* scan_is(mask m, const wchar_t* low, const wchar_t* high) const {
        return do_scan_is(m, low, high);
    }
    const wchar_t* scan_not(mask m, const wchar_t* low, const wchar_t* high) const {
        return do_scan_not(m, low, high);
    }
    wchar_t toupper(wchar_t c) const { return do_toupper(c); }
    const wchar_t* toupper(wchar_t* low, const wchar_t* high) const { return do_toupper(low, high); }
    wchar_t tolower(wchar_t c) const { return do_tolower(c); }
    const wchar_t* tolower(wchar_t* low, const wchar_t* high) const { return do_tolower(low, high); }

    // Widening zero-extends the byte; narrowing keeps 0 to 255 and gives
    // dflt for every other value.
    wchar_t widen(char c) const { return static_cast<wchar_t>(static_cast<unsigned char>(c)); }
    const char* widen(const char* low, const char* high, wchar_t* to) const {
        while (low < high) *to++ = widen(*low++);
        return high;
    }
    char narrow(wchar_t c, char dflt) const {
        return (c >= 0 && c <= 255) ? static_cast<char>(static_cast<unsigned char>(c)) : dflt;
    }
    const wchar_t* narrow(const wchar_t* low, const wchar_t* high, char dflt, char* to) const {
        while (low < high) *to++ = narrow(*low++, dflt);
        return high;
    }

    static inline locale::id id{15};

protected:
    virtual bool do_is(mask m, wchar_t c) const;
    virtual const wchar_t* do_is(const wchar_t* low, const wchar_t* high, mask* vec) const;
    virtual const wchar_t* do_scan_is(mask m, const wchar_t* low, const wchar_t* high) const;
    virtual const wchar_t* do_scan_not(mask m, const wchar_t* low, const wchar_t* high) const;
    virtual wchar_t do_toupper(wchar_t c) const;
    virtual const wchar_t* do_toupper(wchar_t* low, const wchar_t* high) const;
    virtual wchar_t do_tolower(wchar_t c) const;
    virtual const wchar_t* do_tolower(wchar_t* low, const wchar_t* high) const;
};

} // namespace ubxc
