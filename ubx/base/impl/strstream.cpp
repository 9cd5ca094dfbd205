// The character-array stream buffer, ostrstream and the message-argument
// stream.
#include "ubx/strstream.hpp"

#include <cstring>

#include "ubx/base/new.hpp"

namespace ubxc {

// The process's emergency allocator (the foundation core's host layer).
allocator& get_emergency_allocator();

// The put area spans the buffer inside the object, and the get area begins empty at the same
// place. underflow_() later stretches the get area over whatever has been written.
strstreambuf::strstreambuf(allocator& ma) : p_ma_(&ma), frozen_(false), constant_(false) {
    setp(initial_buf_, initial_buf_ + sizeof initial_buf_);
    setg(initial_buf_, initial_buf_, initial_buf_);
}

// With no allocator the buffer can neither grow nor free anything, so the array stays the
// caller's. Both areas cover the same characters; pbeg is not used.
strstreambuf::strstreambuf(char* gnext, streamsize n, char* pbeg) : p_ma_(nullptr), frozen_(false), constant_(false) {
    (void)pbeg;
    // Without an array no area is set up, whatever n says, so the first character written already
    // fails.
    if (gnext == nullptr) return;
    // A size of 0 or less says nothing about the array's real size, so it
    // gets an empty area rather than one that may reach beyond the array.
    const streamsize length = n > 0 ? n : 0;
    setg(gnext, gnext, gnext + length);
    setp(gnext, gnext + length);
}

strstreambuf::~strstreambuf() { destroy_(this); }

void strstreambuf::destroy_(strstreambuf* sb) {
    // A frozen buffer keeps its block, and a caller's array was never owned.
    if (sb->frozen_ || sb->p_ma_ == nullptr) return;
    allocator* ma = sb->p_ma_;
    // Clearing the allocator makes a second call do nothing and also stops overflow_() from
    // growing the buffer.
    sb->p_ma_ = nullptr;
    if (sb->out_beg_ != sb->initial_buf_) ma->deallocate(sb->out_beg_);
}

strstreambuf::basic_streambuf* strstreambuf::setbuf(char* s, streamsize n) { return setbuf_(s, n); }
strstreambuf::pos_type strstreambuf::seekoff(streamoff off, impl::IosSeekdir dir, impl::IosOpenmode which) {
    return seekoff_(off, dir, which);
}
strstreambuf::pos_type strstreambuf::seekpos(pos_type pos, impl::IosOpenmode which) { return seekpos_(pos, which); }
strstreambuf::int_type strstreambuf::underflow() { return underflow_(); }
strstreambuf::int_type strstreambuf::pbackfail(int_type c) { return pbackfail_(c); }
strstreambuf::int_type strstreambuf::overflow(int_type c) { return overflow_(c); }

strstreambuf::int_type strstreambuf::overflow_(int_type c) {
    // An end-of-file argument writes nothing; 0 reports success because it differs from eof().
    if (c == traits_type::eof()) return 0;
    if (out_cur_ != out_end_) {
        *out_cur_++ = traits_type::to_char_type(c);
        return c;
    }
    // A caller's array and a frozen buffer must not move, so a full one refuses the character and
    // the stream turns bad.
    if (p_ma_ == nullptr || frozen_) return traits_type::eof();

    const streamsize used = out_cur_ - out_beg_;
    // Capacity doubles: the 16 inline characters are followed by blocks of 32, then 64. An empty
    // area starts with 1, since doubling 0 would never make room.
    const streamsize size = used > 0 ? 2 * used : 1;
    char* block = static_cast<char*>(p_ma_->allocate(static_cast<size_t>(size)));
    // Nothing has been changed yet, so the old text survives a failed allocation.
    if (block == nullptr) return traits_type::eof();
    if (used > 0) std::memcpy(block, out_beg_, static_cast<size_t>(used));
    char* old = out_beg_;
    setp(block, block + size);
    // setp() puts the write position at the start of the block, so it has to be moved behind the
    // copied text.
    out_cur_ = block + used;
    if (in_cur_ != nullptr) {
        const streamsize g = in_cur_ - in_beg_;
        // The read offset is carried over and everything written becomes readable. With 16
        // characters written and 3 read, the get area runs from 0 to 16 with its position at 3.
        setg(block, block + g, block + (g > used ? g : used));
    }
    // The old block may go only now, after its text was copied and the read offset was computed
    // from pointers into it. The inline buffer is part of the object and is not deallocated.
    if (old != initial_buf_) p_ma_->deallocate(old);
    *out_cur_++ = traits_type::to_char_type(c);
    return c;
}

strstreambuf::int_type strstreambuf::underflow_() {
    if (in_cur_ != in_end_) return traits_type::to_int_type(*in_cur_);
    // Writing does not touch the get area, so its end is moved up to the write position here, when
    // reading runs out. The character is returned without being consumed.
    if (out_cur_ != nullptr && in_cur_ < out_cur_) {
        in_end_ = out_cur_;
        return traits_type::to_int_type(*in_cur_);
    }
    return traits_type::eof();
}

strstreambuf::int_type strstreambuf::pbackfail_(int_type c) {
    if (in_cur_ == in_beg_) return traits_type::eof();
    // End-of-file means stepping back without naming a character, so the stored one stays.
    if (c == traits_type::eof()) {
        --in_cur_;
        return 0;
    }
    // Putting back the character that is already there needs no write, so this is tried before
    // constant_ is looked at.
    if (traits_type::to_int_type(in_cur_[-1]) == c) {
        --in_cur_;
        return c;
    }
    if (constant_) return traits_type::eof();
    --in_cur_;
    *in_cur_ = traits_type::to_char_type(c);
    return c;
}

strstreambuf::basic_streambuf* strstreambuf::setbuf_(char*, streamsize) { return this; }

strstreambuf::pos_type strstreambuf::seekoff_(streamoff off, impl::IosSeekdir dir, impl::IosOpenmode which) {
    const bool has_in = (which & impl::_S_in) != 0;
    const bool has_out = (which & impl::_S_out) != 0;
    bool move_get = false;
    bool move_put = false;
    // Both positions move together only from the beginning or the end. From the current position a
    // request for both moves the read position alone.
    if (has_in && has_out && (dir == impl::_S_beg || dir == impl::_S_end)) {
        move_get = move_put = true;
    } else if (has_in) {
        move_get = true;
    } else if (has_out) {
        move_put = true;
    } else {
        return pos_type(-1);
    }
    if ((move_put && out_cur_ == nullptr) || in_cur_ == nullptr) return pos_type(-1);

    char* seeklow = in_beg_;
    // The upper limit is the end of the put area, not the end of the text: 16 for a fresh inline
    // buffer, however little was written.
    char* seekhigh = out_cur_ != nullptr ? out_end_ : in_end_;
    streamoff base;
    if (dir == impl::_S_beg)
        base = 0;
    else if (dir == impl::_S_end)
        base = seekhigh - seeklow;
    else if (dir == impl::_S_cur)
        base = move_put ? out_cur_ - seeklow : in_cur_ - seeklow;
    else
        return pos_type(-1);

    const streamoff newpos = off + base;
    if (newpos < 0 || newpos > seekhigh - seeklow) return pos_type(-1);

    if (move_put) {
        // Keeps the start of the put area at or before the write position. The pointer is set
        // directly because setp() would reset the position.
        if (seeklow + newpos < out_beg_) out_beg_ = seeklow;
        out_cur_ = seeklow + newpos;
    }
    if (move_get) {
        char* end = in_end_;
        // A read position past the old end needs a longer get area: up to the write position if
        // that covers it, otherwise up to the capacity. When both positions move, out_cur_ already
        // holds its new value here.
        if (newpos > in_end_ - seeklow) end = (newpos <= out_cur_ - seeklow) ? out_cur_ : out_end_;
        setg(seeklow, seeklow + newpos, end);
    }
    return pos_type(base);
}

strstreambuf::pos_type strstreambuf::seekpos_(pos_type pos, impl::IosOpenmode which) {
    return seekoff(static_cast<streamoff>(pos), impl::_S_beg, which);
}

// init() runs in the body because buf_ must be constructed before the stream is tied to it.
ostrstream::ostrstream(allocator& ma) : buf_(ma) { init(&buf_, impl::_S_goodbit); }

ostrstream::ostrstream(impl::IosIostate mask, allocator& ma) : buf_(ma) { init(&buf_, mask); }

ostrstream::ostrstream(char* s, int n, impl::IosIostate mask, impl::IosOpenmode) : buf_(s, n, s) {
    init(&buf_, mask);
}

ostrstream::~ostrstream() {}

// Text grows in blocks from the emergency allocator, so writing a message does not draw on the
// default one.
msgarg_stream::msgarg_stream(const char* name) noexcept
    : ostrstream(impl::_S_goodbit, get_emergency_allocator()), name_(name) {}

// Text beyond size is dropped and the stream turns bad, but what did fit can still be attached.
msgarg_stream::msgarg_stream(const char* name, char* buf, int size) noexcept
    : ostrstream(buf, size, impl::_S_goodbit, impl::_S_out), name_(name) {}

msgarg_stream::~msgarg_stream() {}

exception& operator<<(exception& e, const msgarg_stream& s) {
    basic_string<char> text(get_emergency_allocator());
    try {
        text = s.str(get_emergency_allocator());
    } catch (bad_alloc&) {
        // Running out of memory costs only this argument; e itself goes on unchanged instead of
        // being replaced by a second error.
        return e;
    }
    // c_str() is read up to the first NUL, so "ab\0cd" is attached as "ab".
    return e << msgarg_text(s.name_, text.c_str());
}

} // namespace ubxc
