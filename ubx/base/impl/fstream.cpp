// The file stream buffer: output through an internal buffer and the
// conversion facet, input from mapped windows or read blocks, putback and
// positioning.
#include <cstring>

#include "ubx/fstream.hpp"
#include "ubx/base/new.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc {

namespace {

using traits = char_traits<char>;
using cvt = codecvt<char, char, mbstate_t>;

// An mbstate_t of all zero bytes describes the initial conversion state in C and C++, so clearing
// the object is enough.
mbstate_t initialState() {
    mbstate_t st;
    std::memset(&st, 0, sizeof st);
    return st;
}

} // namespace

basic_filebuf<char>::basic_filebuf(allocator& ma)
    : basic_streambuf<char, char_traits<char>>(locale()), p_ma_(&ma), constant_width_(false), always_noconv_(false),
      in_input_mode_(false), in_output_mode_(false), in_error_mode_(false), in_putback_mode_(false),
      int_own_(nullptr), int_buf_(nullptr), int_buf_EOS_(nullptr), ext_own_(nullptr), ext_buf_(nullptr),
      ext_buf_EOS_(nullptr), ext_buf_converted_(nullptr), ext_buf_end_(nullptr), state_(initialState()),
      end_state_(initialState()), mmap_base_(nullptr), mmap_len_(0), saved_eback_(nullptr), saved_gptr_(nullptr),
      saved_egptr_(nullptr), codecvt_(nullptr), width_(1), max_width_(1) {
    // No buffer is allocated here; that waits for setbuf or the first read or write. A locale
    // without the facet is accepted at this point, but both mode switches refuse to start while
    // codecvt_ is null.
    setup_codecvt_(locale(), false);
}

basic_filebuf<char>::~basic_filebuf() {
    // Closing comes first because it may still write pending characters out of the internal
    // buffer. The allocator must outlive this object, since the buffers go back to it here.
    close();
    deallocate_buffers_();
}

void basic_filebuf<char>::setup_codecvt_(const locale& fl_locale, bool on_imbue) {
    if (fl_locale.getFacet_(cvt::id) != nullptr) {
        codecvt_ = static_cast<const cvt*>(fl_locale.useFacet_(cvt::id));
        const int e = codecvt_->encoding();
        // encoding() is positive for a fixed number of external bytes per character. Zero
        // (variable) and -1 (state-dependent) both give width 1 with constant_width_ false, so
        // width_ must be read together with that flag.
        width_ = e > 0 ? e : 1;
        constant_width_ = e > 0;
        max_width_ = codecvt_->max_length();
        always_noconv_ = codecvt_->always_noconv();
        return;
    }
    codecvt_ = nullptr;
    width_ = 1;
    max_width_ = 1;
    always_noconv_ = false;
    constant_width_ = false;
    if (on_imbue) fl_locale.useFacet_(cvt::id);
}

void basic_filebuf<char>::imbue(const locale& loc) {
    // The locale's facet is taken just while no mode is active. Characters already buffered were
    // converted, or counted, with the old facet, and a change in between would make the positions
    // computed from them wrong.
    if (!in_input_mode_ && !in_output_mode_ && !in_error_mode_) setup_codecvt_(loc, true);
}

// --- opening and closing -----------------------------------------------------

basic_filebuf<char>* basic_filebuf<char>::open(const char* p_nm, impl::IosOpenmode init_mode) {
    return base_.open(p_nm, init_mode) ? this : nullptr;
}

basic_filebuf<char>* basic_filebuf<char>::open(const char* p_nm, impl::IosOpenmode init_mode, long permissions) {
    return base_.open(p_nm, init_mode, permissions) ? this : nullptr;
}

basic_filebuf<char>* basic_filebuf<char>::open(int fd, impl::IosOpenmode init_mode) {
    return base_.open(fd, init_mode) ? this : nullptr;
}

void basic_filebuf<char>::clear_areas_() {
    // With empty areas the next read or write has to go through underflow or overflow, which
    // choose the mode anew.
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
}

basic_filebuf<char>* basic_filebuf<char>::close() {
    // Closing a buffer that is not open ends in a null result, though the state is still reset.
    bool ok = base_.is_open();
    if (in_output_mode_ && ok) {
        try {
            // Flushing comes before the unshift sequence, which must follow the last character. If
            // the flush fails, output_error_ has already left output mode, and unshift_ then does
            // nothing.
            if (traits::eq_int_type(overflow(traits::eof()), traits::eof())) ok = false;
            if (!unshift_()) ok = false;
        } catch (bad_alloc& e) {
            // Turned into a failed result, so that the file below is still closed and the state
            // reset.
            e.dump();
            ok = false;
        }
    } else if (in_input_mode_) {
        exit_input_mode_();
    }
    // Called on its own line rather than inside the && below, which would skip the close after a
    // failed flush and leave the file open.
    const bool closed = base_.close();
    ok = ok && closed;
    state_ = end_state_ = initialState();
    ext_buf_converted_ = ext_buf_end_ = nullptr;
    mmap_base_ = nullptr;
    mmap_len_ = 0;
    clear_areas_();
    saved_eback_ = saved_gptr_ = saved_egptr_ = nullptr;
    // The buffers themselves are kept, so a reopened file uses them again and a setbuf after this
    // has no effect.
    in_input_mode_ = in_output_mode_ = in_error_mode_ = in_putback_mode_ = false;
    return ok ? this : nullptr;
}

// --- buffers -------------------------------------------------------------------

bool basic_filebuf<char>::allocate_buffers_(char* p_buf, long buf_sz, char* p_ext, long ext_sz) {
    // Earlier buffers are released first, which also clears the areas that pointed into them.
    deallocate_buffers_();
    const long isz = buf_sz > 0 ? buf_sz : 1;
    // A caller's array must hold at least the character that overflow keeps
    // in the last slot; one without room is not used, and the buffer gets
    // its own single character, as an unbuffered one does.
    if (p_buf != nullptr && buf_sz > 0) {
        // A caller's array is used but not owned: int_own_ stays null, so it is never freed here,
        // and it must stay valid as long as the buffer uses it.
        int_buf_ = p_buf;
        int_buf_EOS_ = p_buf + buf_sz;
    } else {
        int_own_ = static_cast<char*>(p_ma_->allocateNoThrow(static_cast<size_t>(isz)));
        if (int_own_ == nullptr) return false;
        int_buf_ = int_own_;
        int_buf_EOS_ = int_own_ + isz;
    }
    if (p_ext != nullptr) {
        ext_buf_ = p_ext;
        ext_buf_EOS_ = p_ext + ext_sz;
        return true;
    }
    const long max_len = codecvt_ != nullptr ? codecvt_->max_length() : 1;
    // At least one whole external character must fit, whatever the internal size: with one
    // internal character, width 1 and a max_length() of 4, the external buffer gets 4 bytes.
    const long esz = max_len > isz * width_ ? max_len : isz * width_;
    ext_own_ = static_cast<char*>(p_ma_->allocateNoThrow(static_cast<size_t>(esz)));
    if (ext_own_ == nullptr) {
        // Gives back the internal buffer too. int_buf_ is then null again, which is how the next
        // read or write knows to retry the allocation.
        deallocate_buffers_();
        return false;
    }
    ext_buf_ = ext_own_;
    ext_buf_EOS_ = ext_own_ + esz;
    return true;
}

bool basic_filebuf<char>::allocate_buffers_() {
    const size_t page = impl::Filebuf_base::page_size();
    // The smallest multiple of the page size that is at least 4096: pages of 1024 give 4 * 1024 =
    // 4096, pages of 16384 give one page.
    const size_t sz = ((page + 4095) / page) * page;
    return allocate_buffers_(nullptr, static_cast<long>(sz), nullptr, 0);
}

void basic_filebuf<char>::deallocate_buffers_() {
    if (int_own_ != nullptr) p_ma_->deallocate(int_own_);
    if (ext_own_ != nullptr) p_ma_->deallocate(ext_own_);
    int_own_ = ext_own_ = nullptr;
    int_buf_ = int_buf_EOS_ = nullptr;
    ext_buf_ = ext_buf_EOS_ = nullptr;
    clear_areas_();
}

basic_streambuf<char, char_traits<char>>* basic_filebuf<char>::setbuf(char* s, streamsize n) {
    // Takes effect just once, before any mode or buffer exists. A failed allocation is not
    // reported; the first read or write then allocates the default buffers.
    if (!in_input_mode_ && !in_output_mode_ && !in_error_mode_ && int_buf_ == nullptr)
        allocate_buffers_(s, n, nullptr, 0);
    return this;
}

// --- output ------------------------------------------------------------------

bool basic_filebuf<char>::switch_to_output_mode_() {
    // app opens the file for writing (at its end) with or without out.
    const bool writable = (base_.o_mode() & (impl::_S_out | impl::_S_app)) != 0;
    // A buffer that has been reading must be repositioned before it can write, because the file
    // position may be ahead of the reader. Error mode likewise lasts until a seek or close.
    if (!base_.is_open() || !writable || in_input_mode_ || in_error_mode_) return false;
    if (codecvt_ == nullptr) return false;
    if (int_buf_ == nullptr && !allocate_buffers_()) return false;
    if ((base_.o_mode() & impl::_S_app) != 0) state_ = initialState();
    in_output_mode_ = true;
    // The put area ends one slot early so that overflow can add its character to a full buffer and
    // write both together: a 4096-byte buffer collects 4095 characters and writes 4096. A buffer
    // of one has an empty put area, so each character goes through overflow.
    setp(int_buf_, int_buf_EOS_ - 1);
    return true;
}

basic_filebuf<char>::int_type basic_filebuf<char>::output_error_() {
    in_output_mode_ = false;
    in_input_mode_ = false;
    in_error_mode_ = true;
    // Without a put area, later characters reach overflow and are refused there until a seek
    // clears error mode.
    setp(nullptr, nullptr);
    return traits::eof();
}

basic_filebuf<char>::int_type basic_filebuf<char>::overflow(int_type ch) {
    if (!in_output_mode_ && !switch_to_output_mode_()) return traits::eof();
    char* pending_begin = int_buf_;
    // Read after the mode switch, which sets pptr() on the first call, and before setp below,
    // which resets it.
    char* pending_end = pptr();
    setp(int_buf_, int_buf_EOS_ - 1);
    if (!traits::eq_int_type(ch, traits::eof())) *pending_end++ = traits::to_char_type(ch);
    // A flush with nothing pending succeeds; not_eof turns the end-of-file argument into a
    // different value, so callers can tell it from failure.
    if (pending_begin == pending_end) return traits::not_eof(ch);

    while (pending_begin < pending_end) {
        const char* from_next = pending_begin;
        char* to_next = ext_buf_;
        const codecvt_base::result r =
            codecvt_->out(state_, pending_begin, pending_end, from_next, ext_buf_, ext_buf_EOS_, to_next);
        if (r == codecvt_base::noconv) {
            // The facet had nothing to convert, so the internal characters are written directly,
            // without passing through the external buffer.
            if (!write_(pending_begin, pending_end)) return output_error_();
            return traits::not_eof(ch);
        }
        if (r == codecvt_base::error) return output_error_();
        const long consumed = from_next - pending_begin;
        const long produced = to_next - ext_buf_;
        if (from_next == pending_end && produced == width_ * consumed) {
            if (!write_(ext_buf_, to_next)) return output_error_();
            pending_begin = pending_end;
        } else {
            // A fixed-width facet must convert everything to exactly width_ bytes per character.
            // Otherwise partial progress is written and the loop goes on, but no progress at all
            // would repeat forever, so it is an error.
            if (constant_width_ || consumed == 0) return output_error_();
            if (!write_(ext_buf_, to_next)) return output_error_();
            pending_begin += consumed;
        }
    }
    return traits::not_eof(ch);
}

bool basic_filebuf<char>::unshift_() {
    if (!in_output_mode_ || constant_width_) return true;
    for (;;) {
        char* to_next = ext_buf_;
        const codecvt_base::result r = codecvt_->unshift(state_, ext_buf_, ext_buf_EOS_, to_next);
        if (r == codecvt_base::noconv || (r == codecvt_base::ok && to_next == ext_buf_)) return true;
        if (r == codecvt_base::error) return false;
        if (!write_(ext_buf_, to_next)) return false;
        // partial means that the external buffer was too small for the whole sequence, so another
        // round fetches the rest.
        if (r != codecvt_base::partial) return true;
    }
}

int basic_filebuf<char>::sync() {
    // Writes the pending characters but no unshift sequence; that is left to close and the seeks.
    if (in_output_mode_) return traits::eq_int_type(overflow(traits::eof()), traits::eof()) ? -1 : 0;
    return 0;
}

// --- input -------------------------------------------------------------------

bool basic_filebuf<char>::switch_to_input_mode_() {
    if (!base_.is_open() || (base_.o_mode() & impl::_S_in) == 0 || in_output_mode_ || in_error_mode_) return false;
    if (codecvt_ == nullptr) return false;
    if (int_buf_ == nullptr && !allocate_buffers_()) return false;
    in_input_mode_ = true;
    ext_buf_converted_ = ext_buf_end_ = ext_buf_;
    // underflow_aux_ begins by copying end_state_ into state_, so a state that seekpos restored
    // has to be passed on here to survive.
    end_state_ = state_;
    return true;
}

void basic_filebuf<char>::exit_input_mode_() {
    if (mmap_base_ != nullptr) {
        // The get area may still point into this window, so callers must reset it afterwards, as
        // close, input_error_ and the seeks do.
        base_.unmap(mmap_base_, mmap_len_);
        mmap_base_ = nullptr;
        mmap_len_ = 0;
    }
    in_input_mode_ = false;
}

void basic_filebuf<char>::exit_putback_mode_() {
    // Returns to the area that was current before the small buffer took over; pushed-back
    // characters not yet read are lost.
    setg(saved_eback_, saved_gptr_, saved_egptr_);
    saved_eback_ = saved_gptr_ = saved_egptr_ = nullptr;
    in_putback_mode_ = false;
}

basic_filebuf<char>::int_type basic_filebuf<char>::input_error_() {
    exit_input_mode_();
    in_output_mode_ = false;
    in_error_mode_ = true;
    setg(nullptr, nullptr, nullptr);
    return traits::eof();
}

basic_filebuf<char>::int_type basic_filebuf<char>::mapped_read_() {
    if (mmap_base_ != nullptr) {
        base_.unmap(mmap_base_, mmap_len_);
        mmap_base_ = nullptr;
        mmap_len_ = 0;
    }
    // The old window is gone, and the file position decides where the next one starts. This works
    // because the position stands at a window's end after it is mapped, which seekoff relies on
    // too.
    const streamoff cur = base_.seek(0, impl::_S_cur);
    const streamoff size = base_.file_size();
    if (size <= 0 || cur < 0 || cur >= size) return traits::eof();
    const streamoff page = static_cast<streamoff>(impl::Filebuf_base::page_size());
    // A mapping must start on a page boundary. For position 10000 and pages of 4096 the window
    // starts at 8192, and reading starts 1808 bytes into it.
    const streamoff off = (cur / page) * page;
    const streamoff len = size - off < mmap_chunk ? size - off : mmap_chunk;
    void* window = base_.mmap(off, len);
    if (window == nullptr) return traits::eof();
    mmap_base_ = window;
    mmap_len_ = len;
    char* b = static_cast<char*>(window);
    // The bytes before the position stay in the get area, so they can be put back without another
    // mapping.
    setg(b, b + (cur - off), b + len);
    return traits::to_int_type(*gptr());
}

basic_filebuf<char>::int_type basic_filebuf<char>::underflow() {
    if (!in_input_mode_) {
        if (!switch_to_input_mode_()) return traits::eof();
    } else if (in_putback_mode_) {
        exit_putback_mode_();
        // The area set aside for putback may still hold unread characters, and these come before
        // any new read.
        if (gptr() < egptr()) return traits::to_int_type(*gptr());
    }
    if (base_.regular_file() && always_noconv_) {
        const int_type c = mapped_read_();
        if (!traits::eq_int_type(c, traits::eof())) return c;
        // A regular file that could not be mapped (or whose size reads as 0,
        // as pseudo files do) is read.
    }
    return underflow_aux_();
}

basic_filebuf<char>::int_type basic_filebuf<char>::do_noconv_input_() {
    // The get area is laid over the external buffer itself, which saves a copy. The caller has
    // already made sure that at least one byte is there.
    setg(ext_buf_, ext_buf_, ext_buf_end_);
    ext_buf_converted_ = ext_buf_end_;
    return traits::to_int_type(*ext_buf_);
}

basic_filebuf<char>::int_type basic_filebuf<char>::underflow_aux_() {
    // state_ belongs to the start of the get area and end_state_ to its end; seekoff needs the
    // former to count the bytes behind the characters read so far.
    state_ = end_state_;
    const size_t left = static_cast<size_t>(ext_buf_end_ - ext_buf_converted_);
    // Bytes of a character cut off by the last block move to the front, and the next read
    // continues behind them. The ranges may overlap, hence memmove.
    if (left != 0) std::memmove(ext_buf_, ext_buf_converted_, left);
    ext_buf_end_ = ext_buf_ + left;
    ext_buf_converted_ = ext_buf_;
    for (;;) {
        const ptrdiff_t n = base_.read(ext_buf_end_, ext_buf_EOS_ - ext_buf_end_);
        if (n < 0) {
            // A failed read is not the end of the file: it is raised, so the
            // stream above marks itself bad. The buffer stays in input mode
            // and a later read tries again.
            setg(nullptr, nullptr, nullptr);
            ios_base::throwIOSFailure("ubx/fstream", __LINE__, "basic_filebuf::underflow error reading the file");
        }
        ext_buf_end_ += n;
        if (ext_buf_end_ == ext_buf_) {
            setg(nullptr, nullptr, nullptr);
            return traits::eof();
        }
        const char* from_next = ext_buf_;
        char* to_next = int_buf_;
        const codecvt_base::result r =
            codecvt_->in(end_state_, ext_buf_, ext_buf_end_, from_next, int_buf_, int_buf_EOS_, to_next);
        if (r == codecvt_base::noconv) return do_noconv_input_();
        const long consumed = from_next - ext_buf_;
        const long produced = to_next - int_buf_;
        // Characters made from no bytes, or a byte count that does not fit the fixed width, would
        // make later position arithmetic wrong, so they count as conversion errors.
        if (r == codecvt_base::error || (produced > 0 && consumed == 0) ||
            (constant_width_ && produced * width_ != consumed))
            return input_error_();
        if (produced > 0) {
            ext_buf_converted_ = const_cast<char*>(from_next);
            setg(int_buf_, int_buf_, to_next);
            return traits::to_int_type(*int_buf_);
        }
        // No character came out although the longest possible one would have fitted, so more bytes
        // cannot help. With fewer bytes the loop reads on, unless the file has ended in the middle
        // of a character.
        if (consumed >= max_width_) return input_error_();
        if (n == 0) {
            setg(nullptr, nullptr, nullptr);
            return traits::eof();
        }
    }
}

basic_filebuf<char>::int_type basic_filebuf<char>::pbackfail(int_type ch) {
    if (!in_input_mode_) return traits::eof();
    const bool is_eof = traits::eq_int_type(ch, traits::eof());
    if (eback() < gptr()) {
        if (is_eof) {
            gbump(-1);
            return traits::to_int_type(*gptr());
        }
        const char c = traits::to_char_type(ch);
        // A different character may overwrite a read block or the small buffer, but not a mapped
        // window; that case goes on to the small buffer below.
        if (gptr()[-1] == c || mmap_base_ == nullptr || in_putback_mode_) {
            gbump(-1);
            if (*gptr() != c) *gptr() = c;
            return ch;
        }
    } else if (is_eof) {
        return traits::eof();
    }
    if (!in_putback_mode_) {
        saved_eback_ = eback();
        saved_gptr_ = gptr();
        saved_egptr_ = egptr();
        // The small buffer fills from its end downwards, so the character put back last is read
        // first. It is full once eback() reaches its start.
        char* end = pback_buf_ + sizeof pback_buf_;
        setg(end - 1, end - 1, end);
        in_putback_mode_ = true;
    } else {
        if (eback() == pback_buf_) return traits::eof();
        setg(eback() - 1, gptr() - 1, egptr());
    }
    *gptr() = traits::to_char_type(ch);
    return ch;
}

// --- positioning -------------------------------------------------------------

bool basic_filebuf<char>::seek_init_(bool do_unshift) {
    // This is what makes a buffer usable again after a failed write or conversion; a flush that
    // fails below sets error mode again.
    in_error_mode_ = false;
    if (in_output_mode_) {
        bool ok = !traits::eq_int_type(overflow(traits::eof()), traits::eof());
        if (ok && do_unshift) ok = unshift_();
        if (!ok) {
            in_output_mode_ = false;
            in_error_mode_ = true;
            setp(nullptr, nullptr);
            return false;
        }
    }
    if (in_input_mode_ && in_putback_mode_) exit_putback_mode_();
    return true;
}

basic_filebuf<char>::pos_type basic_filebuf<char>::seek_return_(streamoff pos, mbstate_t new_state) {
    // After a failed seek the mode and areas stay as they are, so reading can go on from the same
    // place.
    if (pos != -1) {
        if (in_input_mode_) exit_input_mode_();
        in_input_mode_ = in_output_mode_ = in_error_mode_ = in_putback_mode_ = false;
        clear_areas_();
    }
    pos_type result(pos);
    result.state(new_state);
    return result;
}

basic_filebuf<char>::pos_type basic_filebuf<char>::seekoff(streamoff off, impl::IosSeekdir dir,
                                                           impl::IosOpenmode) {
    const pos_type failed(-1);
    // With a variable width the bytes behind a character count are unknown, so just a zero offset
    // is accepted.
    if (!base_.is_open() || (!constant_width_ && off != 0)) return failed;
    // Asking for the current position flushes pending output but writes no unshift sequence.
    if (!seek_init_(off != 0 || dir != impl::_S_cur)) return failed;
    if (dir == impl::_S_beg || dir == impl::_S_end)
        return seek_return_(base_.seek(off * width_, dir), initialState());
    if (!in_input_mode_) return seek_return_(base_.seek(off * width_, impl::_S_cur), initialState());

    // The bytes by which the file position is ahead of the reader. After 10 characters of a
    // 1048576-byte window at the start of the file it is 1048566, and the reported position is
    // 1048576 - 1048566 = 10.
    streamoff adjust;
    if (mmap_base_ != nullptr) {
        adjust = static_cast<char*>(mmap_base_) + mmap_len_ - gptr();
    } else if (constant_width_) {
        const streamoff consumed = static_cast<streamoff>(width_) * (gptr() - eback());
        if (consumed > ext_buf_end_ - ext_buf_) return failed;
        adjust = impl::Filebuf_base::get_offset(ext_buf_ + consumed, ext_buf_end_);
    } else {
        // length() advances the state it is given, so it works on a copy and state_ still fits the
        // start of the get area.
        mbstate_t st = state_;
        const streamoff consumed =
            codecvt_->length(st, ext_buf_, ext_buf_converted_, static_cast<size_t>(gptr() - eback()));
        const streamoff cur = base_.seek(0, impl::_S_cur);
        if (cur == -1) return failed;
        const streamoff pos = cur - (ext_buf_end_ - ext_buf_) + consumed;
        if (pos < 0) return failed;
        return pos_type(pos);
    }
    // A pure query keeps the input mode and the get area, so reading goes on undisturbed, apart
    // from putback characters that seek_init_ has dropped.
    if (off == 0) {
        const streamoff cur = base_.seek(0, impl::_S_cur);
        if (cur == -1) return failed;
        return pos_type(cur - adjust);
    }
    return seek_return_(base_.seek(off - adjust, impl::_S_cur), initialState());
}

basic_filebuf<char>::pos_type basic_filebuf<char>::seekpos(pos_type pos, impl::IosOpenmode) {
    const pos_type failed(-1);
    // Pending output is written before the target is checked, so even a seek to -1 flushes.
    if (!base_.is_open() || !seek_init_(true)) return failed;
    const streamoff off = static_cast<streamoff>(pos);
    if (off == -1 || base_.seek(off, impl::_S_beg) == -1) return failed;
    // Conversion resumes with the state saved in the position, where seekoff starts from the
    // initial one.
    state_ = pos.state();
    if (in_input_mode_) exit_input_mode_();
    in_input_mode_ = in_output_mode_ = in_error_mode_ = in_putback_mode_ = false;
    clear_areas_();
    return pos;
}

streamsize basic_filebuf<char>::showmanyc() {
    if (!base_.is_open() || in_output_mode_ || in_error_mode_) return -1;
    if (in_putback_mode_) return egptr() - gptr();
    // With a variable width the remaining bytes do not tell how many characters follow, so 0
    // promises nothing.
    if (!constant_width_) return 0;
    const streamoff cur = base_.seek(0, impl::_S_cur);
    const streamoff size = base_.file_size();
    // A file that cannot report a position, such as a pipe, gives a negative cur and ends up with
    // 0 as well.
    return cur >= 0 && cur < size ? size - cur : 0;
}

} // namespace ubxc
