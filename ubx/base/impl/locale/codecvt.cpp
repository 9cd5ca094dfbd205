// The classic code conversion facets.
#include <algorithm>

#include "ubx/base/locale/codecvt.hpp"

namespace ubxc {

namespace {

// Counts the bytes that at most max one-byte characters take: a range of 3 bytes gives 3 for max
// 10 and 2 for max 2. The end must not lie before from, because the difference is turned into an
// unsigned size.
int shorter(const char* from, const char* end, size_t max) {
    const size_t n = static_cast<size_t>(end - from);
    return static_cast<int>(n < max ? n : max);
}

} // namespace

using NarrowCvt = codecvt<char, char, mbstate_t>;
using WideCvt = codecvt<wchar_t, char, mbstate_t>;

NarrowCvt::codecvt(size_t) {}
NarrowCvt::~codecvt() {}

codecvt_base::result NarrowCvt::do_out(mbstate_t&, const char* from, const char*, const char*& from_next, char* to,
                                       char*, char*& to_next) const {
    // With noconv the caller uses the source characters as they are. Both next pointers therefore
    // go back to the start of their ranges, and nothing is written to the destination.
    from_next = from;
    to_next = to;
    return noconv;
}

codecvt_base::result NarrowCvt::do_in(mbstate_t&, const char* from, const char*, const char*& from_next, char* to,
                                      char*, char*& to_next) const {
    from_next = from;
    to_next = to;
    return noconv;
}

codecvt_base::result NarrowCvt::do_unshift(mbstate_t&, char* to, char*, char*& to_next) const {
    // There is no shift state to close, so no byte is written and to_next stays at the start.
    to_next = to;
    return noconv;
}

int NarrowCvt::do_encoding() const { return 1; }
bool NarrowCvt::do_always_noconv() const { return true; }
int NarrowCvt::do_length(mbstate_t&, const char* from, const char* end, size_t max) const {
    return shorter(from, end, max);
}
int NarrowCvt::do_max_length() const { return 1; }

WideCvt::codecvt(size_t) {}
WideCvt::~codecvt() {}

codecvt_base::result WideCvt::do_out(mbstate_t&, const wchar_t* from, const wchar_t* from_end,
                                     const wchar_t*& from_next, char* to, char* to_limit, char*& to_next) const {
    // One wide character maps to one byte, so the shorter of the two ranges sets the count: 5
    // characters into room for 3 bytes converts 3 and leaves from_next at the fourth.
    const long n = std::min<long>(from_end - from, to_limit - to);
    // The cast keeps the low byte alone, so a character above 0xFF loses its upper bits.
    for (long i = 0; i < n; ++i) to[i] = static_cast<char>(from[i]);
    from_next = from + n;
    to_next = to + n;
    return ok;
}

codecvt_base::result WideCvt::do_in(mbstate_t&, const char* from, const char* from_end, const char*& from_next,
                                    wchar_t* to, wchar_t* to_limit, wchar_t*& to_next) const {
    const long n = std::min<long>(from_end - from, to_limit - to);
    // The step through unsigned char keeps bytes from 0x80 up positive: 0xE4 becomes 0xE4, where a
    // direct cast of a signed char would give a negative wide character.
    for (long i = 0; i < n; ++i) to[i] = static_cast<wchar_t>(static_cast<unsigned char>(from[i]));
    from_next = from + n;
    to_next = to + n;
    return ok;
}

codecvt_base::result WideCvt::do_unshift(mbstate_t&, char* to, char*, char*& to_next) const {
    to_next = to;
    return noconv;
}

int WideCvt::do_encoding() const { return 1; }
bool WideCvt::do_always_noconv() const { return true; }
int WideCvt::do_length(mbstate_t&, const char* from, const char* end, size_t max) const {
    return shorter(from, end, max);
}
int WideCvt::do_max_length() const { return 1; }

} // namespace ubxc
