// The output stream: the output protocol (sentry, transfer under the failure
// rule, unit synchronisation), unformatted output, the character-sequence,
// character and numeric inserters and the line and flush manipulators.
#pragma once

#include <cstring>
#include <cxxabi.h>
#include <exception>

#include "ubx/base/streambuf_iterator.hpp"
#include "ubx/ios.hpp"

namespace ubxc {

template <class Char, class Traits>
class basic_ostream;

namespace impl {

// Runs op on the stream's buffer under the failure rule: thread cancellation
// marks the stream bad and always continues; a library exception or a
// standard exception marks it bad and is rethrown only when the exception
// mask holds badbit (a dropped library exception is dumped first). Any other
// exception passes with the state unchanged.
template <class Stream, class Op>
inline void underFailureRule(Stream& os, Op&& op) {
    try {
        op();
    } catch (abi::__forced_unwind&) {
        os.buf_state_ = os.buf_state_ | _S_badbit;
        throw;
    } catch (exception& e) {
        if (os.set_badbit()) throw;
        e.dump();
    } catch (std::exception&) {
        if (os.set_badbit()) throw;
    }
}

template <class Char, class Traits>
basic_ostream<Char, Traits>& ostreamFlush(basic_ostream<Char, Traits>& os);
template <class Char, class Traits>
basic_ostream<Char, Traits>& ostreamPut(basic_ostream<Char, Traits>& os, Char c);
template <class Char, class Traits>
basic_ostream<Char, Traits>& ostreamWrite(basic_ostream<Char, Traits>& os, const Char* s, streamsize n);
template <class Char, class Traits>
basic_ostream<Char, Traits>& ostreamInsert(basic_ostream<Char, Traits>& os, const Char* s, streamsize n);
template <class Char, class Traits, class T>
basic_ostream<Char, Traits>& ostreamInsert(basic_ostream<Char, Traits>& os, T value);
template <class Char, class Traits>
bool ostreamPad(basic_ostream<Char, Traits>& os, Char fill, streamsize n);

} // namespace impl

// Formatted and unformatted output over a stream buffer. Owns neither the
// buffer nor the tied stream; destruction neither flushes nor synchronises.
template <class Char, class Traits>
class basic_ostream : virtual public basic_ios<Char, Traits> {
    using ios_type = basic_ios<Char, Traits>;

public:
    using char_type = Char;
    using traits_type = Traits;
    using int_type = typename Traits::int_type;
    using pos_type = fpos<mbstate_t>;
    using num_put_type = typename ios_type::num_put_type;

    basic_ostream(basic_streambuf<Char, Traits>* sb, impl::IosIostate exceptions) { this->init(sb, exceptions); }
    virtual ~basic_ostream() {}

    basic_ostream& put(Char c) { return impl::ostreamPut(*this, c); }
    basic_ostream& write(const Char* s, streamsize n) { return impl::ostreamWrite(*this, s, n); }
    basic_ostream& flush() { return impl::ostreamFlush(*this); }
    basic_ostream& insert(const Char* s, streamsize n) { return impl::ostreamInsert(*this, s, n); }

    pos_type tellp() {
        pos_type result(-1);
        if (!this->is_valid()) return result;
        impl::underFailureRule(*this, [&] { result = this->streambuf_->pubseekoff(0, impl::_S_cur, impl::_S_out); });
        return result;
    }
    basic_ostream& seekp(pos_type pos) {
        if (!this->is_valid()) return *this;
        impl::underFailureRule(*this, [&] {
            if (static_cast<streamoff>(this->streambuf_->pubseekpos(pos, impl::_S_out)) == -1)
                this->clear(this->rdstate() | impl::_S_failbit);
        });
        return *this;
    }
    basic_ostream& seekp(streamoff off, impl::IosSeekdir dir) {
        if (!this->is_valid()) return *this;
        impl::underFailureRule(*this, [&] {
            if (static_cast<streamoff>(this->streambuf_->pubseekoff(off, dir, impl::_S_out)) == -1)
                this->clear(this->rdstate() | impl::_S_failbit);
        });
        return *this;
    }

    basic_ostream& operator<<(basic_ostream& (*pf)(basic_ostream&)) { return pf(*this); }
    basic_ostream& operator<<(basic_streambuf<Char, Traits>* sb);

    basic_ostream& operator<<(bool b) { return impl::ostreamInsert<Char, Traits, bool>(*this, b); }
    basic_ostream& operator<<(short n) {
        const impl::IosFmtflags b = this->flags_ & impl::_S_basefield;
        const long v = (b == impl::_S_oct || b == impl::_S_hex) ? static_cast<long>(static_cast<unsigned short>(n))
                                                                 : static_cast<long>(n);
        return impl::ostreamInsert<Char, Traits, long>(*this, v);
    }
    basic_ostream& operator<<(unsigned short n) {
        return impl::ostreamInsert<Char, Traits, unsigned long>(*this, static_cast<unsigned long>(n));
    }
    basic_ostream& operator<<(int n) {
        const impl::IosFmtflags b = this->flags_ & impl::_S_basefield;
        const long v = (b == impl::_S_oct || b == impl::_S_hex) ? static_cast<long>(static_cast<unsigned int>(n))
                                                                 : static_cast<long>(n);
        return impl::ostreamInsert<Char, Traits, long>(*this, v);
    }
    basic_ostream& operator<<(unsigned int n) {
        return impl::ostreamInsert<Char, Traits, unsigned long>(*this, static_cast<unsigned long>(n));
    }
    basic_ostream& operator<<(long n) { return impl::ostreamInsert<Char, Traits, long>(*this, n); }
    basic_ostream& operator<<(unsigned long n) { return impl::ostreamInsert<Char, Traits, unsigned long>(*this, n); }
    basic_ostream& operator<<(long long n) { return impl::ostreamInsert<Char, Traits, long long>(*this, n); }
    basic_ostream& operator<<(unsigned long long n) {
        return impl::ostreamInsert<Char, Traits, unsigned long long>(*this, n);
    }
    basic_ostream& operator<<(float f) { return impl::ostreamInsert<Char, Traits, float>(*this, f); }
    basic_ostream& operator<<(double d) { return impl::ostreamInsert<Char, Traits, double>(*this, d); }
    basic_ostream& operator<<(long double d) { return impl::ostreamInsert<Char, Traits, long double>(*this, d); }
    basic_ostream& operator<<(const void* p) { return impl::ostreamInsert<Char, Traits, const void*>(*this, p); }

    // The stream's number-formatting facet; the missing-facet failure when
    // its locale had none.
    const num_put_type& get_num_type() const { return impl::checkFacet(this->num_put_); }

protected:
    // A stream without a buffer (badbit), for derived streams that bind
    // theirs later with init.
    basic_ostream() { this->init(nullptr, impl::_S_goodbit); }

    // Prepares an output operation: flushes the tied stream while the state
    // is good; a stream that is not good gains failbit and refuses.
    bool sentry() {
        if (this->tie_ != nullptr && this->buf_state_ == 0) impl::ostreamFlush(*this->tie_);
        if (this->buf_state_ == 0) return true;
        this->setstate(impl::_S_failbit);
        return false;
    }
    // Synchronises the buffer when unitbuf is set.
    void unitsync() {
        if ((this->flags_ & impl::_S_unitbuf) != 0 && this->streambuf_->pubsync() == -1)
            this->setstate(impl::_S_badbit);
    }
    // The bare transfer for callers that passed sentry() and run their own
    // failure rule: true when all n characters were taken.
    bool do_write(const Char* s, streamsize n) {
        if (this->streambuf_->sputn(s, n) == n) return true;
        this->setstate(impl::_S_badbit);
        return false;
    }

private:
    template <class C, class T>
    friend basic_ostream<C, T>& impl::ostreamPut(basic_ostream<C, T>& os, C c);
    template <class C, class T>
    friend basic_ostream<C, T>& impl::ostreamWrite(basic_ostream<C, T>& os, const C* s, streamsize n);
    template <class C, class T>
    friend basic_ostream<C, T>& impl::ostreamInsert(basic_ostream<C, T>& os, const C* s, streamsize n);
    template <class C, class T, class V>
    friend basic_ostream<C, T>& impl::ostreamInsert(basic_ostream<C, T>& os, V value);
    template <class C, class T>
    friend bool impl::ostreamPad(basic_ostream<C, T>& os, C fill, streamsize n);
};

namespace impl {

template <class Char, class Traits>
basic_ostream<Char, Traits>& ostreamFlush(basic_ostream<Char, Traits>& os) {
    if (os.streambuf_ == nullptr) return os;
    underFailureRule(os, [&] {
        if (os.streambuf_->pubsync() == -1) os.addState_(_S_badbit);
    });
    return os;
}

template <class Char, class Traits>
basic_ostream<Char, Traits>& ostreamPut(basic_ostream<Char, Traits>& os, Char c) {
    if (!os.sentry()) return os;
    underFailureRule(os, [&] {
        // sputc reports a wide character equal to the end-of-file code as a
        // failed put although it stored it.
        if (Traits::eq_int_type(os.streambuf_->sputc(c), Traits::eof())) {
            os.setstate(_S_badbit);
            return;
        }
        os.unitsync();
    });
    return os;
}

template <class Char, class Traits>
basic_ostream<Char, Traits>& ostreamWrite(basic_ostream<Char, Traits>& os, const Char* s, streamsize n) {
    if (!os.sentry()) return os;
    underFailureRule(os, [&] {
        if (os.streambuf_->sputn(s, n) == n)
            os.unitsync();
        else
            os.setstate(_S_badbit);
    });
    return os;
}

// Puts n fill characters one by one; false when one was refused (badbit set).
template <class Char, class Traits>
bool ostreamPad(basic_ostream<Char, Traits>& os, Char fill, streamsize n) {
    for (streamsize i = 0; i < n; ++i) {
        if (Traits::eq_int_type(os.streambuf_->sputc(fill), Traits::eof())) {
            os.setstate(_S_badbit);
            return false;
        }
    }
    return true;
}

// A character sequence with the width and fill rule: the field is filled
// to the width, after the text with left adjustment and before it
// otherwise; the width is consumed.
template <class Char, class Traits>
basic_ostream<Char, Traits>& ostreamInsert(basic_ostream<Char, Traits>& os, const Char* s, streamsize n) {
    if (!os.sentry()) return os;
    underFailureRule(os, [&] {
        const streamsize pad = os.width_ > n ? os.width_ - n : 0;  // a width of LONG_MIN must not overflow
        if (pad <= 0) {
            os.do_write(s, n);
        } else {
            const Char fill = os.fill();
            if ((os.flags_ & _S_adjustfield) == _S_left) {
                if (os.do_write(s, n)) ostreamPad(os, fill, pad);
            } else if (ostreamPad(os, fill, pad)) {
                os.do_write(s, n);
            }
        }
        os.width_ = 0;
        os.unitsync();
    });
    return os;
}

// A number, truth value or pointer through the stream's num_put facet.
template <class Char, class Traits, class T>
basic_ostream<Char, Traits>& ostreamInsert(basic_ostream<Char, Traits>& os, T value) {
    if (!os.sentry()) return os;
    underFailureRule(os, [&] {
        const Char fill = os.fill();
        const auto& facet = os.get_num_type();
        ostreambuf_iterator<Char, Traits> it(os.streambuf_);
        using V = std::conditional_t<std::is_same_v<T, float>, double, T>;
        if (facet.put(it, os, fill, static_cast<V>(value)).failed()) {
            os.addState_(_S_badbit);
            return;
        }
        os.unitsync();
    });
    return os;
}

} // namespace impl

template <class Char, class Traits>
basic_ostream<Char, Traits>& basic_ostream<Char, Traits>::operator<<(basic_streambuf<Char, Traits>* sb) {
    if (sb == nullptr) {
        this->setstate(impl::_S_badbit);
        return *this;
    }
    if (!sentry()) return *this;
    impl::underFailureRule(*this, [&] {
        streamsize copied = 0;
        int_type c = sb->sgetc();
        while (!Traits::eq_int_type(c, Traits::eof())) {
            if (Traits::eq_int_type(this->streambuf_->sputc(Traits::to_char_type(c)), Traits::eof())) break;
            ++copied;
            if (Traits::eq_int_type(sb->sbumpc(), Traits::eof())) break;
            c = sb->sgetc();
        }
        if (copied == 0) {
            this->setstate(impl::_S_failbit);
            return;
        }
        unitsync();
    });
    return *this;
}

// The C-string inserter; a null string sets badbit without writing.
template <class Traits>
inline basic_ostream<char, Traits>& operator<<(basic_ostream<char, Traits>& os, const char* s) {
    if (s == nullptr) {
        os.setstate(impl::_S_badbit);
        return os;
    }
    return impl::ostreamInsert(os, s, static_cast<streamsize>(std::strlen(s)));
}

// One character, as a field of one character under the width and fill rule.
template <class Traits>
inline basic_ostream<char, Traits>& operator<<(basic_ostream<char, Traits>& os, char c) {
    return impl::ostreamInsert(os, &c, 1);
}

// Writes the widened newline, then flushes on every path that did not throw.
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& endl(basic_ostream<Char, Traits>& os) {
    const Char nl = os.widen('\n');
    impl::ostreamPut(os, nl);
    return impl::ostreamFlush(os);
}

template <class Char, class Traits>
inline basic_ostream<Char, Traits>& flush(basic_ostream<Char, Traits>& os) {
    return impl::ostreamFlush(os);
}

} // namespace ubxc

#include "ubx/base/stream_output.hpp"
#include "ubx/iomanip.hpp"
