// An output stream over a fixed block of characters, inline or lent by the
// caller: it never allocates, keeps the text terminable as a C string, and
// cuts off what does not fit.
#pragma once

#include <cstddef>

#include "ubx/ostream.hpp"

namespace ubxc {

// A stream buffer and its output stream in one object. The put area leaves
// the last byte of the storage for the terminating NUL. Text beyond the
// room is dropped and the stream gets badbit, which also refuses every later
// insertion; callers that need the whole text (file paths, for instance)
// must test truncated() or the stream state. Lives on one thread.
template <size_t N>
class buffer_stream : private basic_streambuf<char, char_traits<char>> {
public:
    explicit buffer_stream(impl::IosIostate state)
        : basic_streambuf<char, char_traits<char>>(), p_buffer_(buffer_), buffer_size_(N), stream_(this, state) {
        this->setp(p_buffer_, p_buffer_ + buffer_size_ - 1);
    }
    // Over the caller's storage buf of size bytes (at least 1), which must
    // outlive this object.
    buffer_stream(char* buf, size_t size, impl::IosIostate state)
        : basic_streambuf<char, char_traits<char>>(), p_buffer_(buf), buffer_size_(size), stream_(this, state) {
        this->setp(p_buffer_, p_buffer_ + buffer_size_ - 1);
    }
    // Leaves the text terminated, also in a lent buffer.
    ~buffer_stream() override { *this->out_cur_ = '\0'; }

    template <class T>
    buffer_stream& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }
    buffer_stream& operator<<(ostream& (*manip)(ostream&)) {
        manip(stream_);
        return *this;
    }

    operator ostream&() { return stream_; }
    ostream& getStream() { return stream_; }

    // The number of characters stored since construction or clear().
    size_t size() const { return static_cast<size_t>(this->out_cur_ - this->out_beg_); }
    bool empty() const { return size() == 0; }
    // True when text was cut off (the stream has badbit).
    bool truncated() const { return stream_.bad(); }
    // The text, terminated in place; later output overwrites the NUL.
    const char* c_str() const {
        *this->out_cur_ = '\0';
        return p_buffer_;
    }
    // Empties the text; the stream state stays as it is.
    void clear() { this->setp(p_buffer_, p_buffer_ + buffer_size_ - 1); }

protected:
    int sync() override {
        *this->out_cur_ = '\0';
        return 0;
    }
    int_type overflow(int_type c) override {
        stream_.buf_state_ = stream_.buf_state_ | impl::_S_badbit;
        if ((stream_.exception_ & impl::_S_badbit) != 0)
            ios_base::throwIOSFailure("ubx/ext/buffer_stream", 142, "buffer_stream::overflow");
        return c == traits_type::eof() ? 0 : c;
    }

private:
    buffer_stream(const buffer_stream&) = delete;
    buffer_stream& operator=(const buffer_stream&);

    char* p_buffer_;
    size_t buffer_size_;
    ostream stream_;
    char buffer_[N];
};

} // namespace ubxc
