// The character-independent base of every stream: format state, stream state
// and exception mask, extensible word slots and the stream's locale, with the
// stream enumerations and the two raisers through which stream code reports.
#pragma once

#include <cwchar>

#include "ubx/base/stdexcept.hpp"
#include "ubx/base/utility.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/locale.hpp"

namespace ubxc {

namespace impl {

enum IosFmtflags : int32_t {
    _S_boolalpha = 0x0001,
    _S_dec = 0x0002,
    _S_fixed = 0x0004,
    _S_hex = 0x0008,
    _S_internal = 0x0010,
    _S_left = 0x0020,
    _S_oct = 0x0040,
    _S_right = 0x0080,
    _S_scientific = 0x0100,
    _S_showbase = 0x0200,
    _S_showpoint = 0x0400,
    _S_showpos = 0x0800,
    _S_skipws = 0x1000,
    _S_unitbuf = 0x2000,
    _S_uppercase = 0x4000,
    _S_adjustfield = 0x00B0,
    _S_basefield = 0x004A,
    _S_floatfield = 0x0104,
    _S_ios_fmtflags_end = 0x10000
};

inline constexpr IosFmtflags operator&(IosFmtflags a, IosFmtflags b) {
    return static_cast<IosFmtflags>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
inline constexpr IosFmtflags operator|(IosFmtflags a, IosFmtflags b) {
    return static_cast<IosFmtflags>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
inline constexpr IosFmtflags operator~(IosFmtflags a) { return static_cast<IosFmtflags>(~static_cast<int32_t>(a)); }

enum IosIostate : int32_t {
    _S_goodbit = 0,
    _S_badbit = 1,
    _S_eofbit = 2,
    _S_failbit = 4,
    // Zero, not the union of the error bits.
    _S_any_error = 0
};

inline constexpr IosIostate operator&(IosIostate a, IosIostate b) {
    return static_cast<IosIostate>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
inline constexpr IosIostate operator|(IosIostate a, IosIostate b) {
    return static_cast<IosIostate>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
inline constexpr IosIostate operator~(IosIostate a) { return static_cast<IosIostate>(~static_cast<int32_t>(a)); }
inline void operator|=(IosIostate& a, IosIostate b) { a = a | b; }

enum IosOpenmode : int32_t {
    _S_app = 1,
    _S_ate = 2,
    _S_bin = 4,
    _S_in = 8,
    _S_out = 16,
    _S_trunc = 32,
    _S_sync = 64,
    _S_ios_openmode_end = 0x10000
};

inline constexpr IosOpenmode operator&(IosOpenmode a, IosOpenmode b) {
    return static_cast<IosOpenmode>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
inline constexpr IosOpenmode operator|(IosOpenmode a, IosOpenmode b) {
    return static_cast<IosOpenmode>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}

enum IosSeekdir : int32_t { _S_beg = 0, _S_cur = 1, _S_end = 2, _S_ios_seekdir_end = 0x10000 };

} // namespace impl

// A stream position: an offset and a multibyte conversion state.
template <class State>
class fpos {
public:
    fpos() : off_(0), state_() {}
    // The conversion state is all zero bytes.
    fpos(streamoff off) : off_(off), state_() {} // NOLINT: implicit like the offsets it stands for
    operator streamoff() const { return off_; }
    void state(State st) { state_ = st; }
    State state() const { return state_; }
    fpos& operator+=(streamoff off) {
        off_ += off;
        return *this;
    }
    fpos& operator-=(streamoff off) {
        off_ -= off;
        return *this;
    }
    fpos operator+(streamoff off) const {
        fpos r(*this);
        r += off;
        return r;
    }
    fpos operator-(streamoff off) const {
        fpos r(*this);
        r -= off;
        return r;
    }
    streamoff operator-(const fpos& other) const { return off_ - other.off_; }

private:
    streamoff off_;
    State state_;
};

using streampos = fpos<mbstate_t>;

// The format state, stream state, exception mask, word slots and locale of a
// stream. The stream state is changed by basic_ios; this base only holds it.
// Not thread-safe: a stream is used by one thread at a time (xalloc excepted).
class ios_base : public non_copyable {
public:
    class failure : public exception {
    public:
        failure();
        failure(const char* file, int line, const char* text);
        failure(const char* file, int line);
        UBXC_EXCEPTION_PATTERN_DECL(failure)
    };

    // The standard-stream initialiser; it has nothing to do: the standard
    // streams are made by their accessors on first use. Its two counters are
    // kept for the layout's sake and nothing reads or changes them.
    class Init {
    public:
        Init() {}
        ~Init() {}

        static volatile int s_refcount_;
        static bool s_synced_with_stdio_;
    };

    // One extensible slot.
    struct PIWords {
        PIWords() : pword_(nullptr), iword_(0) {}
        void* pword_;
        long iword_;
    };

    using fmtflags = impl::IosFmtflags;
    using iostate = impl::IosIostate;
    using openmode = impl::IosOpenmode;
    using seekdir = impl::IosSeekdir;

    static constexpr impl::IosFmtflags boolalpha = impl::_S_boolalpha;
    static constexpr impl::IosFmtflags dec = impl::_S_dec;
    static constexpr impl::IosFmtflags fixed = impl::_S_fixed;
    static constexpr impl::IosFmtflags hex = impl::_S_hex;
    static constexpr impl::IosFmtflags internal = impl::_S_internal;
    static constexpr impl::IosFmtflags left = impl::_S_left;
    static constexpr impl::IosFmtflags oct = impl::_S_oct;
    static constexpr impl::IosFmtflags right = impl::_S_right;
    static constexpr impl::IosFmtflags scientific = impl::_S_scientific;
    static constexpr impl::IosFmtflags showbase = impl::_S_showbase;
    static constexpr impl::IosFmtflags showpoint = impl::_S_showpoint;
    static constexpr impl::IosFmtflags showpos = impl::_S_showpos;
    static constexpr impl::IosFmtflags skipws = impl::_S_skipws;
    static constexpr impl::IosFmtflags unitbuf = impl::_S_unitbuf;
    static constexpr impl::IosFmtflags uppercase = impl::_S_uppercase;
    static constexpr impl::IosFmtflags adjustfield = impl::_S_adjustfield;
    static constexpr impl::IosFmtflags basefield = impl::_S_basefield;
    static constexpr impl::IosFmtflags floatfield = impl::_S_floatfield;

    static constexpr impl::IosIostate goodbit = impl::_S_goodbit;
    static constexpr impl::IosIostate badbit = impl::_S_badbit;
    static constexpr impl::IosIostate eofbit = impl::_S_eofbit;
    static constexpr impl::IosIostate failbit = impl::_S_failbit;
    static constexpr impl::IosIostate anyerror = impl::_S_any_error;

    static constexpr impl::IosOpenmode app = impl::_S_app;
    static constexpr impl::IosOpenmode ate = impl::_S_ate;
    static constexpr impl::IosOpenmode binary = impl::_S_bin;
    static constexpr impl::IosOpenmode in = impl::_S_in;
    static constexpr impl::IosOpenmode out = impl::_S_out;
    static constexpr impl::IosOpenmode trunc = impl::_S_trunc;
    static constexpr impl::IosOpenmode sync = impl::_S_sync;

    static constexpr impl::IosSeekdir beg = impl::_S_beg;
    static constexpr impl::IosSeekdir cur = impl::_S_cur;
    static constexpr impl::IosSeekdir end = impl::_S_end;

    static constexpr int local_word_size = 8;

    virtual ~ios_base();

    impl::IosFmtflags flags() const { return flags_; }
    impl::IosFmtflags flags(impl::IosFmtflags f) {
        impl::IosFmtflags old = flags_;
        flags_ = f;
        return old;
    }
    impl::IosFmtflags setf(impl::IosFmtflags f) {
        impl::IosFmtflags old = flags_;
        flags_ = flags_ | f;
        return old;
    }
    impl::IosFmtflags setf(impl::IosFmtflags f, impl::IosFmtflags mask) {
        impl::IosFmtflags old = flags_;
        flags_ = (flags_ & ~mask) | f;
        return old;
    }
    void unsetf(impl::IosFmtflags f) { flags_ = flags_ & ~f; }

    streamsize precision() const { return precision_; }
    streamsize precision(streamsize p) {
        streamsize old = precision_;
        precision_ = p;
        return old;
    }
    streamsize width() const { return width_; }
    streamsize width(streamsize w) {
        streamsize old = width_;
        width_ = w;
        return old;
    }

    // Replaces the locale and returns the previous one; nothing else.
    locale imbue(const locale& loc) {
        locale old(ios_locale_);
        ios_locale_ = loc;
        return old;
    }
    locale getloc() { return ios_locale_; }
    const locale& getloc() const { return ios_locale_; }

    // A new slot index for all streams: 5, 6, 7, ... Thread-safe.
    static int xalloc();

    // The slot of an index; an index that cannot be served (negative, the
    // largest int, or no memory) sets badbit and yields a scratch slot.
    long& iword(int ix) {
        if (ix >= 0 && ix < word_size_) return word_[ix].iword_;
        return grow_words_(ix, true).iword_;
    }
    void*& pword(int ix) {
        if (ix >= 0 && ix < word_size_) return word_[ix].pword_;
        return grow_words_(ix, false).pword_;
    }

    // Reports whether the standard streams are synchronised with the C
    // library's (Init::s_synced_with_stdio_, always true); the argument
    // changes nothing.
    static bool sync_with_stdio(bool sync = true);

    [[noreturn]] static void throwIOSFailure(const char* file, int line, const char* message);
    [[noreturn]] static void throwNullFacetPointer(const char* file, int line);

    // The fields below are read and written directly by the stream
    // templates and by the locale's numeric facets.
    streamsize precision_;
    streamsize width_;
    impl::IosFmtflags flags_;
    impl::IosIostate exception_;
    impl::IosIostate buf_state_;

protected:
    ios_base();

    // Format state back to a fresh stream's and the global locale again.
    void init_();

    static PIWords* allocate_words_(int n);
    static void deallocate_words_(PIWords* p);
    void deallocate_words_();
    PIWords& grow_words_(int ix, bool i_wrd);

    PIWords word_zero_;
    PIWords local_word_[local_word_size];
    int word_size_;
    PIWords* word_;

public:
    locale ios_locale_;
};

} // namespace ubxc
