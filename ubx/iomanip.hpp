// Format manipulators of the output streams: the base, adjustment, notation
// and truth-value flags, and the width, fill and precision objects.
#pragma once

#include "ubx/ostream.hpp"

namespace ubxc {

namespace impl {

// Changes how an output stream formats later values. The flag manipulators act on the stream
// directly, while setw, setfill and setprecision only wrap their argument in a small object, and
// nothing changes until the matching operator<< stores it in the stream. Both kinds return the
// same stream, so they can be chained with output.
struct SetW {
    int wd_;
};
template <class Char>
struct SetFill {
    Char ch_;
};
struct SetpPecision {
    int prec_;
};

} // namespace impl

// The mask covers the whole base group, so hex replaces dec or oct instead of being combined with
// them.
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& hex(basic_ostream<Char, Traits>& os) {
    os.setf(impl::_S_hex, impl::_S_basefield);
    return os;
}
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& dec(basic_ostream<Char, Traits>& os) {
    os.setf(impl::_S_dec, impl::_S_basefield);
    return os;
}
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& oct(basic_ostream<Char, Traits>& os) {
    os.setf(impl::_S_oct, impl::_S_basefield);
    return os;
}
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& left(basic_ostream<Char, Traits>& os) {
    os.setf(impl::_S_left, impl::_S_adjustfield);
    return os;
}
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& right(basic_ostream<Char, Traits>& os) {
    os.setf(impl::_S_right, impl::_S_adjustfield);
    return os;
}
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& fixed(basic_ostream<Char, Traits>& os) {
    os.setf(impl::_S_fixed, impl::_S_floatfield);
    return os;
}
// A lone flag with no rival settings, hence setf without a group mask.
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& boolalpha(basic_ostream<Char, Traits>& os) {
    os.setf(impl::_S_boolalpha);
    return os;
}

inline impl::SetW setw(int n) { return impl::SetW{n}; }
template <class Char>
inline impl::SetFill<Char> setfill(Char c) {
    return impl::SetFill<Char>{c};
}
inline impl::SetpPecision setprecision(int n) { return impl::SetpPecision{n}; }

// Written straight to the field with no range check, so a zero or negative width is stored as
// given.
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& operator<<(basic_ostream<Char, Traits>& os, impl::SetW m) {
    os.width_ = static_cast<streamsize>(m.wd_);
    return os;
}
// Char is deduced from both arguments and must agree: a wide stream needs setfill(L'0'), since
// setfill('0') matches no overload here.
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& operator<<(basic_ostream<Char, Traits>& os, impl::SetFill<Char> m) {
    // Goes through fill() rather than fill_, because the setter first marks the lazy fill as
    // initialised; a direct write could later be overwritten by the default space.
    os.fill(m.ch_);
    return os;
}
template <class Char, class Traits>
inline basic_ostream<Char, Traits>& operator<<(basic_ostream<Char, Traits>& os, impl::SetpPecision m) {
    os.precision_ = static_cast<streamsize>(m.prec_);
    return os;
}

} // namespace ubxc
