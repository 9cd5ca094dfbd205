// Out-of-line string length, copy and append routines, and the load-time
// warm-up that binds the copy and move loops before other load-time code.
#include "ubx/impl/memlib/strlen.hpp"

#include "ubx/impl/memlib/memcpy.hpp"
#include "ubx/impl/memlib/memset.hpp"

namespace ubxc::impl {

std::size_t strlen_impl(const char* s) noexcept { return ubxc::strlen(s); }

std::size_t strnlen_impl(const char* s, std::size_t max_len) noexcept {
    return ubxc::strnlen(s, max_len);
}

std::size_t wcslen_impl(const wchar_t* s) noexcept { return ubxc::wcslen(s); }

std::size_t wcsnlen_impl(const wchar_t* s, std::size_t max_len) noexcept {
    return ubxc::wcsnlen(s, max_len);
}

char* strcpy_impl(char* dest, const char* src) noexcept {
    memcpy_impl(dest, src, ubxc::strlen(src) + 1);
    return dest;
}

wchar_t* wcscpy_impl(wchar_t* dest, const wchar_t* src) noexcept {
    memcpy_impl(dest, src, 4 * ubxc::wcslen(src) + 4);
    return dest;
}

char* strcat_impl(char* dest, const char* src) noexcept {
    const std::size_t ls = ubxc::strlen(src);
    const std::size_t ld = ubxc::strlen(dest);
    memcpy_impl(dest + ld, src, ls + 1);
    return dest;
}

wchar_t* wcscat_impl(wchar_t* dest, const wchar_t* src) noexcept {
    const std::size_t ls = ubxc::wcslen(src);
    const std::size_t ld = ubxc::wcslen(dest);
    memcpy_impl(dest + ld, src, 4 * ls + 4);
    return dest;
}

void warmUpMemoryRoutines() noexcept {
    // 256 bytes take both copy routines into their dispatch tables.
    unsigned char buffer[256];
    memset_impl(buffer, 0, sizeof buffer);
    memcpy_impl(buffer, buffer, sizeof buffer);
    memmove_impl(buffer, buffer, sizeof buffer);
}

namespace {

struct MemInitializer {
    MemInitializer() { warmUpMemoryRoutines(); }
};

// The earliest priority open to programs: this runs before the library's
// other load-time constructors.
__attribute__((init_priority(101))) MemInitializer memInitializer;

}  // namespace

}  // namespace ubxc::impl
