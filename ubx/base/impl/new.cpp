// Allocation and type exceptions.
#include "ubx/base/new.hpp"

#include "ubx/base/impl/import.hpp"

namespace ubxc {

// Builds the allocation and type-error exceptions, each of which derives from both the library's
// exception and its standard counterpart, so a handler for either base catches it. The bad_alloc
// constructors that take a source position all go through build_, which fills in the data and may
// notify the out-of-memory hook. The type exceptions come from one macro and pass their code
// straight to the base constructor, with no such hook. The function at the end constructs,
// registers and then throws a bad_alloc.
#define UBXC_NOINLINE __attribute__((noinline))
// Yields the return address of the function it is expanded in, so the constructors using it must
// stay out of line: inlined, they would record their caller's caller.
#define UBXC_CALLER __builtin_return_address(0)

bad_alloc::bad_alloc() : ubxc::exception(), std::bad_alloc() {}

// Bypasses build_, so rebuilding from an existing exception does not notify the hook here; the
// standard argument is ignored.
bad_alloc::bad_alloc(const ubxc::exception& ubx_exc, const std::bad_alloc&) : ubxc::exception(ubx_exc), std::bad_alloc() {}

UBXC_NOINLINE bad_alloc::bad_alloc(const char* file, int line, const std::bad_alloc& std_exc) : ubxc::exception() {
    build_(file, line, std_exc.what(), true, UBXC_CALLER);
}

// The flag is inverted on the way to build_: synthetic true becomes notify false, and the hook is
// skipped.
UBXC_NOINLINE bad_alloc::bad_alloc(const char* file, int line, const char* descr, bool synthetic) : ubxc::exception() {
    build_(file, line, descr, !synthetic, UBXC_CALLER);
}

UBXC_NOINLINE bad_alloc::bad_alloc(const char* file, int line, bool synthetic) : ubxc::exception() {
    build_(file, line, "", !synthetic, UBXC_CALLER);
}

// The caller's address arrives as an argument, so this constructor may be inlined.
bad_alloc::bad_alloc(const char* file, int line, const void* caller) : ubxc::exception() {
    build_(file, line, "", true, caller);
}

void bad_alloc::build_(const char* file, int line, const char* reason, bool notify, const void* caller) {
    // The data comes from the out-of-memory allocator: ordinary allocation
    // has usually just failed.
    const error_code& code = ubx__ERR_UBX_NOMEMORY();
    init_(ubxc_extern::import::get_out_of_memory_allocator(), file, line, code.error_no(), code.text(), caller);
    *this << msgarg_text("REASON", reason);
    // Comes last so that the hook receives an object already holding its code and REASON; it runs
    // during construction, before any throw.
    if (notify) ubxc_extern::import::out_of_memory_exception(*this);
}

// Both bases supply a what(); this override settles on the library's text.
const char* bad_alloc::what() const noexcept { return ubxc::exception::what(); }

UBXC_EXCEPTION_PATTERN_IMPL(bad_alloc, 1)

bad_numa_alloc::bad_numa_alloc() : bad_alloc() {}
UBXC_EXCEPTION_PATTERN_IMPL(bad_numa_alloc, 30)

#define UBXC_TYPE_EXCEPTION_IMPL(C, STD, CODE, ID)                                                          \
    C::C() : ubxc::exception(), STD() {}                                                                          \
    C::C(const ubxc::exception& ubx_exc, const STD&) : ubxc::exception(ubx_exc), STD() {}                               \
    UBXC_NOINLINE C::C(const char* file, int line, const STD& std_exc) : ubxc::exception(file, line, CODE(), UBXC_CALLER) { \
        *this << msgarg_text("REASON", std_exc.what());                                                     \
    }                                                                                                       \
    C::C(const char* file, int line, const void* caller) : ubxc::exception(file, line, CODE(), caller) {          \
        *this << msgarg_text("REASON", "");                                                                 \
    }                                                                                                       \
    UBXC_NOINLINE C::C(const char* file, int line) : ubxc::exception(file, line, CODE(), UBXC_CALLER) {           \
        *this << msgarg_text("REASON", "");                                                                 \
    }                                                                                                       \
    const char* C::what() const noexcept { return ubxc::exception::what(); }                                      \
    UBXC_EXCEPTION_PATTERN_IMPL(C, ID)

UBXC_TYPE_EXCEPTION_IMPL(bad_cast, std::bad_cast, ubx__ERR_UBX_BAD_CAST, 2)
UBXC_TYPE_EXCEPTION_IMPL(bad_typeid, std::bad_typeid, ubx__ERR_UBX_BAD_TYPEID, 3)
UBXC_TYPE_EXCEPTION_IMPL(bad_exception, std::bad_exception, ubx__ERR_UBX_BAD_EXCEPTION, 4)

} // namespace ubxc

void throw_ubx_bad_allocation(const char* file, int line) {
    // The literal false selects the bool overload, so the hook is notified before anything is
    // thrown.
    ubxc::bad_alloc e(file, line, false);
    e.register_on_thread();
    e.do_throw();
    // Reached only if do_throw comes back.
    ubxc::impl::throw_check_base::throw_returned();
}
