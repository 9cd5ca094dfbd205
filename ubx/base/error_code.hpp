// Error codes, error categories and the process-wide error registry. Every
// error the library raises is a registered code: number, message template
// with $NAME$ placeholders, category and symbolic name. A code is defined by
// one parameterless function that registers it on its first call.
#pragma once

#include <atomic>
#include <cstdint>

#include "ubx/base/text_sink.hpp"
#include "ubx/base/utility.hpp"

namespace ubxc {

class error_category;
class error_condition;

class error_code {
public:
    // Number 0, the "no error" template, generic category.
    error_code();
    error_code(int value, const error_category& cat);
    error_code(int value, const char* text, const error_category& cat) : err_no_(value), err_text_(text), cat_(&cat) {}

    void clear();
    void assign(int value, const error_category& cat);
    bool is_valid() const { return err_no_ != 0; }
    explicit operator bool() const { return is_valid(); }
    int value() const { return err_no_; }
    int error_no() const { return err_no_; }
    const char* text() const { return err_text_; }
    const error_category& category() const { return *cat_; }
    error_condition default_error_condition() const;

    // Template of the most recently registered code with this number, or
    // "Unknown"; only codes whose definition function has run are found.
    static const char* error_no_to_text(int number);

protected:
    int32_t err_no_;
    const char* err_text_;
    const error_category* cat_;
};

class error_condition {
public:
    error_condition();
    error_condition(int value, const error_category& cat) : err_no_(value), cat_(&cat) {}
    void clear();
    bool is_valid() const { return err_no_ != 0; }
    explicit operator bool() const { return is_valid(); }
    int value() const { return err_no_; }
    const error_category& category() const { return *cat_; }

private:
    int32_t err_no_;
    const error_category* cat_;
};

// Categories compare by identity; only name() differs between them.
class error_category : public non_copyable {
public:
    virtual ~error_category() = default;
    virtual const char* name() const = 0;
    virtual error_condition default_error_condition(int v) const;
    virtual bool equivalent(int v, const error_condition& c) const;
    virtual bool equivalent(const error_code& e, int v) const;

protected:
    error_category() = default;
};

const error_category& generic_category();
const error_category& iostream_category();
const error_category& system_category();

// Writes the text, ":" and the number ("system:5"); a null text writes
// nothing for that piece and turns the sink bad.
void print_error_code(impl::text_sink& out, const error_code& code, bool unsigned_number = false);

namespace impl {

// A registered code. Entries live in static storage for the life of the
// process and form one list, newest first.
class ErrorCodeImpl : public error_code {
public:
    // Fills the entry (generic category) and registers it.
    ErrorCodeImpl(int number, const char* text, const char* name);
    // An empty entry, not registered: for definition functions that fill
    // the entry with define() and register it themselves, storing the
    // returned previous head with set_next() (a repeat of what
    // register_error already stored).
    ErrorCodeImpl() : error_code(0, nullptr, generic_category()), name_(nullptr), next_(nullptr) {}
    void define(int number, const char* text, const error_category& cat, const char* name) {
        err_no_ = number;
        err_text_ = text;
        cat_ = &cat;
        name_ = name;
    }
    void set_next(const ErrorCodeImpl* next) { next_ = next; }
    const char* name() const { return name_; }
    const ErrorCodeImpl* next() const { return next_; }

    // Makes e the list head and returns the previous head (already stored in
    // e's next_). Safe against concurrent registrations.
    static const ErrorCodeImpl* register_error(ErrorCodeImpl& e);
    static const ErrorCodeImpl* first() { return first_.load(std::memory_order_acquire); }

private:
    const char* name_;
    const ErrorCodeImpl* next_;
    static std::atomic<const ErrorCodeImpl*> first_;
};

} // namespace impl

// Walks the registered codes, newest first.
class error_registry {
public:
    class iterator {
    public:
        explicit iterator(const impl::ErrorCodeImpl* p = nullptr) : current_(p) {}
        const impl::ErrorCodeImpl& operator*() const { return *current_; }
        const impl::ErrorCodeImpl* operator->() const { return current_; }
        iterator& operator++() {
            current_ = current_->next();
            return *this;
        }
        bool operator==(const iterator& o) const { return current_ == o.current_; }
        bool operator!=(const iterator& o) const { return current_ != o.current_; }

    private:
        const impl::ErrorCodeImpl* current_;
    };
    iterator begin() const { return iterator(impl::ErrorCodeImpl::first()); }
    iterator end() const { return iterator(); }
    static const error_registry& instance();
};

} // namespace ubxc

// Declares / defines the definition function PREFIX__ERR_NAME of a code; the
// entry is built and registered on the first call (guarded static).
#define UBXC_DECLARE_ERROR(prefix, name) const ::ubxc::impl::ErrorCodeImpl& prefix##__ERR_##name()
#define UBXC_DEFINE_ERROR(prefix, name, number, text)                              \
    const ::ubxc::impl::ErrorCodeImpl& prefix##__ERR_##name() {                    \
        static ::ubxc::impl::ErrorCodeImpl entry(number, text, "ERR_" #name);     \
        return entry;                                                              \
    }

// The foundation library's own codes.
UBXC_DECLARE_ERROR(ubx, UBX_NO_ERROR);
UBXC_DECLARE_ERROR(ubx, UBX_ASSERT_ERROR);
UBXC_DECLARE_ERROR(ubx, UBX_UNHANDLED_EXC);
UBXC_DECLARE_ERROR(ubx, UBX_NOMEMORY);
UBXC_DECLARE_ERROR(ubx, UBX_OUTOFRANGE);
UBXC_DECLARE_ERROR(ubx, UBX_NOT_REGISTERED);
UBXC_DECLARE_ERROR(ubx, UBX_INVALID_EXC_SCP);
UBXC_DECLARE_ERROR(ubx, UBX_ITER_INVALID);
UBXC_DECLARE_ERROR(ubx, UBX_CONVERSION_ERR);
UBXC_DECLARE_ERROR(ubx, UBX_INVALID_SORTING);
UBXC_DECLARE_ERROR(ubx, UBX_BAD_CAST);
UBXC_DECLARE_ERROR(ubx, UBX_BAD_ARGUMENT);
UBXC_DECLARE_ERROR(ubx, UBX_RVALUE_CAST);
UBXC_DECLARE_ERROR(ubx, UBX_RANGE);
UBXC_DECLARE_ERROR(ubx, UBX_RUNTIME);
UBXC_DECLARE_ERROR(ubx, UBX_LOGIC);
UBXC_DECLARE_ERROR(ubx, UBX_DOMAIN);
UBXC_DECLARE_ERROR(ubx, UBX_LENGTH);
UBXC_DECLARE_ERROR(ubx, UBX_UNDERFLOW);
UBXC_DECLARE_ERROR(ubx, UBX_BAD_TYPEID);
UBXC_DECLARE_ERROR(ubx, UBX_INVALID_TYPE);
UBXC_DECLARE_ERROR(ubx, UBX_ITER_MISMATCH);
UBXC_DECLARE_ERROR(ubx, UBX_NULL_POINTER);
UBXC_DECLARE_ERROR(ubx, UBX_BAD_EXCEPTION);
UBXC_DECLARE_ERROR(ubx, UBX_BAD_WEAK_PTR);
UBXC_DECLARE_ERROR(ubx, UBX_INT_OVERFLOW);
UBXC_DECLARE_ERROR(ubx, UBX_TIME_OVERFLOW);
UBXC_DECLARE_ERROR(ubx, UBX_TIME_CONVERSION);
UBXC_DECLARE_ERROR(ubx, UBX_MEM_ERROR);
UBXC_DECLARE_ERROR(ubx, UBX_INVALID_SYMBOL);
UBXC_DECLARE_ERROR(ubx, UBX_BAD_DATA);
UBXC_DECLARE_ERROR(ubx, UBX_INIT_ERROR);
UBXC_DECLARE_ERROR(ubx, UBX_BUF_OVERFLOW);
UBXC_DECLARE_ERROR(ubx, UBX_BUF_UNALIGNED);
UBXC_DECLARE_ERROR(ubx, UBX_REGEXP);
UBXC_DECLARE_ERROR(ubx, UBX_STREAM_FAILURE);
UBXC_DECLARE_ERROR(ubx, UBX_LOCALE_ERROR);
UBXC_DECLARE_ERROR(ubx, UBX_UNINITLALIZED);
UBXC_DECLARE_ERROR(ubx, UBX_UNREACHABLE);
UBXC_DECLARE_ERROR(ubx, UBX_NOT_IMPLEMENTED);
UBXC_DECLARE_ERROR(ubx, UBX_PURE_VIRTUAL);
UBXC_DECLARE_ERROR(ubx, UBX_ABORT_FLAG_SET);
