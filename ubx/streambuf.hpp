// The stream buffer base: a get area and a put area over storage that a
// derived buffer owns, worked on inline, with virtual operations called only
// when an area is used up or absent.
#pragma once

#include "ubx/base/ios_base.hpp"

namespace ubxc {

// Source and sink under every stream. The six area pointers point into
// storage of the derived buffer; the base owns nothing and never flushes.
// Used by one thread at a time.
template <class Char, class Traits>
class basic_streambuf : public non_copyable {
public:
    using char_type = Char;
    using traits_type = Traits;
    using int_type = typename Traits::int_type;
    using pos_type = fpos<mbstate_t>;
    using off_type = streamoff;

    // Releases the locale handle only; pending output is not written.
    virtual ~basic_streambuf() {}

    locale pubimbue(const locale& loc) {
        locale old(buf_locale_);
        imbue(loc);
        buf_locale_ = loc;
        return old;
    }
    locale getloc() const { return buf_locale_; }

    basic_streambuf* pubsetbuf(Char* s, streamsize n) { return setbuf(s, n); }
    pos_type pubseekoff(streamoff off, impl::IosSeekdir way, impl::IosOpenmode which = impl::_S_in | impl::_S_out) {
        return seekoff(off, way, which);
    }
    pos_type pubseekpos(pos_type pos, impl::IosOpenmode which = impl::_S_in | impl::_S_out) {
        return seekpos(pos, which);
    }
    int pubsync() { return sync(); }

    streamsize in_avail() {
        streamsize n = in_end_ - in_cur_;
        return n != 0 ? n : showmanyc();
    }
    int_type sgetc() { return in_cur_ < in_end_ ? Traits::to_int_type(*in_cur_) : underflow(); }
    int_type sbumpc() { return in_cur_ < in_end_ ? Traits::to_int_type(*in_cur_++) : uflow(); }
    int_type snextc() {
        if (Traits::eq_int_type(sbumpc(), Traits::eof())) return Traits::eof();
        return sgetc();
    }
    void stossc() {
        if (in_cur_ < in_end_)
            ++in_cur_;
        else
            uflow();
    }
    streamsize sgetn(Char* s, streamsize n) { return xsgetn(s, n); }
    int_type sputbackc(Char c) {
        if (in_beg_ < in_cur_ && Traits::eq(in_cur_[-1], c)) return Traits::to_int_type(*--in_cur_);
        return pbackfail(Traits::to_int_type(c));
    }
    int_type sungetc() {
        if (in_beg_ < in_cur_) return Traits::to_int_type(*--in_cur_);
        return pbackfail(Traits::eof());
    }
    int_type sputc(Char c) {
        if (out_cur_ < out_end_) {
            *out_cur_++ = c;
            return Traits::to_int_type(c);
        }
        return overflow(Traits::to_int_type(c));
    }
    streamsize sputn(const Char* s, streamsize n) { return xsputn(s, n); }

protected:
    basic_streambuf()
        : in_beg_(nullptr), in_cur_(nullptr), in_end_(nullptr), out_beg_(nullptr), out_cur_(nullptr),
          out_end_(nullptr), buf_locale_() {}
    explicit basic_streambuf(const locale& loc)
        : in_beg_(nullptr), in_cur_(nullptr), in_end_(nullptr), out_beg_(nullptr), out_cur_(nullptr),
          out_end_(nullptr), buf_locale_(loc) {}

    Char* eback() const { return in_beg_; }
    Char* gptr() const { return in_cur_; }
    Char* egptr() const { return in_end_; }
    void gbump(long n) { in_cur_ += n; }
    void setg(Char* b, Char* c, Char* e) {
        in_beg_ = b;
        in_cur_ = c;
        in_end_ = e;
    }
    Char* pbase() const { return out_beg_; }
    Char* pptr() const { return out_cur_; }
    Char* epptr() const { return out_end_; }
    void pbump(long n) { out_cur_ += n; }
    void setp(Char* b, Char* e) {
        out_beg_ = b;
        out_cur_ = b;
        out_end_ = e;
    }
    void gbump_(long n) { gbump(n); }
    void setg_(Char* b, Char* c, Char* e) { setg(b, c, e); }
    void pbump_(long n) { pbump(n); }
    void setp_(Char* b, Char* e) { setp(b, e); }

    // Runs the most-derived destructor in place; the caller gives the storage back.
    void destroy_() { this->~basic_streambuf(); }

    virtual void imbue(const locale&) {}
    virtual basic_streambuf* setbuf(Char*, streamsize) { return this; }
    virtual pos_type seekoff(streamoff, impl::IosSeekdir, impl::IosOpenmode) { return pos_type(-1); }
    virtual pos_type seekpos(pos_type, impl::IosOpenmode) { return pos_type(-1); }
    virtual int sync() { return 0; }
    virtual streamsize showmanyc() { return 0; }
    virtual streamsize xsgetn(Char* s, streamsize n);
    virtual int_type underflow() { return Traits::eof(); }
    virtual int_type uflow() {
        if (Traits::eq_int_type(underflow(), Traits::eof())) return Traits::eof();
        return Traits::to_int_type(*in_cur_++);
    }
    virtual int_type pbackfail(int_type) { return Traits::eof(); }
    virtual streamsize xsputn(const Char* s, streamsize n);
    virtual int_type overflow(int_type) { return Traits::eof(); }

    Char* in_beg_;
    Char* in_cur_;
    Char* in_end_;
    Char* out_beg_;
    Char* out_cur_;
    Char* out_end_;
    locale buf_locale_;

    // The output and input streams work on the areas inline: output copies
    // into the put area, input takes runs of characters from the get area
    // and moves its read position without a virtual call.
    template <class C, class T>
    friend class basic_ostream;
    template <class C, class T>
    friend class basic_istream;
    template <class C, class T>
    friend class ostreambuf_iterator;
};

template <class Char, class Traits>
streamsize basic_streambuf<Char, Traits>::xsputn(const Char* s, streamsize n) {
    if (n <= 0) return 0;
    streamsize done = 0;
    for (;;) {
        streamsize room = out_end_ - out_cur_;
        if (room != 0) {
            streamsize k = room < n - done ? room : n - done;
            Traits::copy(out_cur_, s, static_cast<size_t>(k));
            out_cur_ += k;
            s += k;
            done += k;
        }
        if (done >= n) return done;
        if (Traits::eq_int_type(overflow(Traits::to_int_type(*s)), Traits::eof())) return done;
        ++s;
        ++done;
    }
}

template <class Char, class Traits>
streamsize basic_streambuf<Char, Traits>::xsgetn(Char* s, streamsize n) {
    if (n <= 0) return 0;
    streamsize done = 0;
    for (;;) {
        streamsize avail = in_end_ - in_cur_;
        if (avail != 0) {
            streamsize k = avail < n - done ? avail : n - done;
            Traits::copy(s, in_cur_, static_cast<size_t>(k));
            in_cur_ += k;
            s += k;
            done += k;
        }
        if (done >= n) return done;
        int_type c = uflow();
        if (Traits::eq_int_type(c, Traits::eof())) return done;
        *s++ = Traits::to_char_type(c);
        ++done;
    }
}

} // namespace ubxc
