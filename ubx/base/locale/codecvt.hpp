// Code conversion facets of the classic locale: char to char converts
// nothing, wchar_t to char maps each character to its low byte.
#pragma once

#include <cwchar>

#include "ubx/locale.hpp"

namespace ubxc {

// Gives streams and other callers one interface for moving text between an internal and an
// external character type. Callers use the public functions, which are not virtual and only
// forward to the protected virtual do_ functions, so a derived facet changes behaviour by
// overriding the latter. A conversion call reports progress through from_next and to_next and its
// outcome through the result enumeration. The facet objects declare no data of their own, and the
// conversion state belongs to the caller, who passes it in by reference.
class codecvt_base {
public:
    // Both specialisations and the named facets derived from them return this one type. By the
    // standard's contract noconv differs from ok: nothing was written to the destination, and the
    // caller uses the source range as it stands.
    enum result { ok = 0, partial = 1, error = 2, noconv = 3 };
};

// Only declared, so a combination of types without a specialisation is an incomplete type and
// fails to compile when used.
template <class Internal, class External, class State>
class codecvt;

// Converts nothing; the state argument is never read or written.
template <>
class codecvt<char, char, mbstate_t> : public locale::facet, public codecvt_base {
public:
    using intern_type = char;
    using extern_type = char;
    using state_type = mbstate_t;

    explicit codecvt(size_t refs = 0);
    ~codecvt() override;

    result out(mbstate_t& st, const char* from, const char* from_end, const char*& from_next, char* to,
               char* to_limit, char*& to_next) const {
        return do_out(st, from, from_end, from_next, to, to_limit, to_next);
    }
    result in(mbstate_t& st, const char* from, const char* from_end, const char*& from_next, char* to,
              char* to_limit, char*& to_next) const {
        return do_in(st, from, from_end, from_next, to, to_limit, to_next);
    }
    result unshift(mbstate_t& st, char* to, char* to_limit, char*& to_next) const {
        return do_unshift(st, to, to_limit, to_next);
    }
    int encoding() const { return do_encoding(); }
    bool always_noconv() const { return do_always_noconv(); }
    int length(mbstate_t& st, const char* from, const char* end, size_t max) const {
        return do_length(st, from, end, max);
    }
    int max_length() const { return do_max_length(); }

    // Derived named facets declare no id of their own and so share this one. Numbers must not
    // collide: collate has 1 and 14, ctype 2 and 15, codecvt 3 and 16, each wide facet 13 above
    // its narrow one.
    static inline locale::id id{3};

protected:
    virtual result do_out(mbstate_t& st, const char* from, const char* from_end, const char*& from_next, char* to,
                          char* to_limit, char*& to_next) const;
    virtual result do_in(mbstate_t& st, const char* from, const char* from_end, const char*& from_next, char* to,
                         char* to_limit, char*& to_next) const;
    virtual result do_unshift(mbstate_t& st, char* to, char* to_limit, char*& to_next) const;
    virtual int do_encoding() const;
    virtual bool do_always_noconv() const;
    virtual int do_length(mbstate_t& st, const char* from, const char* end, size_t max) const;
    virtual int do_max_length() const;
};

// One wide character per byte: out keeps the low byte (wider values are
// truncated), in zero-extends. Both convert as much as fits and report ok.
template <>
class codecvt<wchar_t, char, mbstate_t> : public locale::facet, public codecvt_base {
public:
    using intern_type = wchar_t;
    using extern_type = char;
    using state_type = mbstate_t;

    explicit codecvt(size_t refs = 0);
    ~codecvt() override;

    // An ok result does not mean the whole source was consumed: five characters into room for
    // three bytes give ok with from_next at from + 3. Callers must compare from_next with
    // from_end. Truncation is not reported either: 0x0141 is written as 0x41.
    result out(mbstate_t& st, const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next, char* to,
               char* to_limit, char*& to_next) const {
        return do_out(st, from, from_end, from_next, to, to_limit, to_next);
    }
    // Byte 0xE9 becomes 0x00E9, not a negative value as sign extension of a signed char would
    // give.
    result in(mbstate_t& st, const char* from, const char* from_end, const char*& from_next, wchar_t* to,
              wchar_t* to_limit, wchar_t*& to_next) const {
        return do_in(st, from, from_end, from_next, to, to_limit, to_next);
    }
    result unshift(mbstate_t& st, char* to, char* to_limit, char*& to_next) const {
        return do_unshift(st, to, to_limit, to_next);
    }
    int encoding() const { return do_encoding(); }
    bool always_noconv() const { return do_always_noconv(); }
    int length(mbstate_t& st, const char* from, const char* end, size_t max) const {
        return do_length(st, from, end, max);
    }
    int max_length() const { return do_max_length(); }

    static inline locale::id id{16};

protected:
    // The named wide facet overrides this and the other do_ functions below, so a changed
    // signature must be changed there too.
    virtual result do_out(mbstate_t& st, const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next,
                          char* to, char* to_limit, char*& to_next) const;
    virtual result do_in(mbstate_t& st, const char* from, const char* from_end, const char*& from_next,
                         wchar_t* to, wchar_t* to_limit, wchar_t*& to_next) const;
    virtual result do_unshift(mbstate_t& st, char* to, char* to_limit, char*& to_next) const;
    virtual int do_encoding() const;
    virtual bool do_always_noconv() const;
    virtual int do_length(mbstate_t& st, const char* from, const char* end, size_t max) const;
    virtual int do_max_length() const;
};

} // namespace ubxc
