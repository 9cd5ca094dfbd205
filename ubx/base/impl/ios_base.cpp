// The stream base: construction, word slots from the stream word allocator,
// slot indexes and the raisers of the stream failures.
#include "ubx/base/ios_base.hpp"

#include <atomic>
#include <cstring>

#include "ubx/impl/memory.hpp"

namespace ubxc {

namespace {

const char* const kSourceFile = "ubx/base/impl/ios_base";

// The one allocator of all slot arrays, a sub-allocator of the global one,
// created once and kept for the life of the process.
allocator& getIOSAllocator() {
    static allocator_handle handle =
        allocator::global_allocator().createSubAllocator("ubx::ios base", vola_component_inherit);
    return *handle;
}

std::atomic<int> g_xalloc_counter{0};

} // namespace

ios_base::ios_base()
    : precision_(0), width_(0), flags_(impl::_S_skipws | impl::_S_dec), exception_(impl::_S_goodbit),
      buf_state_(impl::_S_goodbit), word_size_(local_word_size), word_(local_word_), ios_locale_() {}

ios_base::~ios_base() { deallocate_words_(); }

void ios_base::init_() {
    precision_ = 6;
    width_ = 0;
    flags_ = impl::_S_skipws | impl::_S_dec;
    ios_locale_ = locale();
}

int ios_base::xalloc() {
    int old = g_xalloc_counter.load(std::memory_order_relaxed);
    while (!g_xalloc_counter.compare_exchange_weak(old, old + 1, std::memory_order_relaxed)) {
    }
    return old + 1 + 4;
}

bool ios_base::sync_with_stdio(bool) { return Init::s_synced_with_stdio_; }

ios_base::PIWords* ios_base::allocate_words_(int n) {
    return static_cast<PIWords*>(getIOSAllocator().allocateNoThrow(static_cast<size_t>(n) * sizeof(PIWords)));
}

void ios_base::deallocate_words_(PIWords* p) { getIOSAllocator().deallocate(p); }

void ios_base::deallocate_words_() {
    if (word_ == nullptr || word_ == local_word_) return;
    deallocate_words_(word_);
    word_ = nullptr;
}

ios_base::PIWords& ios_base::grow_words_(int ix, bool i_wrd) {
    int line = 0;
    const char* message = nullptr;
    // A negative index has no slot; it is refused like the largest one
    // rather than handed a slot outside the local array.
    if (ix < 0 || ix == 2147483647) {
        line = 157;
        message = "ubx::ios_base::grow_words_ is not valid";
    } else {
        PIWords* words = allocate_words_(ix + 1);
        if (words != nullptr) {
            std::memcpy(static_cast<void*>(words), word_, static_cast<size_t>(word_size_) * sizeof(PIWords));
            for (int i = word_size_; i <= ix; ++i) words[i] = PIWords();
            deallocate_words_();
            word_ = words;
            word_size_ = ix + 1;
            return word_[ix];
        }
        line = 142;
        message = "ubx::ios_base::grow_words_ allocation failed";
    }
    buf_state_ = buf_state_ | impl::_S_badbit;
    if ((buf_state_ & exception_) != 0) throwIOSFailure(kSourceFile, line, message);
    if (i_wrd)
        word_zero_.iword_ = 0;
    else
        word_zero_.pword_ = nullptr;
    return word_zero_;
}

void ios_base::throwIOSFailure(const char* file, int line, const char* message) {
    tThrow(failure(file, line, message));
}

void ios_base::throwNullFacetPointer(const char* file, int line) { tThrow(null_pointer(file, line)); }

} // namespace ubxc
