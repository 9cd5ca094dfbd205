// The character-array stream buffer (a growing buffer that starts inline, or
// a caller's fixed array), the output stream over it and the stream that
// formats one named message argument of an exception.
#pragma once

#include "ubx/ostream.hpp"
#include "ubx/string.hpp"

namespace ubxc {

// A stream buffer over a character array: its own storage, 16 characters
// inline and then blocks from an allocator that double in size, or a
// caller's array of fixed size that never grows and is never owned. Used by
// one thread at a time.
class strstreambuf : public basic_streambuf<char, char_traits<char>> {
public:
    // A growing buffer on ma.
    explicit strstreambuf(allocator& ma);
    // A buffer over the caller's array at gnext of n characters; n of 0 or
    // less gives an empty area, and a null array no areas at all. pbeg must
    // be gnext.
    strstreambuf(char* gnext, streamsize n, char* pbeg);
    ~strstreambuf() override;

    // The number of characters written (put position minus start).
    int pcount() const { return out_cur_ == nullptr ? 0 : static_cast<int>(out_cur_ - out_beg_); }
    // A string bound to ma with the pcount() characters written.
    basic_string<char> strp(allocator& ma) const { return basic_string<char>(out_beg_, out_beg_ + pcount(), ma); }
    // Assigns the pcount() characters written to s.
    void c_strp(basic_string<char>& s) const { s.assign(out_beg_, static_cast<size_t>(pcount())); }

protected:
    basic_streambuf* setbuf(char* s, streamsize n) override;
    pos_type seekoff(streamoff off, impl::IosSeekdir dir, impl::IosOpenmode which) override;
    pos_type seekpos(pos_type pos, impl::IosOpenmode which) override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    int_type overflow(int_type c) override;

private:
    strstreambuf(const strstreambuf&) = delete;

    int_type overflow_(int_type c);
    int_type pbackfail_(int_type c);
    int_type underflow_();
    basic_streambuf* setbuf_(char* s, streamsize n);
    pos_type seekoff_(streamoff off, impl::IosSeekdir dir, impl::IosOpenmode which);
    pos_type seekpos_(pos_type pos, impl::IosOpenmode which);
    // Releases the dynamic storage unless frozen or not owned.
    static void destroy_(strstreambuf* sb);

    char initial_buf_[16];
    allocator* p_ma_;
    bool frozen_ : 1;
    bool constant_ : 1;
};

// An output stream over its own strstreambuf; hands the text out as strings.
class ostrstream : public basic_ostream<char, char_traits<char>> {
public:
    explicit ostrstream(allocator& ma);
    ostrstream(impl::IosIostate mask, allocator& ma);
    // Over the caller's array s of n characters (see strstreambuf); the put
    // position starts at s.
    ostrstream(char* s, int n, impl::IosIostate mask, impl::IosOpenmode mode);
    ~ostrstream() override;

    strstreambuf* rdbuf() const { return const_cast<strstreambuf*>(&buf_); }
    int pcount() const { return buf_.pcount(); }
    basic_string<char> str(allocator& ma) const { return buf_.strp(ma); }
    void c_str(basic_string<char>& s) const { buf_.c_strp(s); }

private:
    strstreambuf buf_;
};

// Formats one value for a named exception message argument. The name is
// kept as a pointer and must outlive the exception that receives it.
class msgarg_stream : public ostrstream {
public:
    // A growing buffer on the emergency allocator.
    explicit msgarg_stream(const char* name) noexcept;
    // The caller's array buf of size characters.
    msgarg_stream(const char* name, char* buf, int size) noexcept;
    ~msgarg_stream() override;

    const char* const name_;
};

// Attaches the text written to s so far to e as the argument s.name_; when
// no memory is left for the text, e is returned without it.
exception& operator<<(exception& e, const msgarg_stream& s);

} // namespace ubxc
