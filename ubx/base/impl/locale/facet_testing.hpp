// Test fixtures of the locale facets: a stream base with settable fields, a
// stream buffer that collects output (and can refuse it after a limit), and
// a stream buffer that serves fixed input.
#pragma once

#include <cstddef>
#include <string>

#include "ubx/base/ios_base.hpp"
#include "ubx/base/streambuf_iterator.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/locale.hpp"
#include "ubx/streambuf.hpp"

namespace keldor::test {

// A nameless copy of the classic locale that a test changes by inserting
// facets of its own, released at the end of the test (the locale system
// itself never frees an implementation).
class ScratchLocale {
public:
    ScratchLocale() : p_(ubxc::locale::copyNameLessLocale_(ubxc::locale::classic().impl_)) {}
    ScratchLocale(const ScratchLocale&) = delete;
    ScratchLocale& operator=(const ScratchLocale&) = delete;
    ~ScratchLocale() {
        p_->~Locale();
        ubxc::impl::Locale::locale_allocator().deallocate(p_);
    }
    ScratchLocale& insert(ubxc::locale::facet* f, const ubxc::locale::id& i) {
        p_->insert(f, i);
        return *this;
    }
    ubxc::locale handle() const { return ubxc::locale(p_); }
    ubxc::impl::Locale* impl() const { return p_; }

private:
    ubxc::impl::Locale* p_;
};

// An ios_base whose flags, width, precision and locale the test sets.
class TestIos : public ubxc::ios_base {
public:
    TestIos() { flags_ = ubxc::ios_base::dec | ubxc::ios_base::skipws; }
    void set(ubxc::impl::IosFmtflags f, long width = 0, long precision = 6) {
        flags_ = f;
        width_ = width;
        precision_ = precision;
    }
};

// Collects every character written; with a limit, refuses the character
// after limit characters (overflow returns end-of-file).
template <class Char>
class CollectBuf : public ubxc::basic_streambuf<Char> {
public:
    using Traits = ubxc::char_traits<Char>;
    explicit CollectBuf(size_t limit = static_cast<size_t>(-1)) : limit_(limit) {}
    std::basic_string<Char> text;

protected:
    typename Traits::int_type overflow(typename Traits::int_type c) override {
        if (text.size() >= limit_) return Traits::eof();
        text.push_back(Traits::to_char_type(c));
        return c;
    }

private:
    size_t limit_;
};

// Serves a fixed text through its get area.
template <class Char>
class SourceBuf : public ubxc::basic_streambuf<Char> {
public:
    explicit SourceBuf(const std::basic_string<Char>& t) : text_(t) {
        this->setg(text_.data(), text_.data(), text_.data() + text_.size());
    }
    // Characters not consumed yet.
    std::basic_string<Char> rest() const { return std::basic_string<Char>(this->gptr(), this->egptr()); }

private:
    std::basic_string<Char> text_;
};

} // namespace keldor::test
