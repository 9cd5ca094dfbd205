// The standard-stream buffer: line-wise output with prefixes to descriptors
// 1 and 2, block input from descriptor 0.
#include "ubx/std_streambuf.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "ubx/base/impl/import.hpp"

namespace ubxc {

namespace {

// Writes [first, last) to the descriptor completely: a short count is
// continued and an interrupted call repeated. Advances first past what was
// written; false on an error (first then marks the first byte not written).
bool writeChars(int fd, const char*& first, const char* last) {
    // An empty range counts as written: the loop is not entered and no call is made.
    while (first < last) {
        const ssize_t n = ::write(fd, first, static_cast<size_t>(last - first));
        if (n > 0) {
            // A short count moves first on, so the next call asks for the rest only: after 300 of
            // 1024 bytes it asks for 724.
            first += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A return of 0 for a non-empty range also ends here. Repeating it could loop forever,
            // and errno says nothing in that case.
            return false;
        }
    }
    return true;
}

} // namespace

// Constant-initialised: the static initialisation of this unit does nothing.
volatile int ios_base::Init::s_refcount_ = 0;
bool ios_base::Init::s_synced_with_stdio_ = true;

std_streambuf::std_streambuf(StreamName name)
    : basic_streambuf<char, char_traits<char>>(*impl::getGlobalLocale()), name_(name),
      mode_(name == std_in ? impl::_S_in : impl::_S_out), unbuf_(name == std_err), new_prefix_(true), text_(true) {
    // An input buffer starts with an empty get area, so the first read goes to underflow. An
    // output buffer gets only the part of buffer_ that putAreaSize_ grants.
    if (mode_ == impl::_S_in)
        setg(buffer_, buffer_, buffer_);
    else
        setp(buffer_, buffer_ + putAreaSize_());
}

// Nothing is flushed here: characters still pending are dropped unless sync ran before.
std_streambuf::~std_streambuf() {}

// Resets the area over buffer_ with n characters already at its front: readable ones for input,
// pending ones for output.
void std_streambuf::sync_(size_t n) {
    if (mode_ == impl::_S_in) {
        setg(buffer_, buffer_, buffer_ + n);
    } else {
        setp(buffer_, buffer_ + putAreaSize_());
        // setp puts the write position back to the start, so it has to be moved behind the n kept
        // characters afterwards.
        out_cur_ = buffer_ + n;
    }
}

bool std_streambuf::writeAll_(const char*& first, const char* last) const { return writeChars(fd_(), first, last); }

// Writes the prefix if a line is about to begin. It returns false only when that write fails;
// new_prefix_ then stays true and the next attempt writes the prefix again from its start.
bool std_streambuf::checkPrefix_() {
    if (!new_prefix_) return true;
    char given[128];
    const char* p = getStandardPrefix(given, sizeof given - 1);
    if (p == nullptr) {
        new_prefix_ = false;
        return true;
    }
    // The prefix and its tab are assembled here, so the provider's text is
    // only read.
    char line[129];
    // At most 127 characters and the tab make 128, which fits line even if the provider returned a
    // longer text of its own.
    const size_t n = strnlen(p, 127);
    std::memcpy(line, p, n);
    line[n] = '\t';
    const char* first = line;
    if (!writeAll_(first, line + n + 1)) return false;
    new_prefix_ = false;
    return true;
}

// Closes the gaps in place: "abc\0def" becomes "abcdef". The target never passes the source, so no
// unread character is overwritten.
void std_streambuf::dropNuls_() {
    char* to = static_cast<char*>(std::memchr(out_beg_, '\0', static_cast<size_t>(out_cur_ - out_beg_)));
    if (to == nullptr) return;
    for (const char* from = to; from < out_cur_; ++from)
        if (*from != '\0') *to++ = *from;
    out_cur_ = to;
}

// Moves the unwritten rest from first to the front of buffer_; after 3 of 10 characters went out,
// 7 remain. The count must be taken before sync_ resets the write position, and memmove is needed
// because the ranges may overlap.
void std_streambuf::keepPending_(const char* first) {
    const size_t n = static_cast<size_t>(out_cur_ - first);
    if (first != buffer_) std::memmove(buffer_, first, n);
    sync_(n);
}

// Sends each complete line with its own write and returns the start of the unfinished rest, which
// the caller must still move with keepPending_. On failure it returns nullptr with the unsent part
// already moved, so the caller must not use older pointers.
char* std_streambuf::out_lines_() {
    char* start = out_beg_;
    for (;;) {
        char* nl = static_cast<char*>(std::memchr(start, '\n', static_cast<size_t>(out_cur_ - start)));
        if (nl == nullptr) return start;
        const char* first = start;
        // If the prefix went out but the line failed, new_prefix_ is already false, so a retry
        // continues the line without a second prefix.
        if (!checkPrefix_() || !writeAll_(first, nl + 1)) {
            keepPending_(first);
            return nullptr;
        }
        new_prefix_ = true;
        start = nl + 1;
    }
}

// Makes room if the area is full, then stores c. When a write fails, c is not stored and the
// unsent characters stay pending.
std_streambuf::int_type std_streambuf::overflow(int_type c) {
    if (mode_ == impl::_S_in) return char_traits<char>::eof();
    if (c == char_traits<char>::eof()) return 0;
    if (out_cur_ >= out_end_) {
        // Removing NULs may free enough room on its own; then nothing is written.
        dropNuls_();
        if (out_cur_ >= out_end_) {
            if (text_) {
                char* rest = out_lines_();
                if (rest == nullptr) return char_traits<char>::eof();
                if (rest == out_beg_) {
                    // One line fills the whole area: it goes out in pieces,
                    // the prefix only before the first.
                    if (!checkPrefix_()) return char_traits<char>::eof();
                    const char* first = out_beg_;
                    const bool ok = writeAll_(first, out_cur_);
                    keepPending_(first);
                    if (!ok) return char_traits<char>::eof();
                } else {
                    keepPending_(rest);
                }
            } else {
                const char* first = out_beg_;
                const bool ok = writeAll_(first, out_cur_);
                keepPending_(first);
                if (!ok) return char_traits<char>::eof();
            }
        }
    }
    *out_cur_++ = char_traits<char>::to_char_type(c);
    return c;
}

// Sends complete lines first, then the unfinished one with its prefix. As new_prefix_ stays false
// after that, text added later continues the same line.
int std_streambuf::sync() {
    if (mode_ == impl::_S_in) return 0;
    if (out_beg_ == nullptr || out_beg_ >= out_cur_) return 0;
    dropNuls_();
    const char* first = out_beg_;
    if (text_) {
        char* rest = out_lines_();
        if (rest == nullptr) return -1;
        first = rest;
        if (first < out_cur_ && !checkPrefix_()) {
            keepPending_(first);
            return -1;
        }
    }
    // With no unfinished line the range is empty: the write succeeds at once and keepPending_ just
    // empties the area.
    const bool ok = writeAll_(first, out_cur_);
    keepPending_(first);
    return ok ? 0 : -1;
}

std_streambuf::int_type std_streambuf::underflow() {
    if (mode_ != impl::_S_in) return char_traits<char>::eof();
    if (in_cur_ < in_end_) return char_traits<char>::to_int_type(*in_cur_);
    // The area is emptied before reading, so it stays empty when the read ends or fails.
    setg(buffer_, buffer_, buffer_);
    return underflow_impl(buffer_, buffer_size);
}

// End of input and a read error both give eof. sync_ sets the get area over buffer_, so buf has to
// be buffer_ for the area to show what was read.
std_streambuf::int_type std_streambuf::underflow_impl(char* buf, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd_(), buf, size);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return char_traits<char>::eof();
    sync_(static_cast<size_t>(n));
    return char_traits<char>::to_int_type(*buf);
}

// With an empty get area this reads a block, so it can wait for input. It returns the number of
// characters then available, or -1 at the end.
streamsize std_streambuf::showmanyc() {
    if (mode_ != impl::_S_in) return -1;
    if (in_cur_ < in_end_) return in_end_ - in_cur_;
    if (underflow() == char_traits<char>::eof()) return -1;
    return in_end_ - in_cur_;
}

} // namespace ubxc
