// The standard-interface face of the library's string: created and copied
// without naming an allocator (the adaptor allocator is used), substrings by
// value, pop_back, comparison against a part of a character array, and
// members that return the adapter type so that chained calls keep it.
//
// It adds no data and no virtual functions to ubxc::basic_string, so a core
// string can be seen as an adapter string in place (convert). Sharing,
// capacities, views and the thread rules are the core string's.
#pragma once

#include "ubx/base/utility.hpp"
#include "ubx/string.hpp"

namespace ubxc_adp {

template <class C, class Tr = ubxc::char_traits<C>, class Flag = ubxc::integral_constant<bool, true>>
class basic_string;

template <class C, class Tr>
class basic_string<C, Tr, ubxc::integral_constant<bool, true>> : public ubxc::basic_string<C, Tr> {
    using B = ubxc::basic_string<C, Tr>;
    using S = basic_string;
    using R = ubxc::basic_string_retval<C, Tr>;
    using F = ubxc::basic_string_funcarg<C, Tr>;
    using A = ubxc::allocator;

public:
    using B::npos;

    // ---- construction: without an allocator argument, on the adaptor
    // allocator, fixed for the string's life ------------------------------
    basic_string() : B(adp_()) {}
    explicit basic_string(A& a) : B(a) {}
    basic_string(const S& s) : B(s, adp_()) {}
    basic_string(const B& s) : B(s, adp_()) {}
    basic_string(const B& s, A& a) : B(s, a) {}
    basic_string(const S& s, size_t pos, size_t n) : B(s, pos, n, adp_()) {}
    basic_string(const B& s, size_t pos, size_t n, A& a) : B(s, pos, n, a) {}
    basic_string(const C* p, size_t n) : B(p, n, adp_()) {}
    basic_string(const C* p, size_t n, A& a) : B(p, n, a) {}
    basic_string(C* first, C* last) : B(static_cast<const C*>(first), static_cast<const C*>(last), adp_()) {}
    basic_string(C* first, C* last, A& a) : B(static_cast<const C*>(first), static_cast<const C*>(last), a) {}
    basic_string(const C* first, const C* last) : B(first, last, adp_()) {}
    basic_string(const C* first, const C* last, A& a) : B(first, last, a) {}
    basic_string(C* s) : B(static_cast<const C*>(s), adp_()) {}
    basic_string(C* s, A& a) : B(static_cast<const C*>(s), a) {}
    basic_string(const C* s) : B(s, adp_()) {}
    basic_string(const C* s, A& a) : B(s, a) {}
    basic_string(size_t n, C c) : B(n, c, adp_()) {}
    basic_string(size_t n, C c, A& a) : B(n, c, a) {}
    basic_string(const R& r) : B(r.get(), adp_()) {}
    basic_string(const R& r, A& a) : B(r.get(), a) {}
    basic_string(const F& f) : B(f.get(), adp_()) {}
    basic_string(const F& f, A& a) : B(f.get(), a) {}

    // Concatenations, on the adaptor allocator: room for both operands and
    // 4 more is made once, then the operands are copied (never shared).
    basic_string(C c, const S& s) : B(adp_()) {
        reserve_concat_(s.size());
        this->append_(1, c);
        this->append_(s, 0, s.size());
    }
    basic_string(const S& s, C c) : B(adp_()) {
        reserve_concat_(s.size());
        this->append_(s, 0, s.size());
        this->append_(1, c);
    }
    basic_string(const C* t, const S& s) : B(adp_()) {
        const size_t n = length_(t);
        if (t) reserve_concat_(n + s.size());
        this->append_(t, n);
        this->append_(s, 0, s.size());
    }
    basic_string(const S& s, const C* t) : B(adp_()) {
        const size_t n = length_(t);
        if (t) reserve_concat_(s.size() + n);
        this->append_(s, 0, s.size());
        this->append_(t, n);
    }
    basic_string(const S& a, const S& b) : B(adp_()) {
        reserve_concat_(a.size() + b.size());
        this->append_(a, 0, a.size());
        this->append_(b, 0, b.size());
    }

    // ---- assignment --------------------------------------------------------
    S& operator=(const S& s) { return self_(B::operator=(s)); }
    S& operator=(const B& s) { return self_(B::operator=(s)); }
    S& operator=(const R& r) { return self_(B::operator=(r)); }
    S& operator=(C* s) { return self_(B::operator=(static_cast<const C*>(s))); }
    S& operator=(const C* s) { return self_(B::operator=(s)); }
    S& operator=(C c) { return self_(B::operator=(c)); }

    S& assign(const S& s) { return self_(B::assign(s)); }
    S& assign(const S& s, size_t pos, size_t n) { return self_(B::assign(s, pos, n)); }
    S& assign(const C* s, size_t n) { return self_(B::assign(s, n)); }
    S& assign(C* first, C* last) { return self_(B::assign(first, static_cast<size_t>(last - first))); }
    S& assign(const C* first, const C* last) { return self_(B::assign(first, static_cast<size_t>(last - first))); }
    S& assign(const C* s) { return self_(B::assign(s)); }
    S& assign(size_t n, C c) { return self_(B::assign(n, c)); }

    // ---- appending ---------------------------------------------------------
    S& operator+=(const S& s) { return self_(B::append(s)); }
    S& operator+=(C* s) { return self_(B::append(static_cast<const C*>(s))); }
    S& operator+=(const C* s) { return self_(B::append(s)); }
    S& operator+=(C c) { return self_(B::append(1, c)); }

    S& append(const S& s) { return self_(B::append(s)); }
    S& append(const S& s, size_t pos, size_t n) { return self_(B::append(s, pos, n)); }
    S& append(size_t n, C c) { return self_(B::append(n, c)); }
    S& append(C* s, size_t n) { return self_(B::append(static_cast<const C*>(s), n)); }
    S& append(const C* s, size_t n) { return self_(B::append(s, n)); }
    S& append(C* s) { return self_(B::append(static_cast<const C*>(s))); }
    S& append(const C* s) { return self_(B::append(s)); }

    // ---- insertion ---------------------------------------------------------
    S& insert(size_t pos, const S& s) { return self_(B::insert(pos, s)); }
    S& insert(size_t pos, const S& s, size_t pos2, size_t n) { return self_(B::insert(pos, s, pos2, n)); }
    S& insert(size_t pos, const C* s, size_t n) { return self_(B::insert(pos, s, n)); }
    S& insert(size_t pos, const C* s) { return self_(B::insert(pos, s)); }
    S& insert(size_t pos, size_t n, C c) { return self_(B::insert(pos, n, c)); }
    C* insert(const C* it, C c) { return B::insert(it, c); }
    C* insert(const C* it) { return B::insert(it, C()); }
    void insert(const C* it, size_t n, C c) { B::insert(it, n, c); }

    // ---- erasure and replacement -------------------------------------------
    S& erase(size_t pos = 0, size_t n = npos) { return self_(B::erase(pos, n)); }
    C* erase(const C* it) { return B::erase(it); }
    C* erase(const C* first, const C* last) { return B::erase(first, last); }

    S& replace(size_t pos, size_t n, const S& s) { return self_(B::replace(pos, n, s)); }
    S& replace(size_t pos, size_t n, const S& s, size_t pos2, size_t count2) {
        return self_(B::replace(pos, n, s, pos2, count2));
    }
    S& replace(size_t pos, size_t n, const C* s, size_t count2) { return self_(B::replace(pos, n, s, count2)); }
    S& replace(size_t pos, size_t n, const C* s) { return self_(B::replace(pos, n, s)); }
    S& replace(size_t pos, size_t n, size_t count2, C c) { return self_(B::replace(pos, n, count2, c)); }
    S& replace(const C* first, const C* last, const S& s) { return self_(B::replace(first, last, s)); }
    S& replace(const C* first, const C* last, const C* s, size_t count2) {
        return self_(B::replace(first, last, s, count2));
    }
    S& replace(const C* first, const C* last, const C* s) { return self_(B::replace(first, last, s)); }
    S& replace(const C* first, const C* last, const C* first2, const C* last2) {
        return self_(B::replace(first, last, first2, last2));
    }
    S& replace(const C* first, const C* last, size_t count2, C c) { return self_(B::replace(first, last, count2, c)); }

    // Removes the last character; an empty string throws out_of_range with
    // the index -1.
    void pop_back() { B::erase(this->size_ - 1, 1); }

    void swap(S& s) { B::swap(s); }
    void swap(B& s) { B::swap(s); }

    const C* c_str() const { return B::c_str(); }
    // No position check; the writable form un-shares first and keeps the
    // buffer from being shared while the reference may be used.
    C& operator[](size_t pos) { return B::elem(pos); }
    const C& operator[](size_t pos) const { return B::operator[](pos); }

    size_t find(const C* s, size_t pos, size_t n) const { return B::find(s, pos, n); }
    size_t find(const S& s, size_t pos = 0) const { return B::find(s, pos); }
    size_t find(const C* s, size_t pos = 0) const { return B::find(s, pos); }
    size_t find(C c, size_t pos = 0) const { return B::find(c, pos); }

    int compare(const S& s) const { return B::compare(s); }
    int compare(size_t pos, size_t n, const S& s) const { return B::compare(pos, n, s); }
    int compare(size_t pos, size_t n, const S& s, size_t pos2, size_t count2) const {
        return B::compare(pos, n, s, pos2, count2);
    }
    int compare(const C* s) const { return B::compare(s); }
    int compare(size_t pos, size_t n, const C* s) const { return B::compare(pos, n, s); }
    int compare(size_t pos, size_t n, const C* s, size_t count2) const { return B::compare(pos, n, s, count2); }
    // At most count2 characters of the text s from pos2 (pos2 checked
    // against the text's length).
    int compare(size_t pos, size_t n, const C* s, size_t pos2, size_t count2) const {
        const size_t len = length_(s);
        if (pos2 > len) ubxc::impl::throwStringOutOfRange("ubx/adp/string.hpp", __LINE__, pos2, len);
        return B::compare(pos, n, s + pos2, count2 < len - pos2 ? count2 : len - pos2);
    }

    // A new string on the adaptor allocator, whatever allocator this uses.
    S substr(size_t pos = 0, size_t n = npos) const {
        S r;
        B::substr(r, pos, n);
        return r;
    }
    void substr(S& dest, size_t pos, size_t n) const { B::substr(dest, pos, n); }

    // The same object seen as an adapter string; nothing is copied.
    static S& convert(B& s) { return reinterpret_cast<S&>(s); }
    static const S& convert(const B& s) { return reinterpret_cast<const S&>(s); }

private:
    static A& adp_() { return A::adaptor_allocator(); }
    static size_t length_(const C* s) { return s ? Tr::length(s) : 0; }
    S& self_(B&) { return *this; }
    void reserve_concat_(size_t n) {
        n += 4;
        if (n > B::inline_capacity) this->grow_(n);
    }
};

using string = basic_string<char>;
using wstring = basic_string<wchar_t>;

}  // namespace ubxc_adp
