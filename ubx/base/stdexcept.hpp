// The library's logic and runtime error families, the pattern every
// exception class follows (constructors, do_throw, store_type, creator and
// the load-time type registrator), and the one-call throw functions.
#pragma once

#include "ubx/base/exception.hpp"

namespace ubxc::impl {

// Reads the type record's second word; a wrong marker raises a runtime_error
// with ERR_UBX_MEM_ERROR (CURRENT, EXPECT) and allocates nothing.
void read_type_marker(byte_source& in, const char* file, int line);
// Writes a type record: 0xFACE0000 plus the id, then the marker.
void write_type_record(text_sink& out, unsigned short id);
// Does nothing; a debugging hook called after some constructors.
void debugCrash(const char* fname, int line, const char* msg, int err_no);

// Builds an empty C from a, owned by the returned handle.
template <class C>
auto_ptr<exception> create_empty(allocator& a) {
    auto_ptr<C> result;
    new (result, a, sizeof(C)) C();
    return auto_ptr<exception>(std::move(result));
}

} // namespace ubxc::impl

// The members that every exception class declares; C is the class.
#define UBXC_EXCEPTION_PATTERN_DECL(C)                                                   \
public:                                                                                  \
    C(const C&) = default;                                                               \
    C& operator=(const C&) = default;                                                    \
    ~C() override;                                                                       \
    void do_throw() const override;                                                      \
    void store_type(::ubxc::impl::text_sink& out_stream) const override;                 \
    static ::ubxc::auto_ptr<::ubxc::exception> creator(::ubxc::impl::byte_source& inp_stream, \
                                                       ::ubxc::allocator& alloc);        \
    struct type_registrator {                                                            \
        type_registrator();                                                              \
    };                                                                                   \
    static type_registrator registrator_;

// The standard constructor forms of a class C with base B.
#define UBXC_EXCEPTION_CTORS_DECL(C)                                                     \
    C();                                                                                 \
    C(const char* file, int line, int number, const char* text, const void* caller);    \
    C(const char* file, int line, int number, const char* text);                        \
    C(const char* file, int line, const ::ubxc::error_code& error, const void* caller);  \
    C(const char* file, int line, const ::ubxc::error_code& error);                      \
    C(const char* file, int line, const char* text, const void* caller);                \
    C(const char* file, int line, const char* text);

// Definitions of the pattern members (source file of the class).
#define UBXC_EXCEPTION_PATTERN_IMPL(C, ID) UBXC_EXCEPTION_PATTERN_IMPL_NAMED(C, C, ID)
// The same for a nested class: C its qualified name, NAME its own name.
#define UBXC_EXCEPTION_PATTERN_IMPL_NAMED(C, NAME, ID) \
    C::~NAME() = default;                                                                   \
    void C::do_throw() const { throw C(*this); }                                         \
    void C::store_type(::ubxc::impl::text_sink& out_stream) const {                      \
        ::ubxc::impl::write_type_record(out_stream, ID);                                 \
    }                                                                                    \
    ::ubxc::auto_ptr<::ubxc::exception> C::creator(::ubxc::impl::byte_source& inp_stream, \
                                                   ::ubxc::allocator& alloc) {           \
        ::ubxc::impl::read_type_marker(inp_stream, __FILE__, __LINE__);                  \
        return ::ubxc::impl::create_empty<C>(alloc);                                     \
    }                                                                                    \
    C::type_registrator::type_registrator() {                                            \
        static bool registered = false;                                                  \
        if (!registered) {                                                               \
            ::ubxc::register_exception_type(ID, &C::creator);                            \
            registered = true;                                                           \
        }                                                                                \
    }                                                                                    \
    C::type_registrator C::registrator_;

// Definitions of the standard constructor forms; DEFCODE is the definition
// function of the class's default code. Forms without a caller record the
// return address of the constructor call.
#define UBXC_EXCEPTION_CTORS_IMPL(C, B, DEFCODE)                                          \
    C::C() : B() {}                                                                       \
    C::C(const char* file, int line, int number, const char* text, const void* caller)    \
        : B(file, line, number, text, caller) {}                                          \
    __attribute__((noinline)) C::C(const char* file, int line, int number, const char* text) \
        : B(file, line, number, text, __builtin_return_address(0)) {}                     \
    C::C(const char* file, int line, const ::ubxc::error_code& error, const void* caller) \
        : B(file, line, error, caller) {}                                                 \
    __attribute__((noinline)) C::C(const char* file, int line, const ::ubxc::error_code& error) \
        : B(file, line, error, __builtin_return_address(0)) {}                            \
    C::C(const char* file, int line, const char* text, const void* caller)                \
        : B(file, line, DEFCODE().error_no(), text, caller) {}                            \
    __attribute__((noinline)) C::C(const char* file, int line, const char* text)          \
        : B(file, line, DEFCODE().error_no(), text, __builtin_return_address(0)) {}

namespace ubxc {

class logic_error : public exception {
public:
    UBXC_EXCEPTION_CTORS_DECL(logic_error)
    UBXC_EXCEPTION_PATTERN_DECL(logic_error)
};

class domain_error : public logic_error {
public:
    UBXC_EXCEPTION_CTORS_DECL(domain_error)
    UBXC_EXCEPTION_PATTERN_DECL(domain_error)
};

class invalid_argument : public logic_error {
public:
    UBXC_EXCEPTION_CTORS_DECL(invalid_argument)
    // The default code as a whole.
    invalid_argument(const char* file, int line, const void* caller);
    invalid_argument(const char* file, int line);
    UBXC_EXCEPTION_PATTERN_DECL(invalid_argument)
};

class length_error : public logic_error {
public:
    UBXC_EXCEPTION_CTORS_DECL(length_error)
    UBXC_EXCEPTION_PATTERN_DECL(length_error)
};

class out_of_range : public logic_error {
public:
    UBXC_EXCEPTION_CTORS_DECL(out_of_range)
    // "Index IDX out of range [BEG, END)".
    out_of_range(const char* file, int line, long idx, long idx_lo, long idx_hi, const void* caller);
    out_of_range(const char* file, int line, long idx, long idx_lo, long idx_hi);
    out_of_range(const char* file, int line, const true_type&);
    out_of_range(const char* file, int line, const char* text, const true_type&);
    void init_(long idx, long idx_lo, long idx_hi);
    UBXC_EXCEPTION_PATTERN_DECL(out_of_range)
};

class runtime_error : public exception {
public:
    UBXC_EXCEPTION_CTORS_DECL(runtime_error)
    UBXC_EXCEPTION_PATTERN_DECL(runtime_error)
};

class range_error : public runtime_error {
public:
    UBXC_EXCEPTION_CTORS_DECL(range_error)
    range_error(const char* file, int line, const void* caller);
    range_error(const char* file, int line);
    UBXC_EXCEPTION_PATTERN_DECL(range_error)
};

class overflow_error : public runtime_error {
public:
    UBXC_EXCEPTION_CTORS_DECL(overflow_error)
    overflow_error(const char* file, int line, const void* caller);
    overflow_error(const char* file, int line);
    UBXC_EXCEPTION_PATTERN_DECL(overflow_error)
};

class underflow_error : public runtime_error {
public:
    UBXC_EXCEPTION_CTORS_DECL(underflow_error)
    UBXC_EXCEPTION_PATTERN_DECL(underflow_error)
};

class null_pointer : public runtime_error {
public:
    UBXC_EXCEPTION_CTORS_DECL(null_pointer)
    null_pointer(const char* file, int line, const void* caller);
    null_pointer(const char* file, int line);
    UBXC_EXCEPTION_PATTERN_DECL(null_pointer)
};

// One-call throw functions; none returns.
[[noreturn]] void throwOutOfRange(const char* fName, int lnNmb, long idx, long idx_lo, long idx_hi);
[[noreturn]] void throwNullPointer(const char* fName, int lnNmb);
[[noreturn]] void throwOverflow(const char* fName, int lnNmb);
[[noreturn]] void throwBadData(const char* fName, int lnNmb, int rc);
[[noreturn]] void throwInvalidSorting(const char* fName, int lnNmb);

namespace impl {
[[noreturn]] void throwOutOfRange(const char* fName, int lnNmb, long idx, long idx_lo, long idx_hi);
[[noreturn]] void throwOutOfRange(const char* fName, int lnNmb, const char* msg);
} // namespace impl

} // namespace ubxc
