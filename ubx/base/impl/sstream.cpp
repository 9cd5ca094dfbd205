// The string stream buffer: growth, reading, positioning, the caller's
// array and the hand-over of the text.
#include "ubx/sstream.hpp"

namespace ubxc {

namespace {
// The smallest capacity the buffer grows to.
constexpr size_t kMinimumGrowth = 512;
} // namespace

void basic_stringbuf<char>::sync_(size_t inp_offset, size_t out_offset) {
    // The writable pointer makes the storage private to string_ and keeps
    // copies of string_ from sharing it while the areas lie over it.
    char* base = string_.begin();
    char* endg = base + string_.size();
    char* endp = base + string_.capacity();
    if (has_(impl::_S_in))
        setg(base, base + inp_offset, endg);
    else
        setg(endg, endg, endg);
    if (has_(impl::_S_out)) {
        setp(base, endp);
        out_cur_ = base + out_offset;
    }
}

void basic_stringbuf<char>::syncArray_(char* base, size_t n) {
    if (has_(impl::_S_in))
        setg(base, base, base + n);
    else
        setg(base + n, base + n, base + n);
    if (has_(impl::_S_out)) setp(base, base + n);
}

void basic_stringbuf<char>::stringbuf_init_() {
    sync_(0, has_(impl::_S_app | impl::_S_ate) ? string_.size() : 0);
}

void basic_stringbuf<char>::update_egptr_() {
    if (out_cur_ == nullptr || out_cur_ <= in_end_) return;
    if (has_(impl::_S_in))
        in_end_ = out_cur_;
    else
        setg(out_cur_, out_cur_, out_cur_);
}

basic_stringbuf<char>::int_type basic_stringbuf<char>::overflow(int_type c) {
    if (!has_(impl::_S_out)) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    if (out_cur_ < out_end_) {
        *out_cur_++ = traits_type::to_char_type(c);
        return c;
    }
    // A caller's array never grows.
    if (out_beg_ != nullptr && string_.size() == 0 && out_beg_ != string_.data()) return traits_type::eof();

    // Everything that can fail happens on the new string, so the buffer is
    // unchanged when it does.
    basic_string<char> grown(string_.get_allocator());
    size_t capacity = 2 * string_.capacity();
    if (capacity < kMinimumGrowth) capacity = kMinimumGrowth;
    grown.reserve(capacity);
    if (out_beg_ != nullptr) grown.append(out_beg_, static_cast<size_t>(out_end_ - out_beg_));
    grown.push_back(traits_type::to_char_type(c));

    const size_t inp_offset = static_cast<size_t>(in_cur_ - in_beg_);
    const size_t out_offset = static_cast<size_t>(out_cur_ - out_beg_);
    string_.swap(grown);
    sync_(inp_offset, out_offset);
    ++out_cur_;
    return c;
}

basic_stringbuf<char>::int_type basic_stringbuf<char>::underflow() {
    if (!has_(impl::_S_in)) return traits_type::eof();
    update_egptr_();
    if (in_cur_ < in_end_) return traits_type::to_int_type(*in_cur_);
    return traits_type::eof();
}

streamsize basic_stringbuf<char>::showmanyc() {
    if (!has_(impl::_S_in)) return -1;
    update_egptr_();
    return in_end_ - in_cur_;
}

basic_stringbuf<char>::int_type basic_stringbuf<char>::pbackfail(int_type c) {
    if (!(in_beg_ < in_cur_)) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        --in_cur_;
        return 0;
    }
    if (traits_type::eq_int_type(traits_type::to_int_type(in_cur_[-1]), c)) {
        --in_cur_;
        return c;
    }
    if (!has_(impl::_S_out)) return traits_type::eof();
    --in_cur_;
    *in_cur_ = traits_type::to_char_type(c);
    return c;
}

basic_stringbuf<char>::pos_type basic_stringbuf<char>::seekoff(streamoff off, impl::IosSeekdir way,
                                                               impl::IosOpenmode which) {
    const bool get_side = (which & mode_ & impl::_S_in) != 0;
    const bool put_side = (which & mode_ & impl::_S_out) != 0;
    const bool both = get_side && put_side && way != impl::_S_cur;
    const bool get_only = get_side && (which & impl::_S_out) == 0;
    const bool put_only = put_side && (which & impl::_S_in) == 0;
    if (!both && !get_only && !put_only) return pos_type(-1);
    char* start = get_only ? in_beg_ : out_beg_;
    if (start == nullptr && off != 0) return pos_type(-1);

    update_egptr_();
    const streamoff limit = in_end_ - start;
    streamoff get_target = off;
    streamoff put_target = off;
    if (way == impl::_S_cur) {
        get_target += in_cur_ - start;
        put_target += out_cur_ - start;
    } else if (way == impl::_S_end) {
        get_target += limit;
        put_target += limit;
    } else if (way != impl::_S_beg) {
        return pos_type(-1);
    }
    streamoff result = -1;
    if ((both || get_only) && get_target >= 0 && get_target <= limit) {
        in_cur_ = start + get_target;
        result = get_target;
    }
    if ((both || put_only) && put_target >= 0 && put_target <= limit) {
        out_cur_ = start + put_target;
        result = put_target;
    }
    return pos_type(result);
}

basic_stringbuf<char>::pos_type basic_stringbuf<char>::seekpos(pos_type pos, impl::IosOpenmode which) {
    const bool get_side = (which & mode_ & impl::_S_in) != 0;
    const bool put_side = (which & mode_ & impl::_S_out) != 0;
    char* start = get_side ? in_beg_ : out_beg_;
    const streamoff off = pos;
    if ((start == nullptr && off != 0) || (!get_side && !put_side)) return pos_type(-1);
    update_egptr_();
    if (off < 0 || off > in_end_ - start) return pos_type(-1);
    if (get_side) in_cur_ = start + off;
    if (put_side) out_cur_ = start + off;
    return pos;
}

basic_stringbuf<char>::basic_streambuf* basic_stringbuf<char>::setbuf(char* s, streamsize n) {
    // The last character of the array is kept for the terminator that
    // c_str() writes at the end of the text, so an array needs room for at
    // least that one.
    if (s == nullptr || n < 1) return this;
    string_.clear();
    syncArray_(s, static_cast<size_t>(n - 1));
    return this;
}

void basic_stringbuf<char>::swap(basic_string<char>& s) {
    if (out_cur_ != nullptr) {
        char* hw = highWater_();
        const size_t length = static_cast<size_t>(hw - out_beg_);
        if (overForeignArray_()) {
            // The text lies in a caller's array: hand over a copy of it.
            string_.assign(out_beg_, length);
        } else {
            *hw = '\0';
            string_.raw_resize(length, true);
        }
    }
    // The areas lie over storage that string_ gave up (a short text moved
    // into its inline storage) or is about to give to s. They are dropped
    // until they are armed over the received text, so that a failure on the
    // way (a copy that cannot be allocated) leaves none behind.
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    string_.swap(s);
    // The received text may share its storage with other strings or lie in
    // characters that s did not own; the areas go over a private copy.
    if (string_.capacity() == string_.size()) {
        basic_string<char> own(string_.data(), string_.size(), string_.get_allocator());
        string_.swap(own);
    }
    stringbuf_init_();
}

} // namespace ubxc
