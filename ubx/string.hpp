// The foundation library's allocator-bound string: inline storage for short
// texts, a reference-counted heap buffer shared between copies until one of
// them changes (copy on write), and read-only views over foreign characters.
//
// Representations, told apart by rsrv_ alone:
//  - inline: rsrv_ == inline_capacity; the characters are in bx_.buf_;
//  - heap: inline_capacity < rsrv_ < all ones; bx_.ptr_ points just behind a
//    signed 64-bit reference count at the front of one block taken from
//    p_ma_; a count of k >= 2 means k strings share the block; a count of 0
//    marks a block whose owner has handed out a writable pointer or
//    reference, so that the block is copied instead of shared until the
//    owner's next change;
//  - view (rvalue string): rsrv_ is all ones; bx_.ptr_ points at characters
//    owned elsewhere; every change throws ubxc::rvalue_error.
// The characters are always followed by a NUL.
//
// Thread rules: one string object is used by one thread at a time while it
// changes; strings that share a heap buffer may live on different threads,
// because the count changes only atomically and a writer copies first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>

#include "ubx/base/char_traits.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc {

template <class C, class Tr = char_traits<C>>
class string_base;
template <class C, class Tr = char_traits<C>>
class basic_string;
template <class C, class Tr = char_traits<C>>
class basic_string_retval;
template <class C, class Tr = char_traits<C>>
class basic_string_funcarg;

using string = basic_string<char>;
using wstring = basic_string<wchar_t>;

namespace impl {

// The throw sites of the string classes (kept out of line: they build
// exceptions, which the inline string code should not have to know).
[[noreturn]] void throwStringOverflow();
[[noreturn]] void throwStringUnderflow();
// view: the characters of the view that a change was tried on (may be null).
[[noreturn]] void throwStringRvalue(const char* view);
[[noreturn]] void throwStringRvalue(const wchar_t* view);
[[noreturn]] void throwStringOutOfRange(const char* file, int line, size_t idx, size_t end);

template <class C, class Tr = char_traits<C>>
struct StringAdd;

struct string_view_tag {};
struct string_takeover_tag {};

}  // namespace impl

// Storage core: the representations and the building blocks (names ending
// in an underscore) from which basic_string's public operations are made.
// The blocks check neither positions nor views; their callers do.
template <class C, class Tr>
class string_base {
public:
    using traits_type = Tr;
    using value_type = C;
    using size_type = size_t;

    // Characters that fit the inline buffer (NUL not counted): 39 or 9.
    static constexpr size_t inline_capacity = 40 / sizeof(C) - 1;
    // Count word plus NUL, in characters: used in the overflow checks.
    static constexpr size_t header_chars = sizeof(C) == 1 ? 9 : 3;
    static constexpr size_t rvalue_mark = ~size_t(0);

    // Empty string on a with room for n characters: inline when n fits,
    // else a heap buffer of capacity exactly n.
    string_base(size_t n, allocator& a) : rsrv_(inline_capacity), size_(0), p_ma_(&a) {
        bx_.buf_[0] = C();
        if (n > inline_capacity) enlarge_(n);
    }
    // Copy of rhs bound to a; shares rhs's heap buffer when both use the same
    // allocator and rhs does not fit the inline buffer.
    string_base(const string_base& rhs, allocator& a) : rsrv_(inline_capacity), size_(0), p_ma_(&a) {
        bx_.buf_[0] = C();
        if (p_ma_ == rhs.p_ma_ && !rhs.is_rvalue_())
            init_(rhs);
        else
            copy_from_(rhs.data_(), rhs.size_);
    }
    string_base(const string_base&) = delete;
    string_base& operator=(const string_base&) = delete;
    ~string_base() {
        // rsrv_ + 1 wraps to 0 for a view, so only heap strings release.
        if (rsrv_ + 1 > inline_capacity + 1) release_(bx_.ptr_);
    }

    // The same copy for a fresh string whose allocator equals rhs's.
    void init_(const string_base& rhs) {
        if (rhs.size_ > inline_capacity && !rhs.is_rvalue_() && rhs.shareable_()) {
            add_ref_(rhs.bx_.ptr_);
            bx_.ptr_ = rhs.bx_.ptr_;
            rsrv_ = rhs.rsrv_;
            size_ = rhs.size_;
        } else if (rhs.size_ > inline_capacity) {
            C* p = enlarge_(rhs.size_);
            Tr::copy(p, rhs.data_(), rhs.size_);
            set_size_(rhs.size_);
        } else {
            Tr::copy(bx_.buf_, rhs.data_(), rhs.size_);
            rsrv_ = inline_capacity;
            set_size_(rhs.size_);
        }
    }

    // Moves the contents into a new heap buffer of capacity exactly newres
    // (>= size_) owned by this string alone. A failed allocation leaves the
    // string as it was.
    C* enlarge_(size_t newres) {
        C* p = new_block_(newres);
        Tr::copy(p, data_(), size_);
        p[size_] = C();
        if (is_heap_()) release_(bx_.ptr_);
        bx_.ptr_ = p;
        rsrv_ = newres;
        return p;
    }

    // Makes the string unshared with room for max(n, size_) characters and
    // returns the data pointer; size_ is unchanged. Growth is to n when
    // 2n > 3 * capacity, else to capacity + capacity / 2 + 1.
    C* grow_(size_t n) {
        if (n < size_) n = size_;
        const size_t cap = rsrv_;
        if (cap <= inline_capacity) {
            if (cap >= n) return bx_.buf_;
            return enlarge_(growth_(cap, n));
        }
        if (cap < n) return enlarge_(growth_(cap, n));
        auto cnt = count_(bx_.ptr_);
        const int64_t c = cnt.load(std::memory_order_acquire);
        if (c <= 1) {
            if (c < 1) cnt.store(1, std::memory_order_relaxed);  // a change ends the writable mark
            return bx_.ptr_;
        }
        if (n > inline_capacity) return enlarge_(n);
        C* old = bx_.ptr_;
        Tr::copy(bx_.buf_, old, size_);
        release_(old);
        rsrv_ = inline_capacity;
        bx_.buf_[size_] = C();
        return bx_.buf_;
    }

    // Shortens to n <= size_ characters, un-sharing first.
    void trim_(size_t n) {
        if (is_heap_()) {
            if (shared_()) {
                C* old = bx_.ptr_;
                if (n <= inline_capacity) {
                    Tr::copy(bx_.buf_, old, n);
                    rsrv_ = inline_capacity;
                } else {
                    C* p = new_block_(n);
                    Tr::copy(p, old, n);
                    bx_.ptr_ = p;
                    rsrv_ = n;
                }
                release_(old);
            } else {
                own_();
            }
        }
        set_size_(n);
    }

    // Removes num characters at off (off + num <= size_), un-sharing first.
    void move_(size_t off, size_t num) {
        const size_t m = size_ - num;
        const size_t tail = m - off;
        if (is_heap_() && shared_()) {
            C* old = bx_.ptr_;
            C* p;
            if (m <= inline_capacity) {
                p = bx_.buf_;
                Tr::copy(p, old, off);
                Tr::copy(p + off, old + off + num, tail);
                rsrv_ = inline_capacity;
            } else {
                p = new_block_(m);
                Tr::copy(p, old, off);
                Tr::copy(p + off, old + off + num, tail);
                bx_.ptr_ = p;
                rsrv_ = m;
            }
            release_(old);
        } else {
            own_();
            C* p = data_();
            Tr::move(p + off, p + off + num, tail);
        }
        set_size_(m);
    }

    // Returns an unshared string to the inline buffer with its first n
    // (<= inline_capacity) characters.
    void tidy_(size_t n) {
        if (is_heap_()) {
            C* old = bx_.ptr_;
            Tr::copy(bx_.buf_, old, n);
            p_ma_->deallocate(block_of_(old));
            rsrv_ = inline_capacity;
        }
        set_size_(n);
    }

    // Makes this string equal to rhs (not this string), sharing rhs's heap
    // buffer when it may.
    void assign_(const string_base& rhs) {
        if (rhs.size_ > inline_capacity) {
            if (p_ma_ == rhs.p_ma_ && !rhs.is_rvalue_()) {
                check_rvalue_();
                if (!rhs.shareable_()) {
                    assign_(rhs, 0, rhs.size_);
                    return;
                }
                add_ref_(rhs.bx_.ptr_);  // first, so a buffer shared already survives
                if (is_heap_()) release_(bx_.ptr_);
                bx_.ptr_ = rhs.bx_.ptr_;
                size_ = rhs.size_;
                rsrv_ = rhs.rsrv_;
            } else if (p_ma_ == rhs.p_ma_) {
                if (is_rvalue_()) {
                    bx_.ptr_ = rhs.bx_.ptr_;
                    size_ = rhs.size_;
                } else {
                    assign_(rhs, 0, rhs.size_);
                }
            } else {
                check_rvalue_();
                assign_(rhs, 0, rhs.size_);
            }
            return;
        }
        check_rvalue_();
        C* old = is_heap_() ? bx_.ptr_ : nullptr;
        Tr::copy(bx_.buf_, rhs.data_(), rhs.size_);
        if (old) release_(old);
        rsrv_ = inline_capacity;
        set_size_(rhs.size_);
    }

    // Copies at most count characters of rhs from roff; never shares.
    void assign_(const string_base& rhs, size_t roff, size_t count) {
        const size_t k = min_(rhs.size_ - roff, count);
        if (k == 0) {
            clear_();
            return;
        }
        C* p = grow_(k);
        Tr::move(p, rhs.data_() + roff, k);
        set_size_(p, k);
    }

    // Keeps only this string's own characters from roff, at most count.
    void assign_(size_t roff, size_t count) {
        const size_t k = min_(size_ - roff, count);
        trim_(roff + k);
        move_(0, roff);
    }

    // Appends n characters from s, which may point into this string.
    void append_(const C* s, size_t n) {
        size_t off;
        if (points_into_(s, off)) {
            append_(*this, off, n);
            return;
        }
        if (n == 0) return;
        if (static_cast<int64_t>(n) < 0) impl::throwStringUnderflow();
        check_add_(n);
        const size_t old = size_;
        C* p = grow_(old + n);
        Tr::copy(p + old, s, n);
        set_size_(p, old + n);
    }

    // Appends at most count characters of rhs from roff; rhs may be this.
    void append_(const string_base& rhs, size_t roff, size_t count) {
        const size_t k = min_(rhs.size_ - roff, count);
        if (k == 0) return;
        check_add_(k);
        const size_t old = size_;
        C* p = grow_(old + k);
        Tr::copy(p + old, rhs.data_() + roff, k);  // rhs's data read after the growth
        set_size_(p, old + k);
    }

    // Appends n copies of c.
    void append_(size_t n, C c) {
        if (n == 0) return;
        check_add_(n);
        const size_t old = size_;
        C* p = grow_(old + n);
        if (n == 1)
            p[old] = c;  // the common single character, without a fill call
        else
            Tr::assign(p + old, n, c);
        set_size_(p, old + n);
    }

    // Writable access: un-shares the string without changing its contents
    // and marks a heap buffer so that no copy shares it while a writable
    // pointer or reference handed out now may still be used.
    C* writable_() {
        unshare_();
        if (is_heap_()) count_(bx_.ptr_).store(0, std::memory_order_relaxed);
        return data_();
    }

    // The size arithmetic of every block that lengthens by k characters (a
    // k with the top bit set counts as negative).
    void check_add_(size_t k) const {
        if (static_cast<int64_t>(k) < 0) {
            if (static_cast<int64_t>(size_) + static_cast<int64_t>(k) < 0) impl::throwStringUnderflow();
        } else if (k > ~size_t(0) - header_chars - size_) {
            impl::throwStringOverflow();
        }
    }

    // Throws ubxc::rvalue_error when this string is a view.
    void check_rvalue_() const {
        if (rsrv_ == rvalue_mark) impl::throwStringRvalue(bx_.ptr_);
    }

protected:
    union Bxty {
        C* ptr_;
        C buf_[40 / sizeof(C)];
        size_t aux_[5];
    };

    bool is_rvalue_() const { return rsrv_ == rvalue_mark; }
    bool is_heap_() const { return rsrv_ > inline_capacity && rsrv_ != rvalue_mark; }
    C* data_() { return rsrv_ <= inline_capacity ? bx_.buf_ : bx_.ptr_; }
    const C* data_() const { return rsrv_ <= inline_capacity ? bx_.buf_ : bx_.ptr_; }
    // True for a heap buffer that other strings use too.
    bool shared_() const { return count_(bx_.ptr_).load(std::memory_order_acquire) > 1; }
    // False for a heap buffer under a writable mark.
    bool shareable_() const { return count_(bx_.ptr_).load(std::memory_order_acquire) >= 1; }
    void set_size_(size_t n) {
        size_ = n;
        data_()[n] = C();
    }
    // The same when the data pointer p is at hand.
    void set_size_(C* p, size_t n) {
        size_ = n;
        p[n] = C();
    }

    static size_t min_(size_t a, size_t b) { return a < b ? a : b; }
    // 2n > 3 * cap, written so that it cannot overflow.
    static size_t growth_(size_t cap, size_t n) { return n > cap + cap / 2 ? n : cap + cap / 2 + 1; }

    static int64_t* count_word_(const C* p) {
        return reinterpret_cast<int64_t*>(const_cast<char*>(reinterpret_cast<const char*>(p)) - 8);
    }
    static std::atomic_ref<int64_t> count_(const C* p) { return std::atomic_ref<int64_t>(*count_word_(p)); }
    static void* block_of_(C* p) { return reinterpret_cast<char*>(p) - 8; }
    static void add_ref_(C* p) { count_(p).fetch_add(1, std::memory_order_relaxed); }

    // Allocates a block for capacity n with count 1 (not yet visible to
    // anyone) and returns its first character.
    C* new_block_(size_t n) {
        if (static_cast<int64_t>(n) < 0) impl::throwStringUnderflow();
        if (n > ~size_t(0) - header_chars) impl::throwStringOverflow();
        if constexpr (sizeof(C) != 1) {
            if (n + 2 > (size_t(1) << 62) - 4) impl::throwBadAllocation(n + 3);
        }
        void* b = p_ma_->allocate(sizeof(C) == 1 ? n + 9 : (n + 3) * sizeof(C));
        *static_cast<int64_t*>(b) = 1;
        return reinterpret_cast<C*>(static_cast<char*>(b) + 8);
    }

    // Drops one reference on the heap buffer at p; the last one frees it.
    void release_(C* p) noexcept {
        auto cnt = count_(p);
        if (cnt.load(std::memory_order_acquire) <= 1 || cnt.fetch_sub(1, std::memory_order_acq_rel) == 1)
            p_ma_->deallocate(block_of_(p));
    }

    // Ends a writable mark on an unshared heap buffer (count 0 -> 1).
    void own_() {
        if (is_heap_()) {
            auto cnt = count_(bx_.ptr_);
            if (cnt.load(std::memory_order_relaxed) < 1) cnt.store(1, std::memory_order_relaxed);
        }
    }

    // Gives a shared heap buffer's contents a home of their own: the inline
    // buffer when they fit, else a buffer of exactly their size.
    void unshare_() {
        if (!is_heap_() || !shared_()) return;
        C* old = bx_.ptr_;
        const size_t m = size_;
        if (m <= inline_capacity) {
            Tr::copy(bx_.buf_, old, m);
            rsrv_ = inline_capacity;
        } else {
            C* p = new_block_(m);
            Tr::copy(p, old, m);
            bx_.ptr_ = p;
            rsrv_ = m;
        }
        release_(old);
        set_size_(m);
    }

    // Empties the string: a shared buffer is dropped (inline afterwards), an
    // unshared one is kept.
    void clear_() {
        if (is_heap_() && shared_()) {
            release_(bx_.ptr_);
            rsrv_ = inline_capacity;
        } else {
            own_();
        }
        set_size_(0);
    }

    // Fills a fresh, empty string with n characters from s.
    void copy_from_(const C* s, size_t n) {
        if (n == 0) return;
        C* p = grow_(n);
        Tr::copy(p, s, n);
        set_size_(p, n);
    }

    // True when s points into this string's characters; off is its offset.
    bool points_into_(const C* s, size_t& off) const {
        const uintptr_t d = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(data_());
        if (d >= size_ * sizeof(C)) return false;
        off = d / sizeof(C);
        return true;
    }

    void swap_rep_(string_base& rhs) noexcept {
        for (int i = 0; i < 5; ++i) {
            const size_t w = bx_.aux_[i];
            bx_.aux_[i] = rhs.bx_.aux_[i];
            rhs.bx_.aux_[i] = w;
        }
        const size_t r = rsrv_, s = size_;
        rsrv_ = rhs.rsrv_;
        size_ = rhs.size_;
        rhs.rsrv_ = r;
        rhs.size_ = s;
    }

    Bxty bx_;
    size_t rsrv_;
    size_t size_;
    // Fixed at construction; only c_str(const C*) rebinds a string it turns
    // into a view.
    allocator* p_ma_;

    template <class, class>
    friend struct impl::StringAdd;
};

// The library's string: the public operations over string_base, each a
// fixed order of checks (view, positions, size arithmetic) followed by the
// storage blocks. Counts larger than what is available are clamped;
// positions beyond the size throw ubxc::out_of_range; a null text counts as
// the empty text; a source pointer into the string itself is handled as an
// offset, so the result is as if the source had been copied first.
template <class C, class Tr>
class basic_string : public string_base<C, Tr> {
    using base = string_base<C, Tr>;

public:
    using typename base::size_type;
    using typename base::traits_type;
    using typename base::value_type;
    using iterator = C*;
    using const_iterator = const C*;
    using reference = C&;
    using const_reference = const C&;
    using const_reverse_iterator = std::reverse_iterator<const C*>;
    using base::inline_capacity;
    static constexpr size_t npos = ~size_t(0);

    // ---- construction --------------------------------------------------
    explicit basic_string(allocator& a) : base(0, a) {}
    basic_string(const C* s, allocator& a) : base(0, a) { this->copy_from_(s, length_(s)); }
    // Exactly n characters of room when n does not fit inline.
    basic_string(const C* s, size_t n, allocator& a) : base(n, a) {
        if (n != 0) {
            Tr::copy(this->data_(), s, n);
            this->set_size_(n);
        }
    }
    basic_string(const C* first, const C* last, allocator& a) : base(static_cast<size_t>(last - first), a) {
        assign(first, static_cast<size_t>(last - first));
    }
    // Elements of another type (unsigned bytes, for instance), each
    // converted to C.
    template <class T>
        requires(!std::is_same_v<std::remove_cv_t<T>, C>)
    basic_string(const T* first, const T* last, allocator& a) : base(0, a) {
        const size_t n = static_cast<size_t>(last - first);
        if (n > inline_capacity) this->grow_(n);
        for (; first != last; ++first) this->append_(1, static_cast<C>(*first));
    }
    basic_string(size_t n, C c, allocator& a) : base(n, a) {
        Tr::assign(this->data_(), n, c);
        this->set_size_(n);
    }
    basic_string(const basic_string& rhs, allocator& a) : base(rhs, a) {}
    // Same allocator as rhs.
    basic_string(const basic_string& rhs) : base(rhs, *rhs.p_ma_) {}
    basic_string(const basic_string& rhs, size_t pos, size_t n, allocator& a) : base(0, a) {
        check_pos_(pos, rhs.size_, __LINE__);
        this->assign_(rhs, pos, n);
    }
    // Takes over the string a function returned: a view stays a view, a
    // heap buffer is shared, a short text is copied inline.
    basic_string(const basic_string_retval<C, Tr>& r);
    basic_string(const basic_string_funcarg<C, Tr>& r);
    // One allocation at most, of exactly the expression's length.
    basic_string(const impl::StringAdd<C, Tr>& e, allocator& a);
    // A view over p (see c_str(const C*)).
    basic_string(impl::string_view_tag, const C* p) : base(0, allocator::null_allocator()) {
        this->rsrv_ = base::rvalue_mark;
        this->bx_.ptr_ = const_cast<C*>(p ? p : empty_text_);
        this->size_ = p ? Tr::length(p) : 0;
    }
    // The representation-preserving copy behind the return-value wrappers.
    basic_string(impl::string_takeover_tag, const basic_string& s) : base(0, *s.p_ma_) {
        if (s.is_rvalue_()) {
            this->rsrv_ = base::rvalue_mark;
            this->bx_.ptr_ = s.bx_.ptr_;
            this->size_ = s.size_;
        } else {
            this->init_(s);
        }
    }

    // Fills a newly constructed string from a NUL-terminated text (null:
    // empty); the target is always new, so there is no view test.
    struct AssignRange {
        static void copy_construct(basic_string* p, const C* s) { p->copy_from_(s, length_(s)); }
    };

    // Turns this freshly made string into a read-only view over the text p
    // (the empty text for null), bound to the null allocator; no allocation.
    basic_string& c_str(const C* p) {
        if (this->is_heap_()) this->release_(this->bx_.ptr_);
        this->p_ma_ = &allocator::null_allocator();
        this->rsrv_ = base::rvalue_mark;
        this->bx_.ptr_ = const_cast<C*>(p ? p : empty_text_);
        this->size_ = p ? Tr::length(p) : 0;
        return *this;
    }

    // ---- assignment ----------------------------------------------------
    basic_string& operator=(const basic_string& rhs) { return assign(rhs); }
    basic_string& operator=(const basic_string_retval<C, Tr>& r);
    basic_string& operator=(const C* s) { return assign(s); }
    basic_string& operator=(C c) {
        this->check_rvalue_();
        if (this->is_heap_()) this->release_(this->bx_.ptr_);
        this->rsrv_ = inline_capacity;
        this->bx_.buf_[0] = c;
        this->set_size_(1);
        return *this;
    }
    basic_string& assign(const basic_string& rhs) {
        this->check_rvalue_();
        if (&rhs != this) this->assign_(rhs);
        return *this;
    }
    basic_string& assign(const basic_string& rhs, size_t pos, size_t n) {
        this->check_rvalue_();
        check_pos_(pos, rhs.size_, __LINE__);
        if (&rhs == this)
            this->assign_(pos, n);
        else
            this->assign_(rhs, pos, n);
        return *this;
    }
    basic_string& assign(const C* s, size_t n) {
        this->check_rvalue_();
        size_t o;
        if (this->points_into_(s, o)) {
            this->trim_(o + base::min_(n, this->size_ - o));
            this->move_(0, o);
        } else if (n > 0) {
            check_count_(n);
            C* p = this->grow_(n);
            Tr::copy(p, s, n);
            this->set_size_(p, n);
        } else {
            this->clear_();
        }
        return *this;
    }
    basic_string& assign(const C* s) { return assign(s, length_(s)); }
    basic_string& assign(const C* first, const C* last) { return assign(first, static_cast<size_t>(last - first)); }
    basic_string& assign(size_t n, C c) {
        this->check_rvalue_();
        if (n > 0) {
            check_count_(n);
            C* p = this->grow_(n);
            Tr::assign(p, n, c);
            this->set_size_(p, n);
        } else {
            this->clear_();
        }
        return *this;
    }

    // Same allocator: the representations are exchanged (views included).
    // Different allocators: each string keeps its allocator and receives a
    // copy of the other's text; a view on either side throws.
    void swap(basic_string& rhs) {
        if (&rhs == this) return;
        if (this->p_ma_ == rhs.p_ma_) {
            this->swap_rep_(rhs);
            return;
        }
        this->check_rvalue_();
        rhs.check_rvalue_();
        basic_string mine_there(*this, *rhs.p_ma_);
        basic_string theirs_here(rhs, *this->p_ma_);
        this->swap_rep_(theirs_here);
        rhs.swap_rep_(mine_there);
    }

    // ---- appending -----------------------------------------------------
    basic_string& append(const C* s, size_t n) {
        this->check_rvalue_();
        this->check_add_(n);
        size_t o;
        if (this->points_into_(s, o))
            this->append_(*this, o, base::min_(n, this->size_ - o));
        else
            this->append_(s, n);
        return *this;
    }
    basic_string& append(const C* s) { return append(s, length_(s)); }
    basic_string& append(const basic_string& rhs, size_t pos, size_t n) {
        this->check_rvalue_();
        this->check_add_(n);
        check_pos_(pos, rhs.size_, __LINE__);
        this->append_(rhs, pos, n);
        return *this;
    }
    // Appending to an empty string shares rhs's buffer where a copy would.
    basic_string& append(const basic_string& rhs) {
        if (this->size_ == 0) {
            this->check_rvalue_();
            if (&rhs != this) this->assign_(rhs);
            return *this;
        }
        return append(rhs, 0, rhs.size_);
    }
    basic_string& append(size_t n, C c) {
        this->check_rvalue_();
        this->check_add_(n);
        this->append_(n, c);
        return *this;
    }
    basic_string& append(const C* first, const C* last) {
        this->check_rvalue_();
        this->unshare_();
        C* e = this->data_() + this->size_;
        return replace(e, e, first, last);
    }
    template <class T>
        requires(!std::is_same_v<std::remove_cv_t<T>, C>)
    basic_string& append(const T* first, const T* last) {
        this->check_rvalue_();
        this->unshare_();
        const C* e = this->data_() + this->size_;
        return replace(e, e, first, last);
    }
    basic_string& operator+=(const basic_string& rhs) { return append(rhs); }
    basic_string& operator+=(const C* s) { return append(s); }
    basic_string& operator+=(C c) {
        // Fast path: room left in an inline or unshared buffer.
        const size_t sz = this->size_;
        if (sz < this->rsrv_ && this->rsrv_ != base::rvalue_mark) {
            C* p = this->data_();
            if (!this->is_heap_() || base::count_(p).load(std::memory_order_acquire) == 1) {
                p[sz] = c;
                this->set_size_(p, sz + 1);
                return *this;
            }
        }
        return append(1, c);
    }
    void push_back(C c) {
        this->check_rvalue_();
        this->unshare_();
        insert_(this->size_, 1, c);
    }

    // ---- insertion -----------------------------------------------------
    basic_string& insert(size_t pos, const C* s, size_t n) {
        this->check_rvalue_();
        check_pos_(pos, this->size_, __LINE__);
        size_t o;
        if (this->points_into_(s, o)) {
            insert_own_(pos, o, base::min_(n, this->size_ - o));
        } else if (n > 0) {
            if (static_cast<int64_t>(n) < 0) impl::throwStringUnderflow();
            insert_(pos, s, n);
        }
        return *this;
    }
    basic_string& insert(size_t pos, const C* s) { return insert(pos, s, length_(s)); }
    basic_string& insert(size_t pos, const basic_string& str) { return insert(pos, str, 0, npos); }
    basic_string& insert(size_t pos, const basic_string& str, size_t pos2, size_t n) {
        this->check_rvalue_();
        check_pos_(pos, this->size_, __LINE__);
        check_pos_(pos2, str.size_, __LINE__);
        n = base::min_(n, str.size_ - pos2);
        if (&str == this)
            insert_own_(pos, pos2, n);
        else if (n > 0)
            insert_(pos, str.data_() + pos2, n);
        return *this;
    }
    basic_string& insert(size_t pos, size_t n, C c) {
        this->check_rvalue_();
        check_pos_(pos, this->size_, __LINE__);
        insert_(pos, n, c);
        return *this;
    }
    // Inserts c before p; returns a writable pointer to it.
    C* insert(const C* p, C c) {
        this->check_rvalue_();
        const size_t o = offset_(p);
        check_pos_(o, this->size_, __LINE__);
        insert_(o, 1, c);
        return this->writable_() + o;
    }
    C* insert(const C* p) { return insert(p, C()); }
    void insert(const C* p, size_t n, C c) {
        this->check_rvalue_();
        const size_t o = offset_(p);
        check_pos_(o, this->size_, __LINE__);
        insert_(o, n, c);
    }

    // Unchecked insertion blocks.
    void insert_(size_t off, size_t n, C c) {
        this->check_add_(n);
        const size_t old = this->size_;
        C* p = this->grow_(old + n);  // un-shares even for n == 0
        Tr::move(p + off + n, p + off, old - off);
        Tr::assign(p + off, n, c);
        this->set_size_(p, old + n);
    }
    void insert_(size_t off, const C* s, size_t n) {
        if (n == 0) return;
        this->check_add_(n);
        const size_t old = this->size_;
        C* p = this->grow_(old + n);
        Tr::move(p + off + n, p + off, old - off);
        Tr::copy(p + off, s, n);
        this->set_size_(p, old + n);
    }
    // Inserts n characters of this string from roff at off.
    void insert_own_(size_t off, size_t roff, size_t n) {
        n = base::min_(n, this->size_ - roff);
        if (n == 0) return;
        replace_own_(off, 0, roff, n);
    }

    // ---- erasure -------------------------------------------------------
    basic_string& erase(size_t pos = 0, size_t n = npos) {
        this->check_rvalue_();
        check_pos_(pos, this->size_, __LINE__);
        const size_t k = base::min_(n, this->size_ - pos);
        if (k == 0) return *this;
        if (k < this->size_ - pos)
            this->move_(pos, k);
        else
            this->trim_(pos);
        return *this;
    }
    // Removes the character at p (nothing at the end); returns a writable
    // pointer to what follows.
    C* erase(const C* p) {
        this->check_rvalue_();
        const size_t o = offset_(p);
        check_pos_(o, this->size_, __LINE__);
        if (o + 1 >= this->size_)
            this->trim_(o);
        else
            this->move_(o, 1);
        return this->writable_() + o;
    }
    C* erase(const C* first, const C* last) {
        this->check_rvalue_();
        const size_t o = offset_(first);
        check_pos_(o, this->size_, __LINE__);
        const size_t k = static_cast<size_t>(last - first);
        if (last < first || k > this->size_ - o)
            impl::throwStringOutOfRange(file_, __LINE__, o + k, this->size_);
        if (k < this->size_ - o)
            this->move_(o, k);
        else
            this->trim_(o);
        return this->writable_() + o;
    }
    // Empties the string. A shared buffer is dropped; an unshared one is
    // kept unless free_buffer asks for the inline buffer.
    void clear(bool free_buffer = false) {
        this->check_rvalue_();
        if (free_buffer && this->is_heap_() && !this->shared_())
            this->tidy_(0);
        else
            this->clear_();
    }

    // ---- replacement ---------------------------------------------------
    basic_string& replace(size_t pos, size_t n, const basic_string& str, size_t pos2, size_t m) {
        this->check_rvalue_();
        check_pos_(pos, this->size_, __LINE__);
        check_pos_(pos2, str.size_, __LINE__);
        if (&str == this)
            replace_own_(pos, n, pos2, m);
        else
            replace_(pos, n, str.data_() + pos2, base::min_(str.size_ - pos2, m));
        return *this;
    }
    basic_string& replace(size_t pos, size_t n, const basic_string& str) { return replace(pos, n, str, 0, npos); }
    basic_string& replace(size_t pos, size_t n, const C* s, size_t m) {
        this->check_rvalue_();
        check_pos_(pos, this->size_, __LINE__);
        size_t o;
        if (this->points_into_(s, o))
            replace_own_(pos, n, o, m);
        else
            replace_(pos, n, s, m);
        return *this;
    }
    basic_string& replace(size_t pos, size_t n, const C* s) { return replace(pos, n, s, length_(s)); }
    basic_string& replace(size_t pos, size_t n, size_t m, C c) {
        this->check_rvalue_();
        check_pos_(pos, this->size_, __LINE__);
        n = base::min_(n, this->size_ - pos);
        check_delta_(m, n);
        const size_t old = this->size_;
        C* p = this->grow_(old - n + m);
        Tr::move(p + pos + m, p + pos + n, old - pos - n);
        Tr::assign(p + pos, m, c);
        this->set_size_(p, old - n + m);
        return *this;
    }
    basic_string& replace(const C* i1, const C* i2, const C* first, const C* last) {
        this->check_rvalue_();
        const size_t o = offset_(i1);
        check_pos_(o, this->size_, __LINE__);
        const size_t k = static_cast<size_t>(i2 - i1);
        check_pos_(k, this->size_, __LINE__);
        if (first == last) {
            if (k == 0) return *this;
            if (k < this->size_ - o)
                this->move_(o, k);
            else
                this->trim_(o);
            return *this;
        }
        size_t fo;
        if (this->points_into_(first, fo))
            replace_own_(o, k, fo, static_cast<size_t>(last - first));
        else
            replace_(o, k, first, static_cast<size_t>(last - first));
        return *this;
    }
    basic_string& replace(const C* i1, const C* i2, const basic_string& str) {
        return replace(i1, i2, str.data_(), str.data_() + str.size_);
    }
    basic_string& replace(const C* i1, const C* i2, const C* s, size_t n) { return replace(i1, i2, s, s + n); }
    basic_string& replace(const C* i1, const C* i2, const C* s) { return replace(i1, i2, s, s + length_(s)); }
    basic_string& replace(const C* i1, const C* i2, size_t m, C c) {
        const size_t o = offset_(i1);
        return replace(o, static_cast<size_t>(i2 - i1), m, c);
    }
    // A range of another element type goes through a temporary string.
    template <class T>
        requires(!std::is_same_v<std::remove_cv_t<T>, C>)
    basic_string& replace(const C* i1, const C* i2, const T* first, const T* last) {
        basic_string tmp(first, last, *this->p_ma_);
        this->check_rvalue_();
        const size_t o = offset_(i1);
        check_pos_(o, this->size_, __LINE__);
        replace_(o, static_cast<size_t>(i2 - i1), tmp.data_(), tmp.size_);
        return *this;
    }

    // Replaces n characters at off by m characters from s (outside this string).
    void replace_(size_t off, size_t n, const C* s, size_t m) {
        n = base::min_(n, this->size_ - off);
        if (static_cast<int64_t>(m) < 0) impl::throwStringUnderflow();
        check_delta_(m, n);
        const size_t old = this->size_;
        C* p = this->grow_(old - n + m);
        Tr::move(p + off + m, p + off + n, old - off - n);
        Tr::copy(p + off, s, m);
        this->set_size_(p, old - n + m);
    }
    // Replaces n characters at off by m characters of this string from roff.
    void replace_own_(size_t off, size_t n, size_t roff, size_t m) {
        const size_t old = this->size_;
        m = base::min_(old - roff, m);
        n = base::min_(old - off, n);
        check_delta_(m, n);
        C* p = this->grow_(old - n + m);
        C* t = p + off;
        if (n < m) {
            const size_t d = m - n;
            Tr::move(p + off + m, p + off + n, old - off - n);
            // Old positions below off + m were not touched by the tail move;
            // those from off + m on now sit d places further up.
            if (roff <= off) {
                Tr::move(t, p + roff, m);
            } else if (roff < off + m) {
                const size_t e = off + m - roff;
                Tr::move(t, p + roff, e);
                Tr::move(t + e, p + roff + e + d, m - e);
            } else {
                Tr::move(t, p + roff + d, m);
            }
        } else {
            Tr::move(t, p + roff, m);
            if (old - off - n != 0) Tr::move(p + off + m, p + off + n, old - off - n);
        }
        this->set_size_(p, old - n + m);
    }

    // ---- substring and size --------------------------------------------
    // dest receives at most n characters from pos; dest keeps its allocator.
    void substr(basic_string& dest, size_t pos = 0, size_t n = npos) const {
        dest.check_rvalue_();
        check_pos_(pos, this->size_, __LINE__);
        if (&dest == this)
            dest.assign_(pos, n);
        else
            dest.assign_(*this, pos, base::min_(this->size_ - pos, n));
    }
    void resize(size_t n, C c = C()) {
        this->check_rvalue_();
        check_count_(n);
        if (n > this->size_)
            this->append_(n - this->size_, c);
        else
            this->trim_(n);
    }
    // Sets the size to n without writing the new characters (the caller
    // does); with shrink, a short unshared text returns to the inline buffer.
    void raw_resize(size_t n, bool shrink = false) {
        this->check_rvalue_();
        check_count_(n);
        if (shrink && n <= inline_capacity && (!this->is_heap_() || !this->shared_())) {
            this->tidy_(n);
        } else if (n > this->size_) {
            this->grow_(n);
            this->set_size_(n);
        } else {
            this->trim_(n);
        }
    }
    // Makes the capacity at least n. An empty inline string gets exactly n;
    // otherwise the growth rule applies. Never un-shares without need.
    void reserve(size_t n) {
        this->check_rvalue_();
        check_count_(n);
        if (n <= capacity()) return;
        if (this->size_ == 0 && !this->is_heap_())
            this->enlarge_(n);
        else
            this->grow_(n);
    }

    // ---- read access ---------------------------------------------------
    size_t size() const { return this->size_; }
    size_t length() const { return this->size_; }
    bool empty() const { return this->size_ == 0; }
    // rsrv_, or the size for a view.
    size_t capacity() const { return this->is_rvalue_() ? this->size_ : this->rsrv_; }
    static constexpr size_t max_size() { return ~size_t(0) / sizeof(C) - 1; }
    const C* c_str() const { return this->data_(); }
    const C* data() const { return this->data_(); }
    allocator& get_allocator() const { return *this->p_ma_; }
    const C* begin() const { return this->data_(); }
    const C* end() const { return this->data_() + this->size_; }
    const C* cbegin() const { return begin(); }
    const C* cend() const { return end(); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    const C& operator[](size_t pos) const { return this->data_()[pos]; }
    const C& at(size_t pos) const {
        if (pos >= this->size_) impl::throwStringOutOfRange(file_, __LINE__, pos, this->size_);
        return this->data_()[pos];
    }
    const C& front() const { return this->data_()[0]; }
    const C& back() const { return this->data_()[this->size_ - 1]; }

    // ---- writable access: un-shares and keeps the buffer from being shared
    // until the next change, so a copy made meanwhile is not written through.
    C* begin() { return checked_writable_(); }
    C* end() { return checked_writable_() + this->size_; }
    C& elem(size_t pos) { return checked_writable_()[pos]; }
    C& operator[](size_t pos) { return elem(pos); }
    C& at(size_t pos) {
        this->check_rvalue_();
        if (pos >= this->size_) impl::throwStringOutOfRange(file_, __LINE__, pos, this->size_);
        return this->writable_()[pos];
    }
    C& front() { return elem(0); }
    C& back() { return elem(this->size_ - 1); }

    size_t copy(C* dest, size_t n, size_t pos = 0) const {
        check_pos_(pos, this->size_, __LINE__);
        const size_t k = base::min_(n, this->size_ - pos);
        Tr::copy(dest, this->data_() + pos, k);
        return k;
    }

    // ---- search (npos when nothing is found) ---------------------------
    size_t find(const C* s, size_t pos, size_t n) const {
        const size_t sz = this->size_;
        if (n == 0) return pos <= sz ? pos : npos;
        if (pos >= sz || sz - pos < n) return npos;
        const C* d = this->data_();
        const C* last = d + (sz - n);  // the last start that can match
        for (const C* p = d + pos; p <= last; ++p) {
            p = Tr::find(p, static_cast<size_t>(last - p) + 1, s[0]);
            if (!p) return npos;
            if (Tr::compare(p + 1, s + 1, n - 1) == 0) return static_cast<size_t>(p - d);
        }
        return npos;
    }
    size_t find(const basic_string& s, size_t pos = 0) const { return find(s.data_(), pos, s.size_); }
    size_t find(const C* s, size_t pos = 0) const { return find(s, pos, length_(s)); }
    size_t find(C c, size_t pos = 0) const {
        if (pos >= this->size_) return npos;
        const C* d = this->data_();
        const C* p = Tr::find(d + pos, this->size_ - pos, c);
        return p ? static_cast<size_t>(p - d) : npos;
    }

    size_t rfind(const C* s, size_t pos, size_t n) const {
        const size_t sz = this->size_;
        if (n > sz) return npos;
        const C* d = this->data_();
        for (size_t i = base::min_(pos, sz - n);; --i) {
            if (Tr::compare(d + i, s, n) == 0) return i;
            if (i == 0) return npos;
        }
    }
    size_t rfind(const basic_string& s, size_t pos = npos) const { return rfind(s.data_(), pos, s.size_); }
    size_t rfind(const C* s, size_t pos = npos) const { return rfind(s, pos, length_(s)); }
    size_t rfind(C c, size_t pos = npos) const { return rfind(&c, pos, 1); }

    size_t find_first_of(const C* s, size_t pos, size_t n) const {
        const C* d = this->data_();
        for (size_t i = pos; i < this->size_; ++i)
            if (Tr::find(s, n, d[i])) return i;
        return npos;
    }
    size_t find_first_of(const basic_string& s, size_t pos = 0) const {
        return find_first_of(s.data_(), pos, s.size_);
    }
    size_t find_first_of(const C* s, size_t pos = 0) const { return find_first_of(s, pos, length_(s)); }
    size_t find_first_of(C c, size_t pos = 0) const { return find(c, pos); }

    size_t find_last_of(const C* s, size_t pos, size_t n) const {
        if (this->size_ == 0) return npos;
        const C* d = this->data_();
        for (size_t i = base::min_(pos, this->size_ - 1);; --i) {
            if (Tr::find(s, n, d[i])) return i;
            if (i == 0) return npos;
        }
    }
    size_t find_last_of(const basic_string& s, size_t pos = npos) const {
        return find_last_of(s.data_(), pos, s.size_);
    }
    size_t find_last_of(const C* s, size_t pos = npos) const { return find_last_of(s, pos, length_(s)); }
    size_t find_last_of(C c, size_t pos = npos) const { return rfind(c, pos); }

    size_t find_first_not_of(const C* s, size_t pos, size_t n) const {
        const C* d = this->data_();
        for (size_t i = pos; i < this->size_; ++i)
            if (!Tr::find(s, n, d[i])) return i;
        return npos;
    }
    size_t find_first_not_of(const basic_string& s, size_t pos = 0) const {
        return find_first_not_of(s.data_(), pos, s.size_);
    }
    size_t find_first_not_of(const C* s, size_t pos = 0) const { return find_first_not_of(s, pos, length_(s)); }
    size_t find_first_not_of(C c, size_t pos = 0) const { return find_first_not_of(&c, pos, 1); }

    size_t find_last_not_of(const C* s, size_t pos, size_t n) const {
        if (this->size_ == 0) return npos;
        const C* d = this->data_();
        for (size_t i = base::min_(pos, this->size_ - 1);; --i) {
            if (!Tr::find(s, n, d[i])) return i;
            if (i == 0) return npos;
        }
    }
    size_t find_last_not_of(const basic_string& s, size_t pos = npos) const {
        return find_last_not_of(s.data_(), pos, s.size_);
    }
    size_t find_last_not_of(const C* s, size_t pos = npos) const { return find_last_not_of(s, pos, length_(s)); }
    size_t find_last_not_of(C c, size_t pos = npos) const { return find_last_not_of(&c, pos, 1); }

    // ---- comparison ----------------------------------------------------
    // char compares unsigned bytes and answers -1, 0 or +1; wchar_t answers
    // wmemcmp's result for the first difference. With equal common parts
    // the shorter side is the smaller.
    int compare(const basic_string& s) const { return compare_(this->data_(), this->size_, s.data_(), s.size_); }
    int compare(size_t pos, size_t n, const basic_string& s) const {
        check_pos_(pos, this->size_, __LINE__);
        return compare_(this->data_() + pos, base::min_(n, this->size_ - pos), s.data_(), s.size_);
    }
    int compare(size_t pos, size_t n, const basic_string& s, size_t pos2, size_t count2) const {
        check_pos_(pos2, s.size_, __LINE__);
        check_pos_(pos, this->size_, __LINE__);
        return compare_(this->data_() + pos, base::min_(n, this->size_ - pos), s.data_() + pos2,
                        base::min_(count2, s.size_ - pos2));
    }
    int compare(const C* s) const { return compare_(this->data_(), this->size_, s, length_(s)); }
    int compare(size_t pos, size_t n, const C* s) const {
        check_pos_(pos, this->size_, __LINE__);
        return compare_(this->data_() + pos, base::min_(n, this->size_ - pos), s, length_(s));
    }
    // Exactly count2 characters of the array s.
    int compare(size_t pos, size_t n, const C* s, size_t count2) const {
        check_pos_(pos, this->size_, __LINE__);
        return compare_(this->data_() + pos, base::min_(n, this->size_ - pos), s, count2);
    }
    bool equal(const basic_string& s) const {
        return this->size_ == s.size_ && Tr::compare(this->data_(), s.data_(), this->size_) == 0;
    }

    static int compare_(const C* a, size_t na, const C* b, size_t nb) {
        const int r = Tr::compare(a, b, base::min_(na, nb));
        if (r != 0) {
            if constexpr (sizeof(C) == 1)
                return r < 0 ? -1 : 1;
            else
                return r;
        }
        return na < nb ? -1 : na > nb ? 1 : 0;
    }

protected:
    static constexpr const char* file_ = "ubx/string.hpp";
    static constexpr C empty_text_[1] = {C()};

    static size_t length_(const C* s) { return s ? Tr::length(s) : 0; }
    static void check_pos_(size_t pos, size_t size, int line) {
        if (pos > size) impl::throwStringOutOfRange(file_, line, pos, size);
    }
    // The checks of a new size n: top bit set, or a byte count that wraps.
    static void check_count_(size_t n) {
        if (static_cast<int64_t>(n) < 0) impl::throwStringUnderflow();
        if (n > ~size_t(0) - base::header_chars) impl::throwStringOverflow();
    }
    // The size arithmetic on a change of m - n characters.
    void check_delta_(size_t m, size_t n) const {
        if (m > n) this->check_add_(m - n);
    }
    size_t offset_(const C* p) const {
        return (reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(this->data_())) / sizeof(C);
    }
    C* checked_writable_() {
        this->check_rvalue_();
        return this->writable_();
    }

    template <class, class>
    friend class basic_string;
};

// The layout is fixed: a 40-byte data area (copied and swapped as five words),
// then capacity, size and allocator; other classes embed strings at this size.
static_assert(sizeof(basic_string<char>) == 64 && sizeof(basic_string<wchar_t>) == 64,
              "a string is 64 bytes");

// ---- relational operators: unsigned byte order for char ----------------
template <class C, class Tr>
bool operator==(const basic_string<C, Tr>& a, const basic_string<C, Tr>& b) {
    return a.equal(b);
}
template <class C, class Tr>
bool operator==(const basic_string<C, Tr>& a, const C* b) {
    return a.compare(b) == 0;
}
template <class C, class Tr>
bool operator<(const basic_string<C, Tr>& a, const basic_string<C, Tr>& b) {
    return a.compare(b) < 0;
}
template <class C, class Tr>
bool operator<(const basic_string<C, Tr>& a, const C* b) {
    return a.compare(b) < 0;
}
template <class C, class Tr>
bool operator<(const C* a, const basic_string<C, Tr>& b) {
    return b.compare(a) > 0;
}
template <class C, class Tr>
bool operator>(const basic_string<C, Tr>& a, const basic_string<C, Tr>& b) {
    return b < a;
}
template <class C, class Tr>
bool operator>(const basic_string<C, Tr>& a, const C* b) {
    return b < a;
}
template <class C, class Tr>
bool operator>(const C* a, const basic_string<C, Tr>& b) {
    return b < a;
}
template <class C, class Tr>
bool operator<=(const basic_string<C, Tr>& a, const basic_string<C, Tr>& b) {
    return !(b < a);
}
template <class C, class Tr>
bool operator<=(const basic_string<C, Tr>& a, const C* b) {
    return !(b < a);
}
template <class C, class Tr>
bool operator<=(const C* a, const basic_string<C, Tr>& b) {
    return !(b < a);
}
template <class C, class Tr>
bool operator>=(const basic_string<C, Tr>& a, const basic_string<C, Tr>& b) {
    return !(a < b);
}
template <class C, class Tr>
bool operator>=(const basic_string<C, Tr>& a, const C* b) {
    return !(a < b);
}
template <class C, class Tr>
bool operator>=(const C* a, const basic_string<C, Tr>& b) {
    return !(a < b);
}

// ---- wrappers for strings passed out of and into functions -------------
namespace impl {
template <class C, class Tr = char_traits<C>>
struct StringAux {
    explicit StringAux(const basic_string<C, Tr>& s) : str_(string_takeover_tag{}, s) {}
    basic_string<C, Tr> str_;
};
}  // namespace impl

// A string returned by value: the receiving constructor takes over its
// representation (a view stays a view, a heap buffer is shared).
template <class C, class Tr>
class basic_string_retval {
public:
    explicit basic_string_retval(const basic_string<C, Tr>& s) : str_(s) {}
    const basic_string<C, Tr>& get() const { return str_.str_; }
    impl::StringAux<C, Tr> str_;
};

// A string handed to a constructor of the standard-interface adapter.
template <class C, class Tr>
class basic_string_funcarg {
public:
    explicit basic_string_funcarg(const basic_string<C, Tr>& s) : str_(s) {}
    const basic_string<C, Tr>& get() const { return str_.str_; }
    impl::StringAux<C, Tr> str_;
};

template <class C, class Tr>
basic_string<C, Tr>::basic_string(const basic_string_retval<C, Tr>& r)
    : basic_string(impl::string_takeover_tag{}, r.str_.str_) {}
template <class C, class Tr>
basic_string<C, Tr>::basic_string(const basic_string_funcarg<C, Tr>& r)
    : basic_string(impl::string_takeover_tag{}, r.str_.str_) {}
template <class C, class Tr>
basic_string<C, Tr>& basic_string<C, Tr>::operator=(const basic_string_retval<C, Tr>& r) {
    return assign(r.str_.str_);
}

// ---- concatenation expressions ------------------------------------------
namespace impl {

// The result of adding strings, texts and characters: a small tree of nodes
// that only point at their operands, which must outlive it (they are the
// temporaries of one full expression; never keep an expression in a
// variable). Turned into a string, it costs one allocation at most, of
// exactly its total length.
template <class C, class Tr>
struct StringAdd {
    struct Argument {
        enum Type { sbyte = 0, c_sting = 1, stl_str = 2, i_node = 3 };
        Argument(C c) : type_(sbyte) { u_.ch_ = c; }
        Argument(const C* s) : type_(c_sting) { u_.c_str_ = s; }
        Argument(const basic_string<C, Tr>& s) : type_(stl_str) { u_.p_str_ = &s; }
        Argument(const StringAdd& e) : type_(i_node) { u_.p_node_ = &e; }
        union {
            C ch_;
            const C* c_str_;
            const basic_string<C, Tr>* p_str_;
            const StringAdd* p_node_;
        } u_;
        Type type_;
    };

    StringAdd(Argument l, Argument r) : left_(l), right_(r) {}

    // Total characters; the right-hand chain is walked in a loop.
    size_t size() const {
        size_t total = 0;
        const StringAdd* e = this;
        for (;;) {
            total += size_of_(e->left_);
            if (e->right_.type_ != Argument::i_node) return total + size_of_(e->right_);
            e = e->right_.u_.p_node_;
        }
    }
    // Appends the expression's characters to s, left argument first. An
    // expression that reads s itself is first built into a string of its
    // own, so that no operand is read from a buffer that an earlier append
    // has moved or released.
    void concatenate(basic_string<C, Tr>& s) const {
        if (reads_(s)) {
            const basic_string<C, Tr> whole(*this, s.get_allocator());
            s.append_(whole, 0, whole.size());
            return;
        }
        const StringAdd* e = this;
        for (;;) {
            append_(s, e->left_);
            if (e->right_.type_ != Argument::i_node) {
                append_(s, e->right_);
                return;
            }
            e = e->right_.u_.p_node_;
        }
    }

    Argument left_;
    Argument right_;

private:
    // True when an operand is s or a text inside s's characters.
    bool reads_(const basic_string<C, Tr>& s) const {
        const StringAdd* e = this;
        for (;;) {
            if (reads_(e->left_, s)) return true;
            if (e->right_.type_ != Argument::i_node) return reads_(e->right_, s);
            e = e->right_.u_.p_node_;
        }
    }
    static bool reads_(const Argument& a, const basic_string<C, Tr>& s) {
        size_t off;
        switch (a.type_) {
            case Argument::sbyte: return false;
            case Argument::c_sting: return a.u_.c_str_ && s.points_into_(a.u_.c_str_, off);
            case Argument::stl_str: return a.u_.p_str_ == &s;
            case Argument::i_node: return a.u_.p_node_->reads_(s);
        }
        return false;
    }
    static size_t size_of_(const Argument& a) {
        switch (a.type_) {
            case Argument::sbyte: return 1;
            case Argument::c_sting: return a.u_.c_str_ ? Tr::length(a.u_.c_str_) : 0;
            case Argument::stl_str: return a.u_.p_str_->size();
            case Argument::i_node: return a.u_.p_node_->size();
        }
        return 0;
    }
    static void append_(basic_string<C, Tr>& s, const Argument& a) {
        switch (a.type_) {
            case Argument::sbyte: s.append_(1, a.u_.ch_); break;
            case Argument::c_sting:
                if (a.u_.c_str_) s.append_(a.u_.c_str_, Tr::length(a.u_.c_str_));
                break;
            case Argument::stl_str: s.append_(*a.u_.p_str_, 0, a.u_.p_str_->size()); break;
            case Argument::i_node: a.u_.p_node_->concatenate(s); break;
        }
    }
};

// Access to the StringAdd allocator: the process-wide sub-allocator
// "ubx::impl::StringAdd" from which expressions written to a stream build
// their temporary string.
class StringAddAllocator {
public:
    static allocator& get_allocator();
};

}  // namespace impl

template <class C, class Tr>
basic_string<C, Tr>::basic_string(const impl::StringAdd<C, Tr>& e, allocator& a) : base(e.size(), a) {
    e.concatenate(*this);
}

// The addition operators build expressions; convert one with
// basic_string(expression, allocator).
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const basic_string<C, Tr>& l, const basic_string<C, Tr>& r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const basic_string<C, Tr>& l, const C* r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const C* l, const basic_string<C, Tr>& r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const basic_string<C, Tr>& l, C r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(C l, const basic_string<C, Tr>& r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const impl::StringAdd<C, Tr>& l, const basic_string<C, Tr>& r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const impl::StringAdd<C, Tr>& l, const C* r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const impl::StringAdd<C, Tr>& l, C r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const impl::StringAdd<C, Tr>& l, const impl::StringAdd<C, Tr>& r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const basic_string<C, Tr>& l, const impl::StringAdd<C, Tr>& r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(const C* l, const impl::StringAdd<C, Tr>& r) {
    return impl::StringAdd<C, Tr>(l, r);
}
template <class C, class Tr>
impl::StringAdd<C, Tr> operator+(C l, const impl::StringAdd<C, Tr>& r) {
    return impl::StringAdd<C, Tr>(l, r);
}

}  // namespace ubxc
