// The iterators over a stream buffer through which the numeric facets write
// and read: ostreambuf_iterator and istreambuf_iterator.
#pragma once

#include <iterator>

#include "ubx/streambuf.hpp"

namespace ubxc {

using input_iterator_tag = std::input_iterator_tag;
using output_iterator_tag = std::output_iterator_tag;

// Gives an iterator its type names; it has no data.
template <class Category, class T, class Distance = long, class Pointer = T*, class Reference = T&>
struct iterator {
    using iterator_category = Category;
    using value_type = T;
    using difference_type = Distance;
    using pointer = Pointer;
    using reference = Reference;
};

// Writes characters into a buffer with sputc. Once a write met end-of-file
// the iterator is failed and writes nothing more. Does not own the buffer.
template <class Char, class Traits>
class ostreambuf_iterator : public iterator<output_iterator_tag, void, void, void, void> {
public:
    using char_type = Char;
    using traits_type = Traits;
    using streambuf_type = basic_streambuf<Char, Traits>;

    explicit ostreambuf_iterator(basic_ostream<Char, Traits>& os) : sbuf_(os.rdbuf()), failed_(sbuf_ == nullptr) {}
    explicit ostreambuf_iterator(streambuf_type* sb) : sbuf_(sb), failed_(sb == nullptr) {}

    ostreambuf_iterator& operator=(Char c) {
        if (!failed_ && Traits::eq_int_type(sbuf_->sputc(c), Traits::eof())) failed_ = true;
        return *this;
    }
    ostreambuf_iterator& operator*() { return *this; }
    ostreambuf_iterator& operator++() { return *this; }
    ostreambuf_iterator& operator++(int) { return *this; }
    bool failed() const { return failed_; }

    // Writes n characters like repeated assignment; stops at the first failure.
    ostreambuf_iterator& put_(const Char* s, long n) {
        for (long i = 0; i < n && !failed_; ++i) *this = s[i];
        return *this;
    }

private:
    streambuf_type* sbuf_;
    bool failed_;
};

// Reads characters from a buffer; holds at most the one character it has
// looked at. A null buffer is the end-of-stream iterator. Copies share the
// buffer's position but not the held character.
template <class Char, class Traits>
class istreambuf_iterator : public iterator<input_iterator_tag, Char, long, Char*, Char&> {
public:
    using char_type = Char;
    using traits_type = Traits;
    using int_type = typename Traits::int_type;
    using streambuf_type = basic_streambuf<Char, Traits>;

    istreambuf_iterator() : sbuf_(nullptr), c_(Traits::eof()) {}
    istreambuf_iterator(basic_istream<Char, Traits>& is) : sbuf_(is.rdbuf()), c_(Traits::eof()) {} // NOLINT
    istreambuf_iterator(streambuf_type* sb) : sbuf_(sb), c_(Traits::eof()) {} // NOLINT

    Char operator*() const { return Traits::to_char_type(get_()); }
    istreambuf_iterator& operator++() {
        if (sbuf_ != nullptr) {
            sbuf_->sbumpc();
            c_ = Traits::eof();
        }
        return *this;
    }
    istreambuf_iterator operator++(int) {
        if (sbuf_ == nullptr) return *this;
        istreambuf_iterator old(sbuf_);
        old.c_ = sbuf_->sbumpc();
        c_ = Traits::eof();
        return old;
    }
    bool equal(const istreambuf_iterator& b) const { return at_eof_() == b.at_eof_(); }

private:
    int_type get_() const {
        if (sbuf_ == nullptr) return Traits::eof();
        if (!Traits::eq_int_type(c_, Traits::eof())) return c_;
        int_type c = sbuf_->sgetc();
        if (Traits::eq_int_type(c, Traits::eof()))
            sbuf_ = nullptr;
        else
            c_ = c;
        return c;
    }
    bool at_eof_() const {
        if (sbuf_ == nullptr) return true;
        if (!Traits::eq_int_type(c_, Traits::eof())) return false;
        return Traits::eq_int_type(get_(), Traits::eof());
    }

    mutable streambuf_type* sbuf_;
    mutable int_type c_;
};

// Writes every character of [first, last) through it; a refused character
// marks the iterator failed and the rest is skipped.
template <class InIt, class Char, class Traits>
inline ostreambuf_iterator<Char, Traits> copy(InIt first, InIt last, ostreambuf_iterator<Char, Traits> it) {
    for (; first != last; ++first) it = *first;
    return it;
}

// Writes n copies of c through it; nothing for n <= 0.
template <class Size, class Char, class Traits>
inline ostreambuf_iterator<Char, Traits> fill_n(ostreambuf_iterator<Char, Traits> it, Size n,
                                                typename ostreambuf_iterator<Char, Traits>::char_type c) {
    for (; n > 0; --n) it = c;
    return it;
}

template <class Char, class Traits>
inline bool operator==(const istreambuf_iterator<Char, Traits>& a, const istreambuf_iterator<Char, Traits>& b) {
    return a.equal(b);
}
template <class Char, class Traits>
inline bool operator!=(const istreambuf_iterator<Char, Traits>& a, const istreambuf_iterator<Char, Traits>& b) {
    return !a.equal(b);
}

} // namespace ubxc
