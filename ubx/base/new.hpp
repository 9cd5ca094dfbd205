// Allocation and type exceptions. Each also derives from the platform's
// standard class of the same name, so handlers of either hierarchy catch it.
#pragma once

#include <new>
#include <typeinfo>
#include <exception>

#include "ubx/base/stdexcept.hpp"

namespace ubxc {

// No memory was available. Its data comes from the out-of-memory allocator;
// unless synthetic it tells the host's out-of-memory callback before it is
// thrown. The allocator attaches size and alignment as message arguments.
class bad_alloc : public ubxc::exception, public std::bad_alloc {
public:
    bad_alloc();
    bad_alloc(const ubxc::exception& ubx_exc, const std::bad_alloc& std_exc);
    bad_alloc(const char* file, int line, const std::bad_alloc& std_exc);
    bad_alloc(const char* file, int line, const char* descr, bool synthetic);
    bad_alloc(const char* file, int line, bool synthetic);
    bad_alloc(const char* file, int line, const void* caller);
    const char* what() const noexcept override;
    UBXC_EXCEPTION_PATTERN_DECL(bad_alloc)

private:
    void build_(const char* file, int line, const char* reason, bool notify, const void* caller);
};

class bad_numa_alloc : public bad_alloc {
public:
    bad_numa_alloc();
    UBXC_EXCEPTION_PATTERN_DECL(bad_numa_alloc)
};

class bad_cast : public ubxc::exception, public std::bad_cast {
public:
    bad_cast();
    bad_cast(const ubxc::exception& ubx_exc, const std::bad_cast& std_exc);
    bad_cast(const char* file, int line, const std::bad_cast& std_exc);
    bad_cast(const char* file, int line, const void* caller);
    bad_cast(const char* file, int line);
    const char* what() const noexcept override;
    UBXC_EXCEPTION_PATTERN_DECL(bad_cast)
};

class bad_typeid : public ubxc::exception, public std::bad_typeid {
public:
    bad_typeid();
    bad_typeid(const ubxc::exception& ubx_exc, const std::bad_typeid& std_exc);
    bad_typeid(const char* file, int line, const std::bad_typeid& std_exc);
    bad_typeid(const char* file, int line, const void* caller);
    bad_typeid(const char* file, int line);
    const char* what() const noexcept override;
    UBXC_EXCEPTION_PATTERN_DECL(bad_typeid)
};

class bad_exception : public ubxc::exception, public std::bad_exception {
public:
    bad_exception();
    bad_exception(const ubxc::exception& ubx_exc, const std::bad_exception& std_exc);
    bad_exception(const char* file, int line, const std::bad_exception& std_exc);
    bad_exception(const char* file, int line, const void* caller);
    bad_exception(const char* file, int line);
    const char* what() const noexcept override;
    UBXC_EXCEPTION_PATTERN_DECL(bad_exception)
};

} // namespace ubxc

extern "C" [[noreturn]] void throw_ubx_bad_allocation(const char* file, int line);
