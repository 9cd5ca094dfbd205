// The stream buffer over the process's standard input, output and error
// (descriptors 0, 1 and 2), writing output line by line behind an optional
// prefix.
#pragma once

#include <cstddef>

#include "ubx/streambuf.hpp"

namespace ubxc {

// Serves one standard stream. Output goes out in whole lines, each preceded
// by the prefix of the registered provider and a tab (nothing when no
// provider is registered); standard error holds at most two characters.
// Standard input is read in blocks of up to 1024 bytes. Nothing allocates.
// Pending output is not written on destruction: owners flush through their
// stream first. No lock: used by one thread at a time.
class std_streambuf : public basic_streambuf<char, char_traits<char>> {
public:
    enum StreamName { std_in = 0, std_out = 1, std_err = 2 };

    explicit std_streambuf(StreamName name);
    ~std_streambuf() override;

    // Switches line mode on (each line with its prefix) or off (the pending
    // text is written as it is).
    void text() { text_ = true; }
    void binary() { text_ = false; }
    // Runs the destructor in place; the owner gives the storage back.
    void destroy() { destroy_(); }

protected:
    int sync() override;
    streamsize showmanyc() override;
    int_type underflow() override;
    int_type overflow(int_type c) override;
    // Reads the next block of standard input into buf.
    virtual int_type underflow_impl(char* buf, size_t size);

    // Re-arms the buffer with n characters at the start of buffer_: the get
    // area over them, or the full put area with them pending.
    void sync_(size_t n);

private:
    static constexpr size_t buffer_size = 1024;

    size_t putAreaSize_() const { return unbuf_ ? 2 : buffer_size; }
    int fd_() const { return name_ == std_in ? 0 : name_ == std_out ? 1 : 2; }
    bool writeAll_(const char*& first, const char* last) const;
    // Writes the pending prefix; false when that failed (it stays pending).
    bool checkPrefix_();
    // Removes NUL characters from the pending output; they are never written.
    void dropNuls_();
    // Writes the complete lines of the pending output; returns the first
    // character not written, or null on failure (after keeping only the
    // unwritten text pending).
    char* out_lines_();
    // Keeps [first, out_cur_) pending at the start of buffer_.
    void keepPending_(const char* first);

    const StreamName name_;
    const impl::IosOpenmode mode_;
    const bool unbuf_;
    bool new_prefix_;
    bool text_;
    char buffer_[buffer_size];
};

// The process-wide standard streams over std_streambuf buffers, made on
// first use and never destroyed; reading from the input stream first
// flushes the output stream, to which it is tied. Nothing serialises them:
// writers on several threads interleave.
basic_ostream<char>* getStandardOutput();
basic_ostream<char>* getStandardError();
basic_istream<char>* getStandardInput();

} // namespace ubxc
