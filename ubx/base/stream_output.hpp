// Output of the foundation library's own types to narrow streams: strings and
// string expressions, wide text as UTF-8, error codes and exceptions, and the
// text sink over an output stream through which exceptions print.
#pragma once

#include "ubx/base/error_code.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/impl/string_output.hpp"
#include "ubx/base/text_sink.hpp"
#include "ubx/ostream.hpp"
#include "ubx/string.hpp"

namespace ubxc {

namespace impl {

// A text sink that writes into an output stream with the block write and
// its numbers with the stream's integer insertion under the stream's
// current flags and fill; the sink turns bad when the stream refuses. Does
// not own the stream.
template <class Traits>
class ostream_sink : public text_sink {
public:
    explicit ostream_sink(basic_ostream<char, Traits>& os) : os_(os) {}
    void flush() override { ostreamFlush(os_); }
    bool number_field(int v, int width) override { return insert_(v, width); }
    bool unsigned_number(unsigned long v) override { return insert_(v, 0); }

protected:
    bool write_(const char* s, size_t n) override {
        ostreamWrite(os_, s, static_cast<streamsize>(n));
        return os_.is_valid();
    }

private:
    template <class T>
    bool insert_(T v, int width) {
        if (!good()) return false;
        os_.width(width);
        os_ << v; // the stream's own insertion of the type
        if (!os_.is_valid()) set_bad();
        return good();
    }

    basic_ostream<char, Traits>& os_;
};

// Wide characters to a narrow stream: a Unicode character as its UTF-8
// bytes, written as a block; any other value as a visible escape, written
// character by character with formatted insertion.
template <class Traits>
basic_ostream<char, Traits>& ostreamWriteWide(basic_ostream<char, Traits>& os, const wchar_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const WideOutputPiece piece = wideOutputPiece(s[i]);
        if (piece.escape) {
            for (unsigned k = 0; k < piece.length; ++k) os << piece.text[k];
        } else {
            ostreamWrite(os, piece.text, static_cast<streamsize>(piece.length));
        }
    }
    return os;
}

} // namespace impl

// The library's strings are written as blocks: width and fill do not apply.
template <class Traits, class Tr>
inline basic_ostream<char, Traits>& operator<<(basic_ostream<char, Traits>& os, const basic_string<char, Tr>& s) {
    return impl::ostreamWrite(os, s.data(), static_cast<streamsize>(s.size()));
}

template <class Traits, class Tr>
inline basic_ostream<char, Traits>& operator<<(basic_ostream<char, Traits>& os, const basic_string<wchar_t, Tr>& s) {
    return impl::ostreamWriteWide(os, s.data(), s.size());
}

// An expression is built into a temporary string of the expression
// allocator first.
template <class Traits, class Tr>
basic_ostream<char, Traits>& operator<<(basic_ostream<char, Traits>& os, const impl::StringAdd<char, Tr>& e) {
    const basic_string<char, Tr> s(e, impl::StringAddAllocator::get_allocator());
    return os << s;
}

template <class Traits, class Tr>
basic_ostream<char, Traits>& operator<<(basic_ostream<char, Traits>& os, const impl::StringAdd<wchar_t, Tr>& e) {
    const basic_string<wchar_t, Tr> s(e, impl::StringAddAllocator::get_allocator());
    return os << s;
}

// The code's text, ":" and its number; the number follows the base field
// (unsigned in octal and hexadecimal). A null text sets badbit.
template <class Traits>
basic_ostream<char, Traits>& operator<<(basic_ostream<char, Traits>& os, const error_code& code) {
    return os << code.text() << ':' << code.error_no();
}

namespace impl {

// Writes an exception through print(sink): the stream's exceptions are off
// meanwhile (a stream without a buffer turns bad) and its numbers go
// through the stream's own integer insertion under its flags; fill, width,
// precision, flags and exception mask are restored afterwards, the state is
// left as the writing left it.
template <class Traits, class Print>
void printException(basic_ostream<char, Traits>& os, Print&& print) {
    typename basic_ios<char, Traits>::stream_guard guard(os, ios_base::goodbit);
    ostream_sink<Traits> sink(os);
    print(sink);
}

} // namespace impl

template <class Traits>
void exception::print(basic_ostream<char, Traits>& os) const {
    impl::printException(os, [this](impl::text_sink& sink) { print(sink); });
}

template <class Traits>
void exception::print_default(basic_ostream<char, Traits>& os, bool suppress_stack,
                              bool suppress_nested_stack) const {
    impl::printException(os, [&](impl::text_sink& sink) { print_default(sink, suppress_stack, suppress_nested_stack); });
}

template <class Traits>
void exception::print_stack(basic_ostream<char, Traits>& os) const {
    impl::printException(os, [this](impl::text_sink& sink) { print_stack(sink); });
}

// The long form of the exception with all stacks (or its print function).
template <class Traits>
basic_ostream<char, Traits>& operator<<(basic_ostream<char, Traits>& os, const exception& e) {
    e.print(os);
    return os;
}

} // namespace ubxc
