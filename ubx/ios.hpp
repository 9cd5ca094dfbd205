// The formatting context of a stream: state rule, tied stream, lazy fill
// character, the bound buffer and the facets cached from the stream's locale,
// with the guards that format under temporary settings.
#pragma once

#include "ubx/base/ios_base.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/num_get.hpp"
#include "ubx/base/locale/num_put.hpp"
#include "ubx/streambuf.hpp"

namespace ubxc {


namespace impl {

// A cached facet, or the missing-facet failure when the locale had none.
template <class Facet>
inline const Facet& checkFacet(const Facet* f) {
    if (f == nullptr) ios_base::throwNullFacetPointer("ubx/ios", 83);
    return *f;
}

// The facet of a locale as a typed pointer, null when the locale has none.
template <class Facet>
inline const Facet* findFacet(const locale& loc, const locale::id& id) {
    return static_cast<const Facet*>(loc.getFacet_(id));
}

} // namespace impl

// Virtual base of every input and output stream. Owns neither the buffer nor
// the tied stream. Used by one thread at a time.
template <class Char, class Traits>
class basic_ios : public impl::boolean_check<basic_ios<Char, Traits>>, public ios_base {
public:
    using char_type = Char;
    using traits_type = Traits;
    using int_type = typename Traits::int_type;
    using ctype_type = ctype<Char>;
    using num_put_type = num_put<Char, ostreambuf_iterator<Char, Traits>>;
    using num_get_type = num_get<Char, istreambuf_iterator<Char, Traits>>;

    // Formats with temporary settings: saves fill, width, precision, flags and
    // mask, sets the mask to m, and puts everything back on destruction.
    class stream_guard : public non_copyable {
    public:
        stream_guard(basic_ios& s, impl::IosIostate m)
            : p_stream_(&s), fill_ch_(s.fill()), width_(s.width_), precision_(s.precision_), flags_(s.flags_),
              exception_(s.exception_) {
            s.exceptions(m);
        }
        ~stream_guard() {
            p_stream_->fill(fill_ch_);
            p_stream_->width_ = width_;
            p_stream_->precision_ = precision_;
            p_stream_->flags_ = flags_;
            p_stream_->exception_ = exception_;
        }

    private:
        basic_ios* const p_stream_;
        Char fill_ch_;
        streamsize width_;
        streamsize precision_;
        impl::IosFmtflags flags_;
        impl::IosIostate exception_;
    };

    // A temporary exception mask; the saved mask is merged back on destruction.
    class exception_switch : public non_copyable {
    public:
        exception_switch(basic_ios& s, impl::IosIostate m) : p_stream_(&s), org_state_(s.exception_) {
            s.exception_ = m;
            if (s.streambuf_ != nullptr) s.buf_state_ = m;
        }
        ~exception_switch() { p_stream_->exception_ = p_stream_->exception_ | org_state_; }

    private:
        basic_ios* const p_stream_;
        const impl::IosIostate org_state_;
    };

    // A slot array from the stream word allocator, released unless handed
    // over. A count of 0 or less asks for no array.
    class WordAllocator {
    public:
        explicit WordAllocator(int n) : p_words_(n > 0 ? ios_base::allocate_words_(n) : nullptr) {
            if (n > 0 && p_words_ == nullptr)
                ios_base::throwIOSFailure("ubx/ios", 108, "WordAllocator: ubx::ios_base::grow_words_ allocation failed");
        }
        ~WordAllocator() {
            if (p_words_ != nullptr) ios_base::deallocate_words_(p_words_);
        }
        PIWords* get() const { return p_words_; }
        PIWords* release() {
            PIWords* p = p_words_;
            p_words_ = nullptr;
            return p;
        }

    private:
        WordAllocator(const WordAllocator&) = delete;
        WordAllocator& operator=(const WordAllocator&) = delete;
        PIWords* p_words_;
    };

    basic_ios(basic_streambuf<Char, Traits>* sb, impl::IosIostate m) : basic_ios() { init(sb, m); }
    virtual ~basic_ios() {}

    impl::IosIostate rdstate() const { return buf_state_; }
    bool good() const { return buf_state_ == 0; }
    bool eof() const { return (buf_state_ & impl::_S_eofbit) != 0; }
    bool fail() const { return (buf_state_ & (impl::_S_badbit | impl::_S_failbit)) != 0; }
    bool bad() const { return (buf_state_ & impl::_S_badbit) != 0; }
    bool is_valid() const { return (buf_state_ & (impl::_S_badbit | impl::_S_failbit)) == 0; }
    impl::IosIostate exceptions() const { return exception_; }
    basic_ostream<Char, Traits>* tie() const { return tie_; }
    basic_streambuf<Char, Traits>* rdbuf() const { return streambuf_; }

    // The state rule: store st (badbit added without a buffer), then raise
    // when the stored state meets the exception mask.
    void clear(impl::IosIostate st = impl::_S_goodbit) {
        if (streambuf_ == nullptr) st = st | impl::_S_badbit;
        buf_state_ = st;
        raiseIfMasked_();
    }
    void setstate(impl::IosIostate st) { clear(buf_state_ | st); }
    void exceptions(impl::IosIostate m) {
        exception_ = m;
        clear(buf_state_);
    }
    basic_streambuf<Char, Traits>* rdbuf(basic_streambuf<Char, Traits>* sb) {
        basic_streambuf<Char, Traits>* old = streambuf_;
        streambuf_ = sb;
        clear(impl::_S_goodbit);
        return old;
    }
    // Adds badbit without a raise; true when the caller should rethrow.
    bool set_badbit() {
        buf_state_ = buf_state_ | impl::_S_badbit;
        return (exception_ & impl::_S_badbit) != 0;
    }

    basic_ostream<Char, Traits>* tie(basic_ostream<Char, Traits>* os) {
        basic_ostream<Char, Traits>* old = tie_;
        tie_ = os;
        return old;
    }

    Char fill() const {
        initFill_();
        return fill_;
    }
    Char fill(Char c) {
        initFill_();
        Char old = fill_;
        fill_ = c;
        return old;
    }

    Char widen(char c) const {
        impl::checkFacet(ctype_);
        return widenChar_(c);
    }
    char narrow(Char c, char dflt) const {
        impl::checkFacet(ctype_);
        return narrowChar_(c, dflt);
    }

    locale imbue(const locale& loc) {
        locale old(ios_locale_);
        ios_locale_ = loc;
        cache_locale_(loc);
        if (streambuf_ != nullptr) streambuf_->pubimbue(loc);
        return old;
    }

    basic_ios& copyfmt(const basic_ios& rhs);

    // Inline forms of the state rule for operations that know a buffer is bound.
    void addState_(impl::IosIostate st) {
        buf_state_ = buf_state_ | st;
        raiseIfMasked_();
    }

    // Cached facets, read directly by the stream templates.
    basic_ostream<Char, Traits>* tie_;
    mutable Char fill_;
    mutable bool fill_init_;
    basic_streambuf<Char, Traits>* streambuf_;
    const ctype_type* ctype_;
    const num_put_type* num_put_;
    const num_get_type* num_get_;

protected:
    basic_ios()
        : ios_base(), tie_(nullptr), fill_(0), fill_init_(false), streambuf_(nullptr), ctype_(nullptr),
          num_put_(nullptr), num_get_(nullptr) {}

    void init(basic_streambuf<Char, Traits>* sb, impl::IosIostate m) {
        ios_base::init_();
        cache_locale_(ios_locale_);
        fill_ = 0;
        fill_init_ = false;
        tie_ = nullptr;
        exception_ = m;
        streambuf_ = sb;
        if (sb != nullptr) {
            buf_state_ = impl::_S_goodbit;
        } else if (m == 0) {
            buf_state_ = impl::_S_badbit;
        } else {
            ios_base::throwIOSFailure("ubx/ios", 672, "ubx::basic_ios<Char,Traits>::init invalid buffer");
        }
    }

    void cache_locale_(const locale& loc);
    void swap_(basic_ios& rhs);

private:
    void raiseIfMasked_() const {
        if ((buf_state_ & exception_) != 0) ios_base::throwIOSFailure("ubx/ios", 214, "basic_ios::clear");
    }
    void initFill_() const {
        if (!fill_init_) {
            impl::checkFacet(ctype_);
            fill_ = widenChar_(' ');
            fill_init_ = true;
        }
    }
    static Char widenChar_(char c);
    static char narrowChar_(Char c, char dflt);
};

template <>
inline char basic_ios<char, char_traits<char>>::widenChar_(char c) {
    return c;
}
template <>
inline char basic_ios<char, char_traits<char>>::narrowChar_(char c, char) {
    return c;
}
template <>
inline wchar_t basic_ios<wchar_t, char_traits<wchar_t>>::widenChar_(char c) {
    return static_cast<wchar_t>(static_cast<unsigned char>(c));
}
template <>
inline char basic_ios<wchar_t, char_traits<wchar_t>>::narrowChar_(wchar_t c, char dflt) {
    return c >= 0 && c <= 255 ? static_cast<char>(c) : dflt;
}

template <class Char, class Traits>
void basic_ios<Char, Traits>::cache_locale_(const locale& loc) {
    ctype_ = impl::findFacet<ctype_type>(loc, ctype_type::id);
    num_put_ = impl::findFacet<num_put_type>(loc, num_put_type::id);
    num_get_ = impl::findFacet<num_get_type>(loc, num_get_type::id);
}

template <class Char, class Traits>
basic_ios<Char, Traits>& basic_ios<Char, Traits>::copyfmt(const basic_ios& rhs) {
    if (&rhs == this) return *this;
    const bool rhs_local = rhs.word_ == rhs.local_word_;
    // The array is taken before anything changes, so a failure leaves this
    // stream as it was.
    WordAllocator words(rhs_local ? 0 : rhs.word_size_);
    exceptions(rhs.exception_);
    deallocate_words_();
    PIWords* target = rhs_local ? local_word_ : words.release();
    for (int i = 0; i < rhs.word_size_; ++i) target[i] = rhs.word_[i];
    word_ = target;
    word_size_ = rhs.word_size_;
    flags_ = rhs.flags_;
    width_ = rhs.width_;
    precision_ = rhs.precision_;
    tie_ = rhs.tie_;
    fill_ = rhs.fill_;
    fill_init_ = rhs.fill_init_;
    ios_locale_ = rhs.ios_locale_;
    cache_locale_(ios_locale_);
    return *this;
}

template <class Char, class Traits>
void basic_ios<Char, Traits>::swap_(basic_ios& rhs) {
    if (&rhs == this) return;
    locale loc(ios_locale_);
    ios_locale_ = rhs.ios_locale_;
    rhs.ios_locale_ = loc;

    const bool mine_local = word_ == local_word_;
    const bool rhs_local = rhs.word_ == rhs.local_word_;
    if (!mine_local && !rhs_local) {
        PIWords* p = word_;
        word_ = rhs.word_;
        rhs.word_ = p;
    } else if (mine_local && !rhs_local) {
        for (int i = 0; i < local_word_size; ++i) rhs.local_word_[i] = local_word_[i];
        word_ = rhs.word_;
        rhs.word_ = rhs.local_word_;
    } else if (!mine_local && rhs_local) {
        for (int i = 0; i < local_word_size; ++i) local_word_[i] = rhs.local_word_[i];
        rhs.word_ = word_;
        word_ = local_word_;
    } else {
        for (int i = 0; i < local_word_size; ++i) {
            PIWords w = local_word_[i];
            local_word_[i] = rhs.local_word_[i];
            rhs.local_word_[i] = w;
        }
    }
    auto swapValue = [](auto& a, auto& b) {
        auto t = a;
        a = b;
        b = t;
    };
    swapValue(word_size_, rhs.word_size_);
    swapValue(precision_, rhs.precision_);
    swapValue(width_, rhs.width_);
    swapValue(flags_, rhs.flags_);
    swapValue(exception_, rhs.exception_);
    swapValue(tie_, rhs.tie_);
    swapValue(fill_, rhs.fill_);
    swapValue(fill_init_, rhs.fill_init_);
    swapValue(ctype_, rhs.ctype_);
    swapValue(num_put_, rhs.num_put_);
    swapValue(num_get_, rhs.num_get_);
}

} // namespace ubxc
