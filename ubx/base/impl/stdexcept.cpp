// The logic and runtime error families and the one-call throw functions.
#include "ubx/base/stdexcept.hpp"

namespace ubxc {

// The macro names the class, its direct base and its error code. The constructors written out
// below must name the same base and code as the line of their class here. The pattern numbers run
// from 5 to 14 without a repeat.
UBXC_EXCEPTION_CTORS_IMPL(logic_error, exception, ubx__ERR_UBX_LOGIC)
UBXC_EXCEPTION_PATTERN_IMPL(logic_error, 5)
UBXC_EXCEPTION_CTORS_IMPL(domain_error, logic_error, ubx__ERR_UBX_DOMAIN)
UBXC_EXCEPTION_PATTERN_IMPL(domain_error, 6)
UBXC_EXCEPTION_CTORS_IMPL(invalid_argument, logic_error, ubx__ERR_UBX_BAD_ARGUMENT)
UBXC_EXCEPTION_PATTERN_IMPL(invalid_argument, 7)
UBXC_EXCEPTION_CTORS_IMPL(length_error, logic_error, ubx__ERR_UBX_LENGTH)
UBXC_EXCEPTION_PATTERN_IMPL(length_error, 8)
UBXC_EXCEPTION_CTORS_IMPL(out_of_range, logic_error, ubx__ERR_UBX_OUTOFRANGE)
UBXC_EXCEPTION_PATTERN_IMPL(out_of_range, 9)
UBXC_EXCEPTION_CTORS_IMPL(runtime_error, exception, ubx__ERR_UBX_RUNTIME)
UBXC_EXCEPTION_PATTERN_IMPL(runtime_error, 10)
UBXC_EXCEPTION_CTORS_IMPL(overflow_error, runtime_error, ubx__ERR_UBX_INT_OVERFLOW)
UBXC_EXCEPTION_PATTERN_IMPL(overflow_error, 11)
UBXC_EXCEPTION_CTORS_IMPL(range_error, runtime_error, ubx__ERR_UBX_RANGE)
UBXC_EXCEPTION_PATTERN_IMPL(range_error, 12)
UBXC_EXCEPTION_CTORS_IMPL(underflow_error, runtime_error, ubx__ERR_UBX_UNDERFLOW)
UBXC_EXCEPTION_PATTERN_IMPL(underflow_error, 13)
UBXC_EXCEPTION_CTORS_IMPL(null_pointer, runtime_error, ubx__ERR_UBX_NULL_POINTER)
UBXC_EXCEPTION_PATTERN_IMPL(null_pointer, 14)

invalid_argument::invalid_argument(const char* file, int line, const void* caller)
    : logic_error(file, line, ubx__ERR_UBX_BAD_ARGUMENT(), caller) {}
// __builtin_return_address(0) gives the address to which the current function returns. Inlined,
// the constructor would yield the return address of the function around it, so noinline is what
// makes the recorded address point at the code that builds the exception.
__attribute__((noinline)) invalid_argument::invalid_argument(const char* file, int line)
    : logic_error(file, line, ubx__ERR_UBX_BAD_ARGUMENT(), __builtin_return_address(0)) {}

range_error::range_error(const char* file, int line, const void* caller)
    : runtime_error(file, line, ubx__ERR_UBX_RANGE(), caller) {}
__attribute__((noinline)) range_error::range_error(const char* file, int line)
    : runtime_error(file, line, ubx__ERR_UBX_RANGE(), __builtin_return_address(0)) {}

// For helpers that build the exception on behalf of someone else: throwOverflow() passes its own
// return address, so the recorded place is the helper's caller and not the helper.
overflow_error::overflow_error(const char* file, int line, const void* caller)
    : runtime_error(file, line, ubx__ERR_UBX_INT_OVERFLOW(), caller) {}
__attribute__((noinline)) overflow_error::overflow_error(const char* file, int line)
    : runtime_error(file, line, ubx__ERR_UBX_INT_OVERFLOW(), __builtin_return_address(0)) {}

null_pointer::null_pointer(const char* file, int line, const void* caller)
    : runtime_error(file, line, ubx__ERR_UBX_NULL_POINTER(), caller) {}
__attribute__((noinline)) null_pointer::null_pointer(const char* file, int line)
    : runtime_error(file, line, ubx__ERR_UBX_NULL_POINTER(), __builtin_return_address(0)) {}

// The index and its two bounds become message arguments through init_(), after the base has been
// built with the error code.
out_of_range::out_of_range(const char* file, int line, long idx, long idx_lo, long idx_hi, const void* caller)
    : logic_error(file, line, ubx__ERR_UBX_OUTOFRANGE(), caller) {
    init_(idx, idx_lo, idx_hi);
}
__attribute__((noinline)) out_of_range::out_of_range(const char* file, int line, long idx, long idx_lo, long idx_hi)
    : logic_error(file, line, ubx__ERR_UBX_OUTOFRANGE(), __builtin_return_address(0)) {
    init_(idx, idx_lo, idx_hi);
}
// The tag selects an overload that attaches no index or bounds; whoever uses it calls init_()
// afterwards if the message needs them. The recorded address lies in the function that builds the
// exception.
__attribute__((noinline)) out_of_range::out_of_range(const char* file, int line, const true_type&)
    : logic_error(file, line, ubx__ERR_UBX_OUTOFRANGE(), __builtin_return_address(0)) {}
// Passes the bare error number together with the given text, which takes the place of the code
// object handed over by the other constructors.
__attribute__((noinline)) out_of_range::out_of_range(const char* file, int line, const char* text, const true_type&)
    : logic_error(file, line, ubx__ERR_UBX_OUTOFRANGE().error_no(), text, __builtin_return_address(0)) {}

// Attaches the values under the names IDX, BEG and END without checking or comparing them:
// init_(7, 0, 5) gives IDX 7, BEG 0 and END 5. The names must match those a message text refers
// to.
void out_of_range::init_(long idx, long idx_lo, long idx_hi) {
    *this << message_argument<long>("IDX", idx) << message_argument<long>("BEG", idx_lo)
          << message_argument<long>("END", idx_hi);
}

// Must not be inlined: the return address is taken here and passed on, so that the exception names
// the place that called this function.
__attribute__((noinline)) void throwOutOfRange(const char* fName, int lnNmb, long idx, long idx_lo, long idx_hi) {
    out_of_range e(fName, lnNmb, idx, idx_lo, idx_hi, __builtin_return_address(0));
    // Registration comes before the throw, because do_throw() is expected not to come back.
    e.register_on_thread();
    e.do_throw();
    // Reached only if do_throw() returns, so that control does not simply run on into the caller,
    // which relies on this function not returning.
    impl::throw_check_base::throw_returned();
}

__attribute__((noinline)) void throwNullPointer(const char* fName, int lnNmb) {
    null_pointer e(fName, lnNmb, __builtin_return_address(0));
    e.register_on_thread();
    e.do_throw();
    impl::throw_check_base::throw_returned();
}

__attribute__((noinline)) void throwOverflow(const char* fName, int lnNmb) {
    overflow_error e(fName, lnNmb, __builtin_return_address(0));
    e.register_on_thread();
    e.do_throw();
    impl::throw_check_base::throw_returned();
}

// There is no class for bad data: it is a runtime_error with its own error code, and the offending
// value rc travels as the message argument BAD_DATA.
__attribute__((noinline)) void throwBadData(const char* fName, int lnNmb, int rc) {
    runtime_error e(fName, lnNmb, ubx__ERR_UBX_BAD_DATA(), __builtin_return_address(0));
    e << message_argument<int>("BAD_DATA", rc);
    e.register_on_thread();
    e.do_throw();
    impl::throw_check_base::throw_returned();
}

// Also a plain runtime_error told apart by its code, here without any message argument.
__attribute__((noinline)) void throwInvalidSorting(const char* fName, int lnNmb) {
    runtime_error e(fName, lnNmb, ubx__ERR_UBX_INVALID_SORTING(), __builtin_return_address(0));
    e.register_on_thread();
    e.do_throw();
    impl::throw_check_base::throw_returned();
}

namespace impl {

// Builds the exception with the tag constructor and adds the index and bounds in a second step.
// Unlike the function of the same name outside impl, it passes no return address.
__attribute__((noinline)) void throwOutOfRange(const char* fName, int lnNmb, long idx, long idx_lo, long idx_hi) {
    out_of_range e(fName, lnNmb, true_type());
    e.init_(idx, idx_lo, idx_hi);
    e.register_on_thread();
    e.do_throw();
    throw_check_base::throw_returned();
}

// The caller's text is the message, and init_() is not called, so the exception carries no IDX,
// BEG or END.
__attribute__((noinline)) void throwOutOfRange(const char* fName, int lnNmb, const char* msg) {
    out_of_range e(fName, lnNmb, msg, true_type());
    e.register_on_thread();
    e.do_throw();
    throw_check_base::throw_returned();
}

} // namespace impl

} // namespace ubxc
