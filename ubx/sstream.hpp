// The string stream buffer, whose put area spans the whole storage of a
// string it owns, and the output and input-output string streams over it.
#pragma once

#include "ubx/istream.hpp"
#include "ubx/ostream.hpp"
#include "ubx/string.hpp"

namespace ubxc {

// Formats into, and reads from, a string it owns. Writes go straight into
// the string's spare capacity; a full storage is replaced by one of twice
// the capacity (at least 512). The string's recorded size is brought up to
// date only on growth and hand-over; the text is everything from the start
// of the put area to the high-water mark of writing. Used by one thread at a
// time.
template <>
class basic_stringbuf<char> : public basic_streambuf<char, char_traits<char>> {
public:
    basic_stringbuf(impl::IosOpenmode mode, allocator& ma) : string_(ma), mode_(mode) {}
    // A copy of the text of s, never sharing its storage; reading starts at
    // its first character, writing too unless mode has app or ate.
    basic_stringbuf(const basic_string<char>& s, impl::IosOpenmode mode, allocator& ma)
        : string_(s.data(), s.size(), ma), mode_(mode) {
        stringbuf_init_();
    }

    // The text, terminated in place; valid until the next write.
    const char* c_str() const {
        if (out_cur_ == nullptr) return string_.data();
        *highWater_() = '\0';
        return out_beg_;
    }
    // The number of characters of the text.
    size_t size() const { return out_cur_ == nullptr ? string_.size() : static_cast<size_t>(highWater_() - out_beg_); }
    // A copy of the text bound to ma.
    basic_string<char> str(allocator& ma) const { return basic_string<char>(c_str(), size(), ma); }
    allocator& get_allocator() const { return string_.get_allocator(); }

    // Hands the text to s and takes over the former contents of s, which are
    // first made private to this buffer: storage that s shares with other
    // strings, or does not own, is never written through.
    void swap(basic_string<char>& s);

protected:
    basic_streambuf* setbuf(char* s, streamsize n) override;
    pos_type seekoff(streamoff off, impl::IosSeekdir way, impl::IosOpenmode which) override;
    pos_type seekpos(pos_type pos, impl::IosOpenmode which) override;
    streamsize showmanyc() override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    int_type overflow(int_type c) override;

    // Raises the get area's end to the put position.
    void update_egptr_();
    // Re-arms both areas over string_ with the given get and put offsets.
    void sync_(size_t inp_offset, size_t out_offset);
    // Arms both areas over a caller's array of n characters.
    void syncArray_(char* base, size_t n);
    // Installs the text now in string_.
    void stringbuf_init_();

    basic_string<char> string_;
    impl::IosOpenmode mode_;

private:
    // The end of everything written so far.
    char* highWater_() const { return out_cur_ > in_end_ ? out_cur_ : in_end_; }
    bool has_(impl::IosOpenmode m) const { return (mode_ & m) != 0; }
    // True while the areas lie over a caller's array.
    bool overForeignArray_() const { return out_beg_ != nullptr && out_beg_ != string_.data(); }
};

// An output stream into a string of the given allocator.
template <>
class basic_ostringstream<char> : public basic_ostream<char, char_traits<char>> {
public:
    explicit basic_ostringstream(allocator& ma)
        : basic_ostream<char, char_traits<char>>(&stringbuf_, impl::_S_goodbit), stringbuf_(impl::_S_out, ma) {}
    basic_ostringstream(allocator& ma, impl::IosIostate mask)
        : basic_ostream<char, char_traits<char>>(&stringbuf_, mask), stringbuf_(impl::_S_out, ma) {}

    basic_stringbuf<char>* rdbuf() const { return const_cast<basic_stringbuf<char>*>(&stringbuf_); }
    const char* c_str() const { return stringbuf_.c_str(); }
    // A copy of the text, bound to the stream's allocator or to ma.
    basic_string<char> str() const { return stringbuf_.str(stringbuf_.get_allocator()); }
    basic_string<char> str(allocator& ma) const { return stringbuf_.str(ma); }
    allocator& get_allocator() const { return stringbuf_.get_allocator(); }

protected:
    basic_stringbuf<char> stringbuf_;
};

// An input-output stream over a string of the given allocator: reading
// follows what was written, or the text it was made from.
template <>
class basic_stringstream<char> : public basic_iostream<char, char_traits<char>> {
public:
    explicit basic_stringstream(allocator& ma) : stringbuf_(impl::_S_in | impl::_S_out, ma) {
        init(&stringbuf_, impl::_S_goodbit);
    }
    // Over a copy of s: reading starts at its first character, and writing
    // overwrites it from there.
    basic_stringstream(const basic_string<char>& s, allocator& ma) : stringbuf_(s, impl::_S_in | impl::_S_out, ma) {
        init(&stringbuf_, impl::_S_goodbit);
    }

    basic_stringbuf<char>* rdbuf() const { return const_cast<basic_stringbuf<char>*>(&stringbuf_); }
    const char* c_str() const { return stringbuf_.c_str(); }
    basic_string<char> str() const { return stringbuf_.str(stringbuf_.get_allocator()); }
    basic_string<char> str(allocator& ma) const { return stringbuf_.str(ma); }
    allocator& get_allocator() const { return stringbuf_.get_allocator(); }

protected:
    basic_stringbuf<char> stringbuf_;
};

} // namespace ubxc
