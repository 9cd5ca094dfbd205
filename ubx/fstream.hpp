// File streams: the POSIX file layer, the file stream buffer over it (output
// through an internal buffer, input from memory-mapped windows or read
// blocks) and the input file stream.
#pragma once

#include <cstddef>
#include <cwchar>

#include "ubx/base/locale/codecvt.hpp"
#include "ubx/istream.hpp"

namespace ubxc {

namespace impl {

using File_descr = int;

// One POSIX descriptor, opened here by path or adopted from the caller, with
// the stream open mode it was opened for. Failures are plain return values
// with errno as the system call left it; nothing throws. Interrupted system
// calls are repeated. Not copyable; used by one thread at a time.
class Filebuf_base : public non_copyable {
public:
    Filebuf_base();
    ~Filebuf_base() {}

    // Opens name for openmode (ate and _S_bin aside, one of the combinations
    // of in, out, app, trunc and _S_sync that make sense); the descriptor is
    // closed on exec. permission applies when the file is created.
    bool open(const char* name, IosOpenmode openmode, long permission);
    bool open(const char* name, IosOpenmode openmode);
    // Adopts fd; its mode comes from the descriptor's status flags, and close
    // leaves it open.
    bool open(int file_no, IosOpenmode);
    bool close() noexcept;

    // One read: bytes read, 0 at end of file, -1 on an error.
    ptrdiff_t read(char* buf, ptrdiff_t n);
    // Writes all n bytes, continuing short writes.
    bool write(const char* buf, ptrdiff_t n);
    streamoff seek(streamoff offset, IosSeekdir dir);
    // The size of a regular file, else 0.
    streamoff file_size();
    // Maps [offset, offset + len) read-only and moves the file offset to its
    // end; null on failure. offset must be a multiple of the page size.
    void* mmap(streamoff offset, streamoff len);
    void unmap(void* base, streamoff len);
    static size_t page_size();
    static streamoff get_offset(const char* first, const char* last) { return last - first; }

    int o_mode() const { return openmode_; }
    bool is_open() const { return is_open_; }
    bool should_close() const { return should_close_; }
    bool regular_file() const { return regular_file_; }
    File_descr get_fd() const { return file_id_; }

private:
    File_descr file_id_;
    IosOpenmode openmode_;
    bool is_open_;
    bool should_close_;
    bool regular_file_;
};

} // namespace impl

template <class Char>
class basic_filebuf;

// The stream buffer over a file, for char. Output collects in an internal
// buffer that is written through the locale's conversion facet; input comes
// from a read-only mapping of at most 1 MiB of a regular file, or from an
// external buffer filled by reads. Switching between reading and writing
// needs a seek. A read error is raised as the stream failure from underflow,
// so that the stream above marks itself bad instead of taking it for the
// end of the file. Owns its buffers (from the allocator given); used by one
// thread at a time.
template <>
class basic_filebuf<char> : public basic_streambuf<char, char_traits<char>> {
public:
    explicit basic_filebuf(allocator& ma);
    ~basic_filebuf() override;

    basic_filebuf* open(const char* p_nm, impl::IosOpenmode init_mode);
    basic_filebuf* open(const char* p_nm, impl::IosOpenmode init_mode, long permissions);
    basic_filebuf* open(int fd, impl::IosOpenmode init_mode);
    basic_filebuf* close();
    bool is_open() const { return base_.is_open(); }
    int fd() const { return base_.get_fd(); }

    // Writes bytes straight to the file.
    bool write(const char* s, long n) { return base_.write(s, n); }
    // Makes the raw bytes of the external buffer the get area.
    int_type do_noconv_input_();

protected:
    void imbue(const locale& loc) override;
    // Before the first read or write: n characters at s become the internal
    // buffer; a null s or an n below 1 makes the buffer unbuffered.
    basic_streambuf* setbuf(char* s, streamsize n) override;
    pos_type seekoff(streamoff off, impl::IosSeekdir dir, impl::IosOpenmode which) override;
    pos_type seekpos(pos_type pos, impl::IosOpenmode which) override;
    int sync() override;
    streamsize showmanyc() override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    int_type overflow(int_type c) override;

private:
    static constexpr streamoff mmap_chunk = 1048576;

    bool switch_to_output_mode_();
    int_type output_error_();
    bool unshift_();
    bool switch_to_input_mode_();
    int_type underflow_aux_();
    int_type input_error_();
    // The mapped read of a regular file; EOF when no window could be made.
    int_type mapped_read_();
    void exit_input_mode_();
    void exit_putback_mode_();
    bool allocate_buffers_(char* p_buf, long buf_sz, char* p_ext, long ext_sz);
    bool allocate_buffers_();
    void deallocate_buffers_();
    bool seek_init_(bool do_unshift);
    pos_type seek_return_(streamoff pos, mbstate_t new_state);
    void setup_codecvt_(const locale& fl_locale, bool on_imbue);
    bool write_(const char* first, const char* last) { return base_.write(first, last - first); }
    void clear_areas_();

    allocator* p_ma_;
    impl::Filebuf_base base_;
    bool constant_width_;
    bool always_noconv_;
    bool in_input_mode_;
    bool in_output_mode_;
    bool in_error_mode_;
    bool in_putback_mode_;
    char* int_own_;
    char* int_buf_;
    char* int_buf_EOS_;
    char* ext_own_;
    char* ext_buf_;
    char* ext_buf_EOS_;
    char* ext_buf_converted_;
    char* ext_buf_end_;
    mbstate_t state_;
    mbstate_t end_state_;
    void* mmap_base_;
    streamoff mmap_len_;
    char* saved_eback_;
    char* saved_gptr_;
    char* saved_egptr_;
    const codecvt<char, char, mbstate_t>* codecvt_;
    int width_;
    int max_width_;
    char pback_buf_[8];
};

template <class Char, class Traits = char_traits<Char>, class Buf = basic_filebuf<Char>>
class basic_ifstream;

// An input stream over a file buffer that it holds. Exists for char only.
template <>
class basic_ifstream<char, char_traits<char>, basic_filebuf<char>> : public basic_istream<char> {
public:
    explicit basic_ifstream(allocator& ma) : basic_istream<char>(&buffer_, impl::_S_goodbit), buffer_(ma) {}
    basic_ifstream(impl::IosIostate mask, allocator& ma) : basic_istream<char>(&buffer_, mask), buffer_(ma) {}
    basic_ifstream(const char* p_nm, allocator& ma) : basic_ifstream(ma) { open(p_nm, impl::_S_in); }
    basic_ifstream(const char* p_nm, impl::IosOpenmode mode, allocator& ma) : basic_ifstream(ma) {
        open(p_nm, mode);
    }
    basic_ifstream(const char* p_nm, impl::IosIostate mask, allocator& ma) : basic_ifstream(mask, ma) {
        open(p_nm, impl::_S_in);
    }
    basic_ifstream(const char* p_nm, impl::IosOpenmode mode, impl::IosIostate mask, allocator& ma)
        : basic_ifstream(mask, ma) {
        open(p_nm, mode);
    }
    basic_ifstream(int fd, allocator& ma) : basic_ifstream(ma) { open(fd, impl::_S_in); }
    basic_ifstream(int fd, impl::IosOpenmode mode, allocator& ma) : basic_ifstream(ma) { open(fd, mode); }
    basic_ifstream(int fd, impl::IosIostate mask, allocator& ma) : basic_ifstream(mask, ma) {
        open(fd, impl::_S_in);
    }
    basic_ifstream(int fd, impl::IosOpenmode mode, impl::IosIostate mask, allocator& ma)
        : basic_ifstream(mask, ma) {
        open(fd, mode);
    }
    basic_ifstream(const char* p_nm, impl::IosOpenmode mode, long permissions, allocator& ma) : basic_ifstream(ma) {
        open(p_nm, mode, permissions);
    }
    basic_ifstream(const char* p_nm, impl::IosIostate mask, impl::IosOpenmode mode, long permissions,
                   allocator& ma)
        : basic_ifstream(mask, ma) {
        open(p_nm, mode, permissions);
    }
    ~basic_ifstream() override {}

    // Opens the file; a stream that opened starts good, one that failed
    // gains failbit.
    void open(const char* p_nm, impl::IosOpenmode mode) {
        if (buffer_.open(p_nm, mode) != nullptr)
            clear();
        else
            failed_();
    }
    void open(const char* p_nm, impl::IosOpenmode mode, long permissions) {
        if (buffer_.open(p_nm, mode, permissions) != nullptr)
            clear();
        else
            failed_();
    }
    void open(int fd, impl::IosOpenmode mode) {
        if (buffer_.open(fd, mode) != nullptr)
            clear();
        else
            failed_();
    }
    bool is_open() const { return buffer_.is_open(); }
    basic_filebuf<char>* rdbuf() const { return const_cast<basic_filebuf<char>*>(&buffer_); }
    // Closes the file; a failed close sets failbit.
    void close() {
        if (buffer_.close() == nullptr) failed_();
    }

private:
    void failed_() { setstate(impl::_S_failbit); }

    basic_filebuf<char> buffer_;
};

using filebuf = basic_filebuf<char>;
using ifstream = basic_ifstream<char>;

} // namespace ubxc
