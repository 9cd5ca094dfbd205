// The classic monetary punctuation and the money writer and reader.
#include "ubx/base/locale/money.hpp"

#include "ubx/base/ios_base.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/num_format.hpp"
#include "ubx/base/locale/num_get_impl.hpp"
#include "ubx/base/streambuf_iterator.hpp"

namespace ubxc {

// ---- monetary punctuation ------------------------------------------------

namespace {
// Supplies the classic monetary punctuation and the code that writes and reads amounts of money
// for narrow and wide characters. Both directions fetch the punctuation from the stream's locale
// and walk the four fields of its pattern, handling symbol, sign, space and value in the order
// found there. In between, an amount is a plain string of digits with an optional leading '-',
// counted in the smallest unit, so that 1234 with two fraction digits stands for 12.34. The long
// double overloads convert to or from that string around the same two functions, moneyDoPut and
// moneyDoGet.
constexpr money_base::pattern kClassicPattern = {
    {money_base::symbol, money_base::sign, money_base::none, money_base::value}};
}

template <class Char, bool Intl>
moneypunct<Char, Intl>::moneypunct(size_t) : pos_format_(kClassicPattern), neg_format_(kClassicPattern) {}

template <class Char, bool Intl>
moneypunct<Char, Intl>::~moneypunct() {}

template <class Char, bool Intl>
Char moneypunct<Char, Intl>::do_decimal_point() const {
    return Char(' ');
}

template <class Char, bool Intl>
Char moneypunct<Char, Intl>::do_thousands_sep() const {
    return Char(' ');
}

template <class Char, bool Intl>
void moneypunct<Char, Intl>::do_grouping(basic_string<char>& out) const {
    // An empty grouping means no separators: the writer then skips insertGrouping and the reader
    // does not accept a separator.
    out.assign("", static_cast<size_t>(0));
}

template <class Char, bool Intl>
void moneypunct<Char, Intl>::do_curr_symbol(string_type& out) const {
    // Zero copies of a character make an empty string, whatever out held before.
    out.assign(static_cast<size_t>(0), Char());
}

template <class Char, bool Intl>
void moneypunct<Char, Intl>::do_positive_sign(string_type& out) const {
    out.assign(static_cast<size_t>(0), Char());
}

template <class Char, bool Intl>
void moneypunct<Char, Intl>::do_negative_sign(string_type& out) const {
    out.assign(static_cast<size_t>(0), Char());
}

template <class Char, bool Intl>
int moneypunct<Char, Intl>::do_frac_digits() const {
    // With no fraction digits the writer puts out the value without a decimal point.
    return 0;
}

template <class Char, bool Intl>
money_base::pattern moneypunct<Char, Intl>::do_pos_format() const {
    return pos_format_;
}

template <class Char, bool Intl>
money_base::pattern moneypunct<Char, Intl>::do_neg_format() const {
    return neg_format_;
}

template class moneypunct<char, false>;
template class moneypunct<char, true>;
template class moneypunct<wchar_t, false>;
template class moneypunct<wchar_t, true>;

namespace impl {

namespace {

// The punctuation facet that intl selects; both flavours are fetched, so a
// locale without either raises the "Bad cast" error.
template <class Char>
class Punct {
public:
    // The references point into the facets of loc, so the locale must outlive this object; both
    // users keep a local copy declared before it.
    Punct(const locale& loc, bool intl)
        : local_(use_facet<moneypunct<Char, false>>(loc)), intl_(use_facet<moneypunct<Char, true>>(loc)),
          use_intl_(intl) {}
    // The two flavours are different types, so f must be a generic callable, and it must return
    // the same type for both.
    template <class F>
    auto call(F f) const {
        return use_intl_ ? f(intl_) : f(local_);
    }

private:
    const moneypunct<Char, false>& local_;
    const moneypunct<Char, true>& intl_;
    const bool use_intl_;
};

template <class Char>
bool isDigit(const ctype<Char>& ct, Char c) {
    return ct.is(ctype_base::digit, c);
}

template <class Char>
bool isSpace(const ctype<Char>& ct, Char c) {
    return ct.is(ctype_base::space, c);
}

// A start at or beyond the size writes nothing. The iterator is taken by reference, so the caller
// goes on behind the last character written.
template <class Char, class Iter>
void writeString(Iter& it, const basic_string<Char>& s, size_t from = 0) {
    for (size_t i = from; i < s.size(); ++i) {
        *it = s[i];
        ++it;
    }
}

template <class Char, class Iter>
void writeFill(Iter& it, Char c, long n) {
    for (long i = 0; i < n; ++i) {
        *it = c;
        ++it;
    }
}

} // namespace

// Formats digits ('-' and digits) by the pattern of the stream locale's
// monetary punctuation; with chk_digits only the leading digit run counts.
template <class Char, class Iter>
Iter moneyDoPut(allocator& ma, Iter out, bool intl, ios_base& str, Char fill, const basic_string<Char>& digits,
                bool chk_digits) {
    // The facets are fetched before the digits are looked at, so a locale without them raises an
    // error even for an empty amount.
    const locale loc(str.ios_locale_);
    const ctype<Char>& ct = use_facet<ctype<Char>>(loc);
    Punct<Char> punct(loc, intl);
    const Char point = punct.call([](const auto& p) { return p.decimal_point(); });
    const Char sep = punct.call([](const auto& p) { return p.thousands_sep(); });
    basic_string<char> grouping(ma);
    punct.call([&](const auto& p) { p.grouping(grouping); });
    basic_string<Char> curr_sym(ma);
    punct.call([&](const auto& p) { p.curr_symbol(curr_sym); });
    const long frac = punct.call([](const auto& p) { return p.frac_digits(); });
    // A negative count of fraction digits is treated as 0.
    const size_t frac_digits = frac > 0 ? static_cast<size_t>(frac) : 0;

    if (digits.size() == 0) return out;
    size_t start = 0;
    const bool negative = digits[0] == Char('-');
    if (negative) start = 1;
    basic_string<Char> sgn(ma);
    money_base::pattern format;
    if (negative) {
        punct.call([&](const auto& p) { p.negative_sign(sgn); });
        format = punct.call([](const auto& p) { return p.neg_format(); });
    } else {
        punct.call([&](const auto& p) { p.positive_sign(sgn); });
        format = punct.call([](const auto& p) { return p.pos_format(); });
    }
    size_t end = digits.size();
    // The digits may come from the caller and hold anything: "-12x4" is cut to 12, while "-" or
    // "x" has no leading digit and writes nothing at all.
    if (chk_digits) {
        end = start;
        while (end < digits.size() && isDigit(ct, digits[end])) ++end;
        if (end == start) return out;
    }
    basic_string<Char> value(digits.data() + start, end - start, ma);
    // Only the part before the fraction is grouped. With two fraction digits, groups of three and
    // ',' as separator, 1234567 becomes 12,34567; the point is added when the value is written.
    if (grouping.size() != 0 && frac_digits < value.size())
        insertGrouping(value, value.size() - frac_digits, grouping, sep, Char('+'), Char('-'), 0);

    const bool showbase = (str.flags_ & ios_base::showbase) != 0;
    // The length must match what the second loop writes, or the padding comes out wrong. The whole
    // sign counts here, although its first character and the rest are written at different places.
    size_t length = sgn.size();
    for (char field : format.field) {
        switch (field) {
        case money_base::space:
            ++length;
            break;
        case money_base::symbol:
            if (showbase) length += curr_sym.size();
            break;
        case money_base::value:
            // Three cases, as in the writing loop: digits alone, digits plus a point, or a leading
            // "0" and point before a fraction padded to its full width. For 5 with two fraction
            // digits that is 2 + 2 = 4, the length of 0.05.
            if (frac_digits == 0)
                length += value.size();
            else if (frac_digits < value.size())
                length += value.size() + 1;
            else
                length += 2 + frac_digits;
            break;
        default:
            break;
        }
    }
    const long width = str.width_;
    // An amount as wide as the field or wider gets no fill and is not cut. A width of 10 and a
    // length of 6 leave 4 fill characters.
    const long fill_amt = (width > 0 && static_cast<long>(length) < width) ? width - static_cast<long>(length) : 0;
    const int adjust = str.flags_ & ios_base::adjustfield;
    long fill_internal = 0, fill_before = 0, fill_after = 0;
    // At most one of the three counts becomes nonzero. No adjustment flag at all means right
    // adjustment, so the fill goes in front.
    if (adjust == ios_base::internal)
        fill_internal = fill_amt;
    else if (adjust == ios_base::left)
        fill_after = fill_amt;
    else if (adjust == ios_base::right || adjust == 0)
        fill_before = fill_amt;

    writeFill(out, fill, fill_before);
    for (char field : format.field) {
        switch (field) {
        // The required blank is written as a space whatever the fill character is; the internal
        // fill then follows it, as it does for none.
        case money_base::space:
            *out = Char(' ');
            ++out;
            [[fallthrough]];
        case money_base::none:
            writeFill(out, fill, fill_internal);
            break;
        case money_base::symbol:
            if (showbase) writeString(out, curr_sym);
            break;
        case money_base::sign:
            // Only the first character of the sign belongs here; the rest follows after all
            // fields, so a sign of "()" encloses the amount.
            if (sgn.size() != 0) {
                *out = sgn[0];
                ++out;
            }
            break;
        case money_base::value:
            if (frac_digits == 0) {
                writeString(out, value);
            } else if (frac_digits < value.size()) {
                // The size includes the separators, which all lie before the fraction. For
                // 12,34567 it is 8, so 8 - 2 = 6 characters go before the point, giving 12,345.67.
                const size_t whole = value.size() - frac_digits;
                for (size_t i = 0; i < whole; ++i, ++out) *out = value[i];
                *out = point;
                ++out;
                writeString(out, value, whole);
            } else {
                *out = Char('0');
                ++out;
                *out = point;
                ++out;
                // Zeros fill the fraction up from the left: 5 with two fraction digits gets one
                // zero and becomes 0.05. When the digits just fill the fraction the count is 0.
                writeFill(out, Char('0'), static_cast<long>(frac_digits - value.size()));
                writeString(out, value);
            }
            break;
        default:
            break;
        }
    }
    if (sgn.size() > 1) writeString(out, sgn, 1);
    // The fill for left adjustment comes after the rest of the sign, so it never splits the
    // amount.
    writeFill(out, fill, fill_after);
    return out;
}

namespace {

// Advances over the input while it matches [s, s_end); true when the whole
// string matched. Matched characters stay consumed.
template <class Iter, class Char>
bool getString(Iter& first, Iter& last, const Char* s, const Char* s_end) {
    // The end of the input stops the match too, so a string cut short counts as not matched. An
    // empty string matches without reading anything.
    while (s != s_end && first != last && *first == *s) {
        ++first;
        ++s;
    }
    return s == s_end;
}

// Bounds the array of group sizes on the stack; input with more groups is still read to its end
// but reported as badly grouped.
constexpr int kMoneyGroups = 128;

// Reads the value's digits into buf; false when no value can be read.
// syntax_ok turns false for a grouping or fraction that does not conform.
template <class Iter, class Char>
bool get_MonetaryValue(Iter& first, Iter& last, basic_string<Char>& buf, const ctype<Char>& ct, Char point,
                       size_t frac_digits, Char sep, const basic_string<char>& grouping, bool& syntax_ok) {
    // A value must begin with a digit, so neither a separator nor a decimal point can start it.
    if (first == last || !isDigit(ct, static_cast<Char>(*first))) return false;
    const bool grouped = grouping.size() != 0;
    unsigned char sizes[kMoneyGroups];
    int count = 0;
    bool too_many = false;
    // Counts the digits since the last separator. The separators themselves are not copied, so buf
    // holds digits only.
    unsigned char group = 0;
    for (; first != last; ++first) {
        const Char c = *first;
        if (isDigit(ct, c)) {
            buf.push_back(c);
            ++group;
        } else if (grouped && c == sep) {
            if (count < kMoneyGroups)
                sizes[count++] = group;
            else
                too_many = true;
            group = 0;
        } else {
            break;
        }
    }
    if (grouped) {
        // The last group has no separator after it and is added here. The input 1,234,567 gives
        // the sizes 1, 3, 3 in reading order; without a separator the count stays 0.
        if (count > 0) {
            if (count < kMoneyGroups)
                sizes[count++] = group;
            else
                too_many = true;
        }
        syntax_ok = !too_many && validGrouping(sizes, count, grouping);
    }
    if (first == last || *first != point) {
        // Without a decimal point the input is in whole units, so zeros scale it to the smallest
        // one: 12 with two fraction digits becomes 1200.
        buf.append(frac_digits, Char('0'));
        return true;
    }
    ++first;
    size_t n = 0;
    for (; first != last && isDigit(ct, static_cast<Char>(*first)); ++first, ++n) buf.push_back(*first);
    // After a decimal point the fraction must be complete: with two fraction digits 1.5 and 1.234
    // both fail, though their digits have been consumed.
    if (n != frac_digits) syntax_ok = false;
    return true;
}

} // namespace

// Parses an amount by the negative pattern of the stream locale's monetary
// punctuation; digits receives '-' (for a negative amount) and the digits
// unless failbit is set.
template <class Char, class Iter>
Iter moneyDoGet(allocator& ma, Iter first, Iter last, bool intl, ios_base& str, IosIostate& err,
                basic_string<Char>& digits, bool& is_positive) {
    if (first == last) {
        err = err | ios_base::eofbit;
        return first;
    }
    const locale loc(str.ios_locale_);
    const ctype<Char>& ct = use_facet<ctype<Char>>(loc);
    Punct<Char> punct(loc, intl);
    // The negative pattern sets the field order for positive amounts too, because the sign is not
    // known until the input is read.
    const money_base::pattern format = punct.call([](const auto& p) { return p.neg_format(); });
    basic_string<Char> ns(ma), ps(ma), sym(ma);
    punct.call([&](const auto& p) { p.negative_sign(ns); });
    punct.call([&](const auto& p) { p.positive_sign(ps); });
    punct.call([&](const auto& p) { p.curr_symbol(sym); });
    const Char point = punct.call([](const auto& p) { return p.decimal_point(); });
    const long frac = punct.call([](const auto& p) { return p.frac_digits(); });
    basic_string<char> grouping(ma);
    punct.call([&](const auto& p) { p.grouping(grouping); });
    // The separator matters only with a grouping; otherwise a placeholder is passed that
    // get_MonetaryValue does not compare.
    const Char sep = grouping.size() != 0 ? punct.call([](const auto& p) { return p.thousands_sep(); }) : Char();
    const bool symbol_required = (str.flags_ & ios_base::showbase) != 0;
    basic_string<Char> buf(ma);

    // Stops at the current position with failbit alone, replacing what err held; digits is left
    // untouched. Milder errors set failbit but let the parse go on.
    auto fail = [&]() -> Iter {
        err = ios_base::failbit;
        return static_cast<const Iter&>(first);
    };
    for (char field : format.field) {
        switch (field) {
        case money_base::space:
            // The field demands at least one space; those after it are optional and skipped as for
            // none.
            if (first == last || !isSpace(ct, static_cast<Char>(*first))) return fail();
            ++first;
            [[fallthrough]];
        case money_base::none:
            while (first != last && isSpace(ct, static_cast<Char>(*first))) ++first;
            break;
        case money_base::symbol:
            // A missing symbol is an error only when showbase is set. Even then the loop
            // continues, so the returned iterator lies behind what could still be read.
            if (!getString(first, last, sym.data(), sym.data() + sym.size()) && symbol_required)
                err = ios_base::failbit;
            break;
        case money_base::sign:
            if (first == last) {
                if (ps.size() == 0)
                    is_positive = true;
                else if (ns.size() == 0)
                    is_positive = false;
                else
                    return fail();
            } else if (ps.size() == 0 && ns.size() == 0) {
                is_positive = true;
            } else if (ps.size() == 0) {
                // Without a positive sign the negative one decides: if its first character is
                // absent the amount is positive and nothing is consumed.
                if (*first == ns[0]) {
                    ++first;
                    is_positive = false;
                } else {
                    is_positive = true;
                }
            } else if (*first == ps[0]) {
                ++first;
                is_positive = true;
            } else if (ns.size() == 0) {
                is_positive = true;
            } else if (*first == ns[0]) {
                ++first;
                is_positive = false;
            } else {
                return fail();
            }
            break;
        case money_base::value: {
            bool syntax_ok = true;
            if (!get_MonetaryValue(first, last, buf, ct, point, frac > 0 ? static_cast<size_t>(frac) : 0, sep,
                                   grouping, syntax_ok))
                return fail();
            // Bad grouping or a wrong fraction length fails the read, but the iterator has already
            // moved past the value.
            if (!syntax_ok) err = ios_base::failbit;
            break;
        }
        default:
            break;
        }
    }
    // The rest of a longer sign comes after all the fields. With "()" as the negative sign, the
    // ')' must follow here once '(' was matched.
    const basic_string<Char>& rest_sign = is_positive ? ps : ns;
    if (rest_sign.size() > 1 && !getString(first, last, rest_sign.data() + 1, rest_sign.data() + rest_sign.size()))
        err = ios_base::failbit;
    // The target changes in one step, so a failure to take the amount
    // leaves it as it was.
    if (!(err & ios_base::failbit)) {
        // The minus sign is always a plain '-', whatever the locale's negative sign looks like,
        // which is the form moneyDoPut expects.
        if (!is_positive) buf.insert(size_t(0), 1, Char('-'));
        digits.assign(buf);
    }
    // Set in addition to failbit where both apply, since reaching the end is no error by itself.
    if (first == last) err = err | ios_base::eofbit;
    return first;
}

} // namespace impl

// ---- money writer ----------------------------------------------------------

template <class Char, class Iter>
Iter money_put<Char, Iter>::do_put(Iter s, bool intl, ios_base& str, Char fill, long double units) const {
    basic_string<Char> digits(*this->p_ma_);
    impl::getMoneyDigits<Char>(*this->p_ma_, digits, str, units);
    // No digit check is asked for, because the string was produced by getMoneyDigits and not by
    // the caller.
    return impl::moneyDoPut(*this->p_ma_, s, intl, str, fill, digits, false);
}

template <class Char, class Iter>
Iter money_put<Char, Iter>::do_put(Iter s, bool intl, ios_base& str, Char fill, const string_type& digits) const {
    // The caller's string may hold other characters, so only its leading digits after an optional
    // '-' are used.
    return impl::moneyDoPut(*this->p_ma_, s, intl, str, fill, digits, true);
}

template class money_put<char>;
template class money_put<wchar_t>;

// ---- money reader ----------------------------------------------------------

template <class Char, class Iter>
Iter money_get<Char, Iter>::do_get(Iter first, Iter last, bool intl, ios_base& str, impl::IosIostate& err,
                                   string_type& digits) const {
    // Needed as an output argument only; the '-' in digits already carries the sign to the caller.
    bool positive = true;
    return impl::moneyDoGet(*this->p_ma_, static_cast<const Iter&>(first), static_cast<const Iter&>(last), intl,
                            str, err, digits, positive);
}

template <class Char, class Iter>
Iter money_get<Char, Iter>::do_get(Iter first, Iter last, bool intl, ios_base& str, impl::IosIostate& err,
                                   long double& units) const {
    bool positive = true;
    basic_string<Char> digits(*this->p_ma_);
    Iter at = impl::moneyDoGet(*this->p_ma_, static_cast<const Iter&>(first), static_cast<const Iter&>(last),
                               intl, str, err, digits, positive);
    // Any other state, failbit above all, returns before units is written, so the caller's value
    // stays as it was.
    if (err != ios_base::goodbit && err != ios_base::eofbit) return at;
    const Char* p = digits.data();
    const Char* const end = p + digits.size();
    // The '-' is skipped because the conversion gets digits only; the sign is put back from
    // positive afterwards.
    if (p != end && *p == Char('-')) ++p;
    if (p == end) return at;
    basic_string<char> no_grouping(*this->p_ma_);
    long double v = 0;
    // An amount beyond the conversion's range stores the limit and fails.
    if (!impl::getInteger<Char>(p, end, 10, v, 0, false, Char(), no_grouping)) err = err | ios_base::failbit;
    // Stored even when the conversion failed, so that an amount out of range leaves the signed
    // limit together with failbit.
    units = positive ? v : -v;
    return at;
}

// As with the punctuation and the writer, these two instantiations with the default iterator are
// what other source files link against.
template class money_get<char>;
template class money_get<wchar_t>;

} // namespace ubxc
