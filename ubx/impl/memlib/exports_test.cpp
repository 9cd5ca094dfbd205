// The memory and string routines that libkeldor.so exports under their C
// names: they are the library's own, and they give the C library's results.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Looks each routine up in the loaded library by its C name and compares its results with those of
// the routines this program itself is bound to.
class ExportedRoutines : public ::testing::Test {
protected:
    // Loads the library once; it stays loaded, as its constructors have run.
    // A library that cannot be loaded fails every test.
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL
        // keeps the library's C names out of the global scope.
        if (s_library == nullptr) s_library = dlopen(KELDOR_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_library, nullptr) << dlerror();
    }

    // The library's definition of `name`, checked to come from the library.
    template <class Fn>
    static Fn routine(const char* name) {
        void* symbol = dlsym(s_library, name);
        EXPECT_NE(symbol, nullptr) << name;
        // dlsym on a handle also searches the library's dependencies, so a missing export could
        // still yield the C library's routine. dladdr names the file that really holds the
        // address.
        Dl_info info{};
        EXPECT_NE(dladdr(symbol, &info), 0) << name;
        EXPECT_NE(info.dli_fname, nullptr);
        if (info.dli_fname != nullptr) {
            // The file name must start right after the last slash: in "/a/libkeldor.so" both sides
            // are 3. Without a slash, rfind gives npos, and adding 1 wraps to 0. A suffix after
            // ".so" is accepted.
            EXPECT_EQ(std::string(info.dli_fname).find("libkeldor.so"), std::string(info.dli_fname).rfind('/') + 1)
                << name << " comes from " << info.dli_fname;
        }
        return reinterpret_cast<Fn>(symbol);
    }

    static void* s_library;
};

void* ExportedRoutines::s_library = nullptr;

TEST_F(ExportedRoutines, BlockRoutinesAreTheLibrarysOwnAndCorrect) {
    auto cpy = routine<void* (*)(void*, const void*, std::size_t)>("memcpy");
    auto move = routine<void* (*)(void*, const void*, std::size_t)>("memmove");
    auto set = routine<void* (*)(void*, int, std::size_t)>("memset");
    // If both were the same function, the comparisons below would only check it against itself.
    ASSERT_NE(reinterpret_cast<void*>(cpy), reinterpret_cast<void*>(&std::memcpy));
    unsigned char src[400], got[420], want[420];
    for (std::size_t i = 0; i < sizeof src; ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
    for (std::size_t n = 0; n <= 300; n += 7) {
        // Destination and source offsets move in opposite directions, so their relative alignment
        // changes by two bytes per step. Comparing whole buffers also catches writes outside the
        // range.
        for (std::size_t a = 0; a < 16; ++a) {
            std::memset(got, 0, sizeof got);
            std::memset(want, 0, sizeof want);
            ASSERT_EQ(cpy(got + a, src + 15 - a, n), got + a);
            std::memcpy(want + a, src + 15 - a, n);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0);
            // The source lies in the same buffer, five bytes lower, so the ranges overlap for
            // every nonzero n used here.
            ASSERT_EQ(move(got + a + 5, got + a, n), got + a + 5);
            std::memmove(want + a + 5, want + a, n);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0);
            // Only the low byte of the value counts, so 0x1A5 must fill with 0xA5.
            ASSERT_EQ(set(got + a, 0x1A5, n), got + a);
            std::memset(want + a, 0xA5, n);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0);
        }
    }
}

TEST_F(ExportedRoutines, StringRoutinesAreTheLibrarysOwnAndCorrect) {
    auto len = routine<std::size_t (*)(const char*)>("strlen");
    auto nlen = routine<std::size_t (*)(const char*, std::size_t)>("strnlen");
    auto cpy = routine<char* (*)(char*, const char*)>("strcpy");
    auto cat = routine<char* (*)(char*, const char*)>("strcat");
    auto wlen = routine<std::size_t (*)(const wchar_t*)>("wcslen");
    auto wnlen = routine<std::size_t (*)(const wchar_t*, std::size_t)>("wcsnlen");
    auto wcpy = routine<wchar_t* (*)(wchar_t*, const wchar_t*)>("wcscpy");
    auto wcat = routine<wchar_t* (*)(wchar_t*, const wchar_t*)>("wcscat");
    char text[100], dest[220];
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length < 80; length += 3) {
            std::memset(text, 'k', sizeof text);
            text[offset + length] = '\0';
            const char* s = text + offset;
            ASSERT_EQ(len(s), length);
            ASSERT_EQ(nlen(s, length / 2), length / 2);
            // With this limit, an end computed as s + max_len would wrap around; the scan must
            // still stop at the terminator.
            ASSERT_EQ(nlen(s, SIZE_MAX), length);
            ASSERT_EQ(cpy(dest, s), dest);
            ASSERT_STREQ(dest, s);
            ASSERT_EQ(cat(dest, s), dest);
            ASSERT_EQ(std::string(dest), std::string(s) + s);
        }
    }
    // The hex escape ends at the space, giving one element whose value needs more than 16 bits.
    const wchar_t* wide = L"wide \x1F600 text";
    wchar_t wdest[64];
    EXPECT_EQ(wlen(wide), std::wcslen(wide));
    EXPECT_EQ(wnlen(wide, 3), 3u);
    EXPECT_EQ(wcpy(wdest, wide), wdest);
    EXPECT_EQ(wcat(wdest, L"!"), wdest);
    EXPECT_EQ(std::wstring(wdest), std::wstring(wide) + L"!");
}

}  // namespace
