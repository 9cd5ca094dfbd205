// Time facets of the classic locale: the name and format tables, the writer
// of one strftime-like conversion, and the reader of times, dates, names
// and years into the C library's broken-down time.
#pragma once

#include <cstdint>
#include <ctime>
#include <new>

#include "ubx/base/char_traits.hpp"
#include "ubx/base/utility.hpp"
#include "ubx/locale.hpp"

namespace ubxc {

class ios_base;
template <class Char, class Traits>
class ostreambuf_iterator;
template <class Char, class Traits>
class istreambuf_iterator;
template <class Char>
class ctype;

namespace impl {
enum IosIostate : int32_t;
} // namespace impl

class time_base {
public:
    enum dateorder { no_order = 0, dmy = 1, mdy = 2, ymd = 3, ydm = 4 };
};

namespace impl {

// The five formats; narrow for both character types.
class Time_Info_Base {
public:
    explicit Time_Info_Base(allocator& a)
        : time_format_(a), date_format_(a), date_time_format_(a), long_date_format_(a), long_date_time_format_(a) {}

    basic_string<char> time_format_;
    basic_string<char> date_format_;
    basic_string<char> date_time_format_;
    basic_string<char> long_date_format_;
    basic_string<char> long_date_time_format_;
};

// Exactly N strings built in place on one allocator, destroyed with the
// owner.
template <class S, size_t N>
class FixedSizeStringArray : public non_copyable {
public:
    explicit FixedSizeStringArray(allocator& a) {
        size_t i = 0;
        try {
            for (; i < N; ++i) new (storage_ + i * sizeof(S)) S(a);
        } catch (...) {
            while (i > 0) at(--i).~S();
            throw;
        }
    }
    ~FixedSizeStringArray() {
        for (size_t i = N; i > 0; --i) at(i - 1).~S();
    }
    S& operator[](size_t i) { return at(i); }
    const S& operator[](size_t i) const { return *std::launder(reinterpret_cast<const S*>(storage_ + i * sizeof(S))); }
    static constexpr size_t size() { return N; }

private:
    S& at(size_t i) { return *std::launder(reinterpret_cast<S*>(storage_ + i * sizeof(S))); }
    alignas(S) unsigned char storage_[N * sizeof(S)];
};

// Day names (0 to 6 abbreviated, Sunday first; 7 to 13 full), month names
// (0 to 11 abbreviated; 12 to 23 full) and the two day-half markers.
template <class S>
class Time_InfoImpl : public Time_Info_Base {
public:
    explicit Time_InfoImpl(allocator& a) : Time_Info_Base(a), dayname_(a), monthname_(a), am_pm_(a) {}

    FixedSizeStringArray<S, 14> dayname_;
    FixedSizeStringArray<S, 24> monthname_;
    FixedSizeStringArray<S, 2> am_pm_;
};

using Time_Info = Time_InfoImpl<basic_string<char>>;
using WTime_Info = Time_InfoImpl<basic_string<wchar_t>>;

template <class Ch>
using TimeInfoOf = Time_InfoImpl<basic_string<Ch>>;

// The tables a time facet owns.
template <class Ch>
class time_init {
public:
    // The classic tables.
    explicit time_init(allocator& a);
    // The tables of the named C-library locale's time category (a simple or
    // composite name, or empty for the environment's default). A null name
    // raises the null-name error, an unknown one the creation failure; the
    // category is held only while the tables are filled.
    time_init(const char* name, allocator& a);

    TimeInfoOf<Ch> timeinfo_;
    time_base::dateorder dateorder_;
};

extern template class time_init<char>;
extern template class time_init<wchar_t>;

// The date order of a date format: the first three conversion letters.
time_base::dateorder getDateOrder(const char* format);

// Appends the text of one conversion (letter format, modifier '#' or none).
template <class Ch>
void writeFormattedTime(basic_string<Ch>& out, const ctype<Ch>& ct, char format, char modifier,
                        const TimeInfoOf<Ch>& info, const tm* t);

} // namespace impl

// Writes one conversion of a broken-down time. The fill, the stream's flags,
// width and locale play no part. Immutable.
template <class Ch, class It = ostreambuf_iterator<Ch, char_traits<Ch>>>
class time_put_base : public locale::facet, public time_base, public impl::time_init<Ch> {
public:
    using char_type = Ch;
    using iter_type = It;

    time_put_base(size_t, allocator& a) : impl::time_init<Ch>(a), p_ma_(&a) {}
    ~time_put_base() override {}

    It put(It s, ios_base& str, Ch fill, const tm* t, char format, char modifier = 0) const {
        return do_put(s, str, fill, t, format, modifier);
    }

protected:
    virtual It do_put(It s, ios_base& str, Ch fill, const tm* t, char format, char modifier) const = 0;

    allocator* const p_ma_;
};

template <class Ch, class It = ostreambuf_iterator<Ch, char_traits<Ch>>>
class time_put : public time_put_base<Ch, It> {
public:
    time_put(size_t refs, allocator& a) : time_put_base<Ch, It>(refs, a) {}
    ~time_put() override {}

    static inline locale::id id{sizeof(Ch) == 1 ? 13 : 26};

protected:
    It do_put(It s, ios_base& str, Ch fill, const tm* t, char format, char modifier) const override;
};

extern template class time_put<char>;
extern template class time_put<wchar_t>;

// Reads times, dates, weekday and month names and years by the facet's
// tables. Every getter assigns err (goodbit, failbit, eofbit) and returns
// the position of the first character it did not consume. Immutable.
template <class Ch, class It = istreambuf_iterator<Ch, char_traits<Ch>>>
class time_get_base : public locale::facet, public time_base, public impl::time_init<Ch> {
public:
    using char_type = Ch;
    using iter_type = It;

    time_get_base(size_t, allocator& a) : impl::time_init<Ch>(a), p_ma_(&a) {}
    ~time_get_base() override {}

    dateorder date_order() const { return do_date_order(); }
    It get_time(const It& b, const It& e, ios_base& s, impl::IosIostate& err, tm* t) const {
        return do_get_time(b, e, s, err, t);
    }
    It get_date(const It& b, const It& e, ios_base& s, impl::IosIostate& err, tm* t) const {
        return do_get_date(b, e, s, err, t);
    }
    It get_weekday(const It& b, const It& e, ios_base& s, impl::IosIostate& err, tm* t) const {
        return do_get_weekday(b, e, s, err, t);
    }
    It get_monthname(const It& b, const It& e, ios_base& s, impl::IosIostate& err, tm* t) const {
        return do_get_monthname(b, e, s, err, t);
    }
    It get_year(const It& b, const It& e, ios_base& s, impl::IosIostate& err, tm* t) const {
        return do_get_year(b, e, s, err, t);
    }

protected:
    virtual dateorder do_date_order() const { return this->dateorder_; }
    virtual It do_get_time(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const = 0;
    virtual It do_get_date(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const = 0;
    virtual It do_get_weekday(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const = 0;
    virtual It do_get_monthname(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const = 0;
    virtual It do_get_year(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const = 0;

    allocator* const p_ma_;
};

template <class Ch, class It = istreambuf_iterator<Ch, char_traits<Ch>>>
class time_get : public time_get_base<Ch, It> {
public:
    time_get(size_t refs, allocator& a) : time_get_base<Ch, It>(refs, a) {}
    ~time_get() override {}

    static inline locale::id id{sizeof(Ch) == 1 ? 12 : 25};

protected:
    It do_get_time(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const override;
    It do_get_date(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const override;
    It do_get_weekday(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const override;
    It do_get_monthname(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const override;
    It do_get_year(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const override;
};

extern template class time_get<char>;
extern template class time_get<wchar_t>;

namespace impl {
inline locale::id& getFacetId(const time_put<char>*) { return time_put<char>::id; }
inline locale::id& getFacetId(const time_put<wchar_t>*) { return time_put<wchar_t>::id; }
inline locale::id& getFacetId(const time_get<char>*) { return time_get<char>::id; }
inline locale::id& getFacetId(const time_get<wchar_t>*) { return time_get<wchar_t>::id; }
} // namespace impl

} // namespace ubxc
