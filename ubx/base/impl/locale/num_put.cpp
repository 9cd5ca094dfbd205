// The numeric output facet: stream-level formatting (width, fill,
// adjustment, punctuation) around the formatting primitives.
#include "ubx/base/locale/num_put.hpp"

#include <climits>
#include <cmath>

#include "ubx/base/ios_base.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/num_format.hpp"
#include "ubx/base/locale/numpunct.hpp"
#include "ubx/base/streambuf_iterator.hpp"

namespace ubxc {

namespace {

using impl::IosFmtflags;

// Both stop at a failed iterator, which takes nothing more: a width of up
// to LONG_MAX is not counted out character by character.
template <class Char, class Iter>
void writeChars(Iter& it, const Char* p, long n) {
    for (long i = 0; i < n && !it.failed(); ++i) {
        *it = p[i];
        ++it;
    }
}

template <class Char, class Iter>
void writeFill(Iter& it, Char fill, long n) {
    for (long i = 0; i < n && !it.failed(); ++i) {
        *it = fill;
        ++it;
    }
}

bool isExactly(IosFmtflags flags, IosFmtflags mask, IosFmtflags value) { return (flags & mask) == value; }

// Takes the stream's width and sets it to 0, as every writing operation does.
long takeWidth(ios_base& s) {
    const long w = s.width_;
    s.width_ = 0;
    return w;
}

// A text of n characters with `zeros` characters '0' standing before
// text[zerosAt] (split <= zerosAt <= n).
template <class Char>
struct ZeroedText {
    const Char* text;
    long n;
    long zerosAt;
    long zeros;
    long length() const { return zeros > LONG_MAX - n ? LONG_MAX : n + zeros; }
};

// Writes the text from position `from` (at most zerosAt) to its end.
template <class Char, class Iter>
void writeText(Iter& it, const ZeroedText<Char>& t, long from) {
    writeChars(it, t.text + from, t.zerosAt - from);
    writeFill(it, Char('0'), t.zeros);
    writeChars(it, t.text + t.zerosAt, t.n - t.zerosAt);
}

// Writes text padded to the width: after the text for left adjustment,
// between the first split characters and the rest for internal adjustment
// with split > 0, in front of the text otherwise.
template <class Char, class Iter>
void writePadded(Iter& it, const ZeroedText<Char>& t, long width, Char fill, bool left, long split) {
    const long n = t.length();
    if (n >= width) {
        writeText(it, t, 0);
    } else if (left) {
        writeText(it, t, 0);
        writeFill(it, fill, width - n);
    } else if (split > 0) {
        writeChars(it, t.text, split);
        writeFill(it, fill, width - n);
        writeText(it, t, split);
    } else {
        writeFill(it, fill, width - n);
        writeText(it, t, 0);
    }
}

template <class Char, class Iter>
void writePadded(Iter& it, const Char* text, long n, long width, Char fill, bool left, long split) {
    writePadded(it, ZeroedText<Char>{text, n, n, 0}, width, fill, left, split);
}

// The stream's precision as the int of writeFloat: saturated, and at most
// kExactPrecision, past which a text only gains zeros (decimals end at 4951
// for a long double, significant digits at 20). The zeros beyond it are
// written, not held: a precision of INT_MAX needs no text of its size.
constexpr long kExactPrecision = 5000;

int floatPrecision(long precision) {
    return precision > kExactPrecision ? static_cast<int>(kExactPrecision)
           : precision < INT_MIN       ? INT_MIN
                                       : static_cast<int>(precision);
}

// The zeros a precision beyond kExactPrecision adds and where they stand:
// before the exponent, else at the end; none for infinity and NaN, and none
// in the general form without showpoint, which drops trailing zeros.
template <class Char>
void placeZeros(ZeroedText<Char>& t, long precision, IosFmtflags flags, bool finite) {
    const IosFmtflags form = flags & ios_base::floatfield;
    const bool general = form != ios_base::fixed && form != ios_base::scientific;
    if (precision <= kExactPrecision || !finite || (general && !(flags & ios_base::showpoint))) return;
    const long saturated = precision > INT_MAX ? INT_MAX : precision;
    t.zeros = saturated - kExactPrecision;
    for (t.zerosAt = 0; t.zerosAt < t.n && t.text[t.zerosAt] != Char('e') && t.text[t.zerosAt] != Char('E');)
        ++t.zerosAt;
}

// Widens narrow text by zero extension into to; returns the end.
inline char* widenInto(const char* first, const char* last, char* to) {
    while (first < last) *to++ = *first++;
    return to;
}
inline wchar_t* widenInto(const char* first, const char* last, wchar_t* to) {
    while (first < last) *to++ = static_cast<wchar_t>(static_cast<unsigned char>(*first++));
    return to;
}

template <class Char, class Iter, class T>
void putInteger(Iter& it, ios_base& s, Char fill, T value, allocator& a) {
    const IosFmtflags flags = s.flags_;
    char narrow[64];
    char* const narrow_end = narrow + sizeof narrow;
    const char* first = impl::writeIntegerBackward<T>(narrow_end, flags, value);
    if constexpr (sizeof(Char) != 1) use_facet<ctype<Char>>(s.ios_locale_);
    // Room for the text, a separator between every two digits and the
    // element that grouping carries along.
    Char text[2 * sizeof narrow + 1];
    long n = widenInto(first, static_cast<const char*>(narrow_end), text) - text;
    text[n] = Char();

    const numpunct<Char>& np = use_facet<numpunct<Char>>(s.ios_locale_);
    basic_string<char> grouping(a);
    np.grouping(grouping);
    const bool hex = isExactly(flags, ios_base::basefield, ios_base::hex);
    const bool showbase = (flags & ios_base::showbase) != 0;
    if (grouping.size() != 0) {
        int prefix = 0;
        if (showbase && hex)
            prefix = 2;
        else if (showbase && isExactly(flags, ios_base::basefield, ios_base::oct))
            prefix = 1;
        n = impl::insertGrouping(text, text + n, grouping, np.thousands_sep(), Char('+'), Char('-'), prefix);
    }

    const long width = takeWidth(s);
    const bool internal = isExactly(flags, ios_base::adjustfield, ios_base::internal);
    long split = 0;
    if (internal && n > 0 && (text[0] == Char('+') || text[0] == Char('-')))
        split = 1;
    else if (internal && n > 1 && showbase && hex)
        split = 2;
    writePadded(it, text, n, width, fill, isExactly(flags, ios_base::adjustfield, ios_base::left), split);
}

template <class Char, class Iter, class T>
void putFloat(Iter& it, ios_base& s, Char fill, T value, allocator& a) {
    const IosFmtflags flags = s.flags_;
    basic_string<char> narrow(a);
    const unsigned long group = impl::writeFloat(narrow, flags, floatPrecision(s.precision_), value);
    const numpunct<Char>& np = use_facet<numpunct<Char>>(s.ios_locale_);
    basic_string<char> grouping(a);
    np.grouping(grouping);
    const Char sep = np.thousands_sep();
    const Char point = np.decimal_point();

    basic_string<Char> text(a);
    if constexpr (sizeof(Char) == 1) {
        if (group < narrow.size() && narrow[group] == '.') narrow[group] = point;
        text.swap(narrow);
    } else {
        use_facet<ctype<Char>>(s.ios_locale_);
        text.reserve(narrow.size());
        for (size_t i = 0; i < narrow.size(); ++i)
            text.push_back(narrow[i] == '.' ? point : static_cast<Char>(static_cast<unsigned char>(narrow[i])));
    }
    if (grouping.size() != 0) impl::insertGrouping(text, group, grouping, sep, Char('+'), Char('-'), 0);

    const long width = takeWidth(s);
    const long n = static_cast<long>(text.size());
    ZeroedText<Char> zeroed{text.data(), n, n, 0};
    placeZeros(zeroed, s.precision_, flags, std::isfinite(value));
    const bool internal = isExactly(flags, ios_base::adjustfield, ios_base::internal);
    const long split = (internal && n > 0 && (text[0] == Char('+') || text[0] == Char('-'))) ? 1 : 0;
    writePadded(it, zeroed, width, fill, isExactly(flags, ios_base::adjustfield, ios_base::left), split);
}

template <class Char, class Iter>
void doPutBool(Iter& it, ios_base& s, Char fill, bool value, allocator& a) {
    const numpunct<Char>& np = use_facet<numpunct<Char>>(s.ios_locale_);
    basic_string<Char> name(a);
    if (value)
        np.truename(name);
    else
        np.falsename(name);
    const long width = takeWidth(s);
    writePadded(it, name.data(), static_cast<long>(name.size()), width, fill,
                isExactly(s.flags_, ios_base::adjustfield, ios_base::left), 0);
}

// Restores the stream's flags when the pointer slot ends, also by an
// exception.
class FlagsRestorer {
public:
    explicit FlagsRestorer(ios_base& s) : s_(s), saved_(s.flags_) {}
    FlagsRestorer(const FlagsRestorer&) = delete;
    FlagsRestorer& operator=(const FlagsRestorer&) = delete;
    ~FlagsRestorer() { s_.flags_ = saved_; }

private:
    ios_base& s_;
    const IosFmtflags saved_;
};

} // namespace

template <class Char, class Iter>
Iter num_put<Char, Iter>::do_put(Iter it, ios_base& s, Char fill, bool v) const {
    if (!(s.flags_ & ios_base::boolalpha)) return do_put(it, s, fill, static_cast<long>(v));
    doPutBool(it, s, fill, v, *this->p_ma_);
    return it;
}

template <class Char, class Iter>
Iter num_put<Char, Iter>::do_put(Iter it, ios_base& s, Char fill, long v) const {
    putInteger(it, s, fill, v, *this->p_ma_);
    return it;
}

template <class Char, class Iter>
Iter num_put<Char, Iter>::do_put(Iter it, ios_base& s, Char fill, unsigned long v) const {
    putInteger(it, s, fill, v, *this->p_ma_);
    return it;
}

template <class Char, class Iter>
Iter num_put<Char, Iter>::do_put(Iter it, ios_base& s, Char fill, long long v) const {
    putInteger(it, s, fill, v, *this->p_ma_);
    return it;
}

template <class Char, class Iter>
Iter num_put<Char, Iter>::do_put(Iter it, ios_base& s, Char fill, unsigned long long v) const {
    putInteger(it, s, fill, v, *this->p_ma_);
    return it;
}

template <class Char, class Iter>
Iter num_put<Char, Iter>::do_put(Iter it, ios_base& s, Char, const void* v) const {
    use_facet<ctype<Char>>(s.ios_locale_);
    FlagsRestorer restore(s);
    s.width_ = 18;
    s.flags_ = (s.flags_ & ~(ios_base::basefield | ios_base::adjustfield)) | ios_base::hex | ios_base::internal |
               ios_base::showbase;
    putInteger(it, s, Char('0'), reinterpret_cast<unsigned long>(v), *this->p_ma_);
    return it;
}

template <class Char, class Iter>
Iter num_put<Char, Iter>::do_put(Iter it, ios_base& s, Char fill, double v) const {
    putFloat(it, s, fill, v, *this->p_ma_);
    return it;
}

template <class Char, class Iter>
Iter num_put<Char, Iter>::do_put(Iter it, ios_base& s, Char fill, long double v) const {
    putFloat(it, s, fill, v, *this->p_ma_);
    return it;
}

template class num_put<char>;
template class num_put<wchar_t>;

} // namespace ubxc
