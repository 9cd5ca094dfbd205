// The numeric input facet's entries and its constant tables.
#include "ubx/base/locale/num_get.hpp"

#include "ubx/base/locale/num_get_impl.hpp"
#include "ubx/base/streambuf_iterator.hpp"

namespace ubxc {

namespace impl {

// The table has 128 entries, so a character must be known to be below 128 before it is used as an
// index.
const unsigned char digitValTable[128] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x00
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x10
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x20
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   255, 255, 255, 255, 255, 255, // 0x30
    255, 10,  11,  12,  13,  14,  15,  255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x40
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x50
    255, 10,  11,  12,  13,  14,  15,  255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x60
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x70
};

const char narrowAtoms[6] = "+-0xX";

// Sizes are stored left to right while grouping starts at the rightmost group, so the two are
// walked in opposite directions. With a grouping of 3, sizes 1 and 3 (1,234) pass, and sizes 2 and
// 2 (12,34) fail at the first comparison.
bool validGrouping(const unsigned char* sizes, int count, const basic_string<char>& grouping) {
    // Without recorded groups or without a grouping rule there is nothing to violate.
    if (count == 0 || grouping.size() == 0) return true;
    const size_t last = grouping.size() - 1;
    for (int k = 0; k < count; ++k) {
        const unsigned char recorded = sizes[count - 1 - k];
        // Groups beyond the last given size are held to that last size.
        const unsigned char wanted = static_cast<unsigned char>(grouping[static_cast<size_t>(k) < last ? k : last]);
        // The leftmost group may be shorter than its size but not longer; the groups to its right
        // must match exactly.
        if (k == count - 1) return recorded <= wanted;
        if (recorded != wanted) return false;
    }
    return true;
}

} // namespace impl

template <class Char, class Iter>
Iter num_get<Char, Iter>::do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, bool& v) const {
    // By name, the value and the state are left entirely to doGetAlphabool.
    if (s.flags_ & ios_base::boolalpha) {
        impl::doGetAlphabool<Iter, Char>(in, end, s, err, v, *this->p_ma_);
        return in;
    }
    // A number is read as a long first, so that v is assigned only for 0 and 1. Any other number
    // sets failbit and leaves v as it was, as does a failed read.
    long l = 0;
    impl::doGetInteger<Iter, long, Char>(in, end, s, err, l, *this->p_ma_);
    if (!(err & ios_base::failbit)) {
        if (l == 0)
            v = false;
        else if (l == 1)
            v = true;
        else
            err = err | ios_base::failbit;
    }
    return in;
}

// do_get is overloaded on the type of v; the macro gives each integer type the same body,
// differing only in the type passed to doGetInteger.
#define UBXC_NUM_GET_INTEGER(T)                                                                             \
    template <class Char, class Iter>                                                                       \
    Iter num_get<Char, Iter>::do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, T& v) const {   \
        impl::doGetInteger<Iter, T, Char>(in, end, s, err, v, *this->p_ma_);                                \
        return in;                                                                                          \
    }
UBXC_NUM_GET_INTEGER(long)
UBXC_NUM_GET_INTEGER(unsigned short)
UBXC_NUM_GET_INTEGER(unsigned int)
UBXC_NUM_GET_INTEGER(unsigned long)
UBXC_NUM_GET_INTEGER(long long)
UBXC_NUM_GET_INTEGER(unsigned long long)
#undef UBXC_NUM_GET_INTEGER

#define UBXC_NUM_GET_FLOAT(T)                                                                               \
    template <class Char, class Iter>                                                                       \
    Iter num_get<Char, Iter>::do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, T& v) const {   \
        impl::doGetFloat<Iter, T, Char>(in, end, s, err, v, *this->p_ma_);                                  \
        return in;                                                                                          \
    }
UBXC_NUM_GET_FLOAT(float)
UBXC_NUM_GET_FLOAT(double)
UBXC_NUM_GET_FLOAT(long double)
#undef UBXC_NUM_GET_FLOAT

template <class Char, class Iter>
Iter num_get<Char, Iter>::do_get(Iter in, Iter end, ios_base& s, impl::IosIostate& err, void*& v) const {
    // Read as an integer under the stream's own base flags, with no base forced. v is written only
    // on success, so a failed read keeps the caller's pointer.
    unsigned long bits = 0;
    impl::doGetInteger<Iter, unsigned long, Char>(in, end, s, err, bits, *this->p_ma_);
    if (!(err & ios_base::failbit)) v = reinterpret_cast<void*>(bits);
    return in;
}

// The do_get bodies are defined in this source file, so these two instantiations, with the default
// iterator, are the ones other sources can link against.
template class num_get<char>;
template class num_get<wchar_t>;

} // namespace ubxc
