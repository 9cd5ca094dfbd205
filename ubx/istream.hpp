// The input stream: the input protocol (sentry, transfer under the failure
// rule, gcount), numeric extraction through the locale's num_get facet, block
// reads, skipping, line and word input, and the input-output stream.
#pragma once

#include <climits>
#include <cwchar>

#include "ubx/ostream.hpp"
#include "ubx/string.hpp"

namespace ubxc {

namespace impl {

// First occurrence of c in [s, s + n) (byte search for char, wide search
// for wchar_t); null when there is none.
inline const char* findChar(const char* s, streamsize n, char c) {
    return static_cast<const char*>(std::memchr(s, static_cast<unsigned char>(c), static_cast<size_t>(n)));
}
inline const wchar_t* findChar(const wchar_t* s, streamsize n, wchar_t c) {
    return std::wmemchr(s, c, static_cast<size_t>(n));
}

// The word loop of getstring (below).
template <class Store>
streamsize takeWord(basic_istream<char>& istr, streamsize limit, bool& atEof, Store&& store);

} // namespace impl

template <class Char, class Traits, class Tr>
basic_istream<Char, Traits>& getline(basic_istream<Char, Traits>& istr, basic_string<Char, Tr>& str, Char delim);

// Formatted and unformatted input over a stream buffer. Owns neither the
// buffer nor the tied stream; destruction neither reads nor synchronises the
// buffer. Used by one thread at a time.
template <class Char, class Traits>
class basic_istream : virtual public basic_ios<Char, Traits> {
    using ios_type = basic_ios<Char, Traits>;

public:
    using char_type = Char;
    using traits_type = Traits;
    using int_type = typename Traits::int_type;
    using pos_type = fpos<mbstate_t>;
    using num_get_type = typename ios_type::num_get_type;

    // sb may be null: the stream then starts bad, or construction fails with
    // the stream failure when the mask is not empty.
    basic_istream(basic_streambuf<Char, Traits>* sb, impl::IosIostate exceptions) : gcount_(0) {
        this->init(sb, exceptions);
    }
    virtual ~basic_istream() { gcount_ = 0; }

    // Prepares an input operation: flushes the tied stream and, unless noskip
    // or skipws is clear, skips white space. True when the operation may
    // proceed; otherwise failbit (and eofbit when the input ended) is set.
    bool sentry(bool noskip);

    // Characters taken by the last unformatted input operation.
    streamsize gcount() const { return gcount_; }

    // The stream's number-parsing facet; the missing-facet failure when its
    // locale had none.
    const num_get_type& get_num_type() const { return impl::checkFacet(this->num_get_); }

    basic_istream& operator>>(int& n);
    basic_istream& operator>>(long& n);
    basic_istream& operator>>(unsigned long& n);
    basic_istream& operator>>(double& x);

    // Reads exactly n characters; fewer set eofbit and failbit.
    basic_istream& read(Char* s, streamsize n);

    // Skips one character, at most n characters, or at most n characters up
    // to and including delim. n of LONG_MAX means no limit.
    basic_istream& ignore();
    basic_istream& ignore(streamsize n);
    basic_istream& ignore(streamsize n, int_type delim);

    // Reads a line into the array s of n characters (the terminating null
    // character included); the delimiter is consumed and counted but not
    // stored.
    basic_istream& getline(Char* s, streamsize n, Char delim);

protected:
    // A stream without a buffer (badbit), for derived streams that bind
    // theirs later.
    basic_istream() : gcount_(0) { this->init(nullptr, impl::_S_goodbit); }

    streamsize gcount_;

private:
    // The get area of a buffer: the input operations take runs of
    // characters from it and move its read position without a virtual call.
    struct area {
        static Char* cur(basic_streambuf<Char, Traits>* b) { return b->in_cur_; }
        static streamsize avail(basic_streambuf<Char, Traits>* b) { return b->in_end_ - b->in_cur_; }
        static void bump(basic_streambuf<Char, Traits>* b, streamsize n) { b->gbump(n); }
    };
    template <class Store>
    friend streamsize impl::takeWord(basic_istream<char>& istr, streamsize limit, bool& atEof, Store&& store);
    template <class C, class T, class Tr>
    friend basic_istream<C, T>& ubxc::getline(basic_istream<C, T>& istr, basic_string<C, Tr>& str, C delim);

    bool isSpace_(int_type c) const {
        return this->ctype_->is(ctype_base::space, Traits::to_char_type(c));
    }
    // The loop of ignore: skips until n characters are counted, EOF or (with
    // a delimiter) delim; returns the character it stopped at.
    int_type skip_(streamsize n, bool useDelim, int_type delim);
};

// An input and an output stream over one buffer and one stream state.
template <class Char, class Traits>
class basic_iostream : public basic_istream<Char, Traits>, public basic_ostream<Char, Traits> {
public:
    basic_iostream(basic_streambuf<Char, Traits>* sb, impl::IosIostate exceptions)
        : basic_istream<Char, Traits>(sb, exceptions), basic_ostream<Char, Traits>(sb, exceptions) {}
    virtual ~basic_iostream() {}

protected:
    basic_iostream() : basic_istream<Char, Traits>(), basic_ostream<Char, Traits>() {}
};

namespace impl {

// Numeric extraction of a T through the stream's num_get facet, which reads
// straight from the buffer through iterators.
template <class Char, class Traits, class T>
basic_istream<Char, Traits>& istreamExtract(basic_istream<Char, Traits>& is, T& value) {
    if (!is.sentry(false)) return is;
    underFailureRule(is, [&] {
        const auto& facet = is.get_num_type();
        IosIostate err = _S_goodbit;
        facet.get(istreambuf_iterator<Char, Traits>(is.streambuf_), istreambuf_iterator<Char, Traits>(), is, err,
                  value);
        if (err != _S_goodbit) is.setstate(err);
    });
    return is;
}

// The block read: one xsgetn of the buffer.
template <class Char, class Traits>
basic_istream<Char, Traits>& istreamRead(basic_istream<Char, Traits>& is, Char* s, streamsize n,
                                         streamsize& gcount) {
    gcount = 0;
    if (!is.sentry(true)) return is;
    underFailureRule(is, [&] {
        gcount = is.streambuf_->sgetn(s, n);
        if (gcount != n) is.setstate(_S_eofbit | _S_failbit);
    });
    return is;
}

} // namespace impl

template <class Char, class Traits>
bool basic_istream<Char, Traits>::sentry(bool noskip) {
    impl::IosIostate noted = impl::_S_goodbit;
    if (this->buf_state_ == impl::_S_goodbit) {
        if (this->tie_ != nullptr) impl::ostreamFlush(*this->tie_);
        if (!noskip && (this->flags_ & impl::_S_skipws) != 0) {
            basic_streambuf<Char, Traits>* sb = this->streambuf_;
            int_type c = sb->sgetc();
            impl::checkFacet(this->ctype_);
            if (Traits::eq_int_type(c, Traits::eof())) {
                noted = impl::_S_eofbit;
            } else {
                while (isSpace_(c)) {
                    c = sb->snextc();
                    if (Traits::eq_int_type(c, Traits::eof())) {
                        noted = impl::_S_eofbit;
                        break;
                    }
                }
            }
        }
    }
    if (this->buf_state_ == impl::_S_goodbit && noted == impl::_S_goodbit) return true;
    this->setstate(noted | impl::_S_failbit);
    return false;
}

template <class Char, class Traits>
basic_istream<Char, Traits>& basic_istream<Char, Traits>::operator>>(int& n) {
    long v = 0;
    impl::istreamExtract(*this, v);
    if ((this->buf_state_ & (impl::_S_badbit | impl::_S_failbit)) != 0) return *this;
    if (v < INT_MIN || v > INT_MAX) {
        this->setstate(impl::_S_failbit);
        return *this;
    }
    n = static_cast<int>(v);
    return *this;
}

template <class Char, class Traits>
basic_istream<Char, Traits>& basic_istream<Char, Traits>::operator>>(long& n) {
    return impl::istreamExtract(*this, n);
}

template <class Char, class Traits>
basic_istream<Char, Traits>& basic_istream<Char, Traits>::operator>>(unsigned long& n) {
    return impl::istreamExtract(*this, n);
}

template <class Char, class Traits>
basic_istream<Char, Traits>& basic_istream<Char, Traits>::operator>>(double& x) {
    return impl::istreamExtract(*this, x);
}

template <class Char, class Traits>
basic_istream<Char, Traits>& basic_istream<Char, Traits>::read(Char* s, streamsize n) {
    return impl::istreamRead(*this, s, n, gcount_);
}

template <class Char, class Traits>
basic_istream<Char, Traits>& basic_istream<Char, Traits>::ignore() {
    gcount_ = 0;
    if (!sentry(true)) return *this;
    impl::underFailureRule(*this, [&] {
        if (Traits::eq_int_type(this->streambuf_->sbumpc(), Traits::eof()))
            this->setstate(impl::_S_eofbit);
        else
            gcount_ = 1;
    });
    return *this;
}

template <class Char, class Traits>
typename Traits::int_type basic_istream<Char, Traits>::skip_(streamsize n, bool useDelim, int_type delim) {
    basic_streambuf<Char, Traits>* sb = this->streambuf_;
    const Char d = Traits::to_char_type(delim);
    bool unbounded = false;
    int_type c = sb->sgetc();
    for (;;) {
        while (gcount_ < n && !Traits::eq_int_type(c, Traits::eof()) &&
               !(useDelim && Traits::eq_int_type(c, delim))) {
            streamsize run = area::avail(sb);
            if (run > n - gcount_) run = n - gcount_;
            if (run > 1 && useDelim) {
                const Char* hit = impl::findChar(area::cur(sb), run, d);
                if (hit != nullptr) run = hit - area::cur(sb);
            }
            if (run > 1) {
                area::bump(sb, run);
                gcount_ += run;
                c = sb->sgetc();
            } else {
                ++gcount_;
                c = sb->snextc();
            }
        }
        // A count of LONG_MAX means no limit: go on, counting from the
        // lowest value, and report LONG_MAX at the end.
        if (n == LONG_MAX && gcount_ == n && !Traits::eq_int_type(c, Traits::eof()) &&
            !(useDelim && Traits::eq_int_type(c, delim))) {
            gcount_ = LONG_MIN;
            unbounded = true;
            continue;
        }
        break;
    }
    if (unbounded) gcount_ = LONG_MAX;
    return c;
}

template <class Char, class Traits>
basic_istream<Char, Traits>& basic_istream<Char, Traits>::ignore(streamsize n) {
    if (n <= 0) return *this;
    if (n == 1) return ignore();
    gcount_ = 0;
    if (!sentry(true)) return *this;
    impl::underFailureRule(*this, [&] {
        if (Traits::eq_int_type(skip_(n, false, Traits::eof()), Traits::eof())) this->setstate(impl::_S_eofbit);
    });
    return *this;
}

template <class Char, class Traits>
basic_istream<Char, Traits>& basic_istream<Char, Traits>::ignore(streamsize n, int_type delim) {
    if (n <= 0) return *this;
    if (Traits::eq_int_type(delim, Traits::eof())) return ignore(n);
    gcount_ = 0;
    if (!sentry(true)) return *this;
    impl::underFailureRule(*this, [&] {
        const int_type c = skip_(n, true, delim);
        // The delimiter is taken only when it ended the skipping: once n
        // characters are counted, a delimiter next in line stays unread.
        const bool countLeft = n == LONG_MAX || gcount_ < n;
        if (Traits::eq_int_type(c, Traits::eof())) {
            this->setstate(impl::_S_eofbit);
        } else if (countLeft && Traits::eq_int_type(c, delim)) {
            if (gcount_ != LONG_MAX) ++gcount_;
            this->streambuf_->sbumpc();
        }
    });
    return *this;
}

template <class Char, class Traits>
basic_istream<Char, Traits>& basic_istream<Char, Traits>::getline(Char* s, streamsize n, Char delim) {
    gcount_ = 0;
    impl::IosIostate noted = impl::_S_goodbit;
    if (sentry(true)) {
        bool handled = true;
        auto body = [&] {
            basic_streambuf<Char, Traits>* sb = this->streambuf_;
            const int_type d = Traits::to_int_type(delim);
            for (;;) {
                const int_type c = sb->sgetc();
                if (Traits::eq_int_type(c, Traits::eof())) {
                    noted = noted | impl::_S_eofbit;
                    break;
                }
                if (Traits::eq_int_type(c, d)) {
                    ++gcount_;
                    sb->sbumpc();
                    break;
                }
                if (gcount_ + 1 >= n) {
                    noted = noted | impl::_S_failbit;
                    break;
                }
                streamsize run = area::avail(sb);
                if (run > n - gcount_ - 1) run = n - gcount_ - 1;
                if (run > 1) {
                    const Char* hit = impl::findChar(area::cur(sb), run, delim);
                    if (hit != nullptr) run = hit - area::cur(sb);
                    Traits::copy(s, area::cur(sb), static_cast<size_t>(run));
                    s += run;
                    area::bump(sb, run);
                    gcount_ += run;
                } else {
                    *s++ = Traits::to_char_type(c);
                    ++gcount_;
                    sb->sbumpc();
                }
            }
            handled = false;
        };
        impl::underFailureRule(*this, body);
        if (handled) noted = impl::_S_goodbit;
    }
    if (n > 0) *s = Char();
    if (gcount_ == 0) noted = noted | impl::_S_failbit;
    if (noted != impl::_S_goodbit) this->setstate(noted);
    return *this;
}

namespace impl {

// The word loop shared by both getstring forms: takes characters up to white
// space, EOF or limit; store(p, n) receives each run. Returns the count
// taken and whether it stopped at EOF.
template <class Store>
streamsize takeWord(basic_istream<char>& istr, streamsize limit, bool& atEof, Store&& store) {
    const ctype<char>& ct = use_facet<ctype<char>>(locale(istr.getloc()));
    basic_streambuf<char, char_traits<char>>* sb = istr.rdbuf();
    using area = basic_istream<char>::area;
    streamsize taken = 0;
    int c = sb->sgetc();
    while (taken < limit && c != char_traits<char>::eof() && !ct.is(ctype_base::space, static_cast<char>(c))) {
        streamsize run = area::avail(sb);
        if (run > limit - taken) run = limit - taken;
        if (run > 1) {
            const char* p = area::cur(sb);
            run = ct.scan_is(ctype_base::space, p + 1, p + run) - p;
            store(p, run);
            area::bump(sb, run);
            taken += run;
            c = sb->sgetc();
        } else {
            const char ch = static_cast<char>(c);
            store(&ch, 1);
            ++taken;
            c = sb->snextc();
        }
    }
    atEof = c == char_traits<char>::eof();
    return taken;
}

} // namespace impl

// Reads one word (up to white space) into the array s of size characters,
// the terminating null character included. A positive field width limits it
// further and is reset to 0. Fails when nothing was taken.
inline basic_istream<char>& getstring(basic_istream<char>& istr, char* s, streamsize size) {
    if (!istr.sentry(false)) {
        istr.setstate(impl::_S_failbit);
        return istr;
    }
    impl::IosIostate noted = impl::_S_goodbit;
    streamsize taken = 0;
    impl::underFailureRule(istr, [&] {
        streamsize limit = istr.width() > 0 ? istr.width() - 1 : LONG_MAX - 1;
        if (size <= 0)
            limit = 0;
        else if (limit > size - 1)
            limit = size - 1;
        bool atEof = false;
        impl::takeWord(istr, limit, atEof, [&](const char* p, streamsize n) {
            std::memcpy(s, p, static_cast<size_t>(n));
            s += n;
            taken += n;
        });
        if (size > 0) *s = '\0';
        istr.width(0);
        if (atEof) noted = impl::_S_eofbit;
    });
    if (taken == 0) noted = noted | impl::_S_failbit;
    if (noted != impl::_S_goodbit) istr.setstate(noted);
    return istr;
}

template <size_t N>
inline basic_istream<char>& getstring(basic_istream<char>& istr, char (&s)[N]) {
    return getstring(istr, s, static_cast<streamsize>(N));
}

// Reads one word into str (emptied first). A positive field width limits
// it and is reset to 0. Fails when nothing was taken.
template <class Tr>
inline basic_istream<char>& getstring(basic_istream<char>& istr, basic_string<char, Tr>& str) {
    if (!istr.sentry(false)) {
        istr.setstate(impl::_S_failbit);
        return istr;
    }
    impl::IosIostate noted = impl::_S_goodbit;
    streamsize taken = 0;
    impl::underFailureRule(istr, [&] {
        str.clear();
        const streamsize limit = istr.width() > 0 ? istr.width() : LONG_MAX;
        bool atEof = false;
        impl::takeWord(istr, limit, atEof, [&](const char* p, streamsize n) {
            if (n == 1)
                str += *p;
            else
                str.append(p, static_cast<size_t>(n));
            taken += n;
        });
        istr.width(0);
        if (atEof) noted = impl::_S_eofbit;
    });
    if (taken == 0) noted = noted | impl::_S_failbit;
    if (noted != impl::_S_goodbit) istr.setstate(noted);
    return istr;
}

// Reads a line into str (emptied first); the delimiter is consumed but not
// stored. Fails when nothing, not even a delimiter, was taken.
template <class Char, class Traits, class Tr>
basic_istream<Char, Traits>& getline(basic_istream<Char, Traits>& istr, basic_string<Char, Tr>& str, Char delim) {
    if (!istr.sentry(true)) {
        istr.setstate(impl::_S_failbit);
        return istr;
    }
    using area = typename basic_istream<Char, Traits>::area;
    impl::IosIostate noted = impl::_S_goodbit;
    size_t count = 0;
    impl::underFailureRule(istr, [&] {
        str.clear();
        const size_t limit = basic_string<Char, Tr>::max_size();
        basic_streambuf<Char, Traits>* sb = istr.rdbuf();
        const typename Traits::int_type d = Traits::to_int_type(delim);
        typename Traits::int_type c = sb->sgetc();
        while (count < limit && !Traits::eq_int_type(c, Traits::eof()) && !Traits::eq_int_type(c, d)) {
            streamsize run = area::avail(sb);
            if (static_cast<size_t>(run) > limit - count) run = static_cast<streamsize>(limit - count);
            if (run > 1) {
                const Char* hit = impl::findChar(area::cur(sb), run, delim);
                if (hit != nullptr) run = hit - area::cur(sb);
                str.append(area::cur(sb), static_cast<size_t>(run));
                area::bump(sb, run);
                count += static_cast<size_t>(run);
                c = sb->sgetc();
            } else {
                str += Traits::to_char_type(c);
                ++count;
                c = sb->snextc();
            }
        }
        if (Traits::eq_int_type(c, Traits::eof())) {
            noted = impl::_S_eofbit;
        } else if (Traits::eq_int_type(c, d)) {
            ++count;
            sb->sbumpc();
        } else {
            noted = impl::_S_failbit;
        }
    });
    if (count == 0) noted = noted | impl::_S_failbit;
    if (noted != impl::_S_goodbit) istr.setstate(noted);
    return istr;
}

extern template class basic_istream<char>;
extern template class basic_istream<wchar_t>;
extern template class basic_iostream<char>;
extern template class basic_iostream<wchar_t>;

} // namespace ubxc
