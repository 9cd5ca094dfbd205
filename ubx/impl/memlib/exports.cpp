// The memory and string routines under their C names, exported from the
// shared library so that they stand in for the system's routines wherever the
// dynamic linker binds these names to it. Each forwards to its _impl twin.
// Only the shared library is made with this unit: a C-named definition in a
// static library would replace the C library's routine in every program
// linked with it.
#include <cstring>
#include <cwchar>

#include "ubx/impl/memlib/memcpy.hpp"
#include "ubx/impl/memlib/memset.hpp"
#include "ubx/impl/memlib/strlen.hpp"

#define UBX_MEMLIB_EXPORT __attribute__((visibility("default")))

extern "C" {

UBX_MEMLIB_EXPORT void* memcpy(void* dest, const void* src, std::size_t n) noexcept {
    return ubxc::impl::memcpy_impl(dest, src, n);
}

UBX_MEMLIB_EXPORT void* memmove(void* dest, const void* src, std::size_t n) noexcept {
    return ubxc::impl::memmove_impl(dest, src, n);
}

UBX_MEMLIB_EXPORT void* memset(void* dest, int c, std::size_t n) noexcept {
    return ubxc::impl::memset_impl(dest, c, n);
}

UBX_MEMLIB_EXPORT std::size_t strlen(const char* s) noexcept { return ubxc::impl::strlen_impl(s); }

UBX_MEMLIB_EXPORT std::size_t strnlen(const char* s, std::size_t max_len) noexcept {
    return ubxc::impl::strnlen_impl(s, max_len);
}

UBX_MEMLIB_EXPORT char* strcpy(char* dest, const char* src) noexcept {
    return ubxc::impl::strcpy_impl(dest, src);
}

UBX_MEMLIB_EXPORT char* strcat(char* dest, const char* src) noexcept {
    return ubxc::impl::strcat_impl(dest, src);
}

UBX_MEMLIB_EXPORT std::size_t wcslen(const wchar_t* s) noexcept { return ubxc::impl::wcslen_impl(s); }

UBX_MEMLIB_EXPORT std::size_t wcsnlen(const wchar_t* s, std::size_t max_len) noexcept {
    return ubxc::impl::wcsnlen_impl(s, max_len);
}

UBX_MEMLIB_EXPORT wchar_t* wcscpy(wchar_t* dest, const wchar_t* src) noexcept {
    return ubxc::impl::wcscpy_impl(dest, src);
}

UBX_MEMLIB_EXPORT wchar_t* wcscat(wchar_t* dest, const wchar_t* src) noexcept {
    return ubxc::impl::wcscat_impl(dest, src);
}

}  // extern "C"
