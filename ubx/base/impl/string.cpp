// Out-of-line parts of the strings: their throw sites, the StringAdd
// allocator, the UTF-8 form of wide text for narrow streams, and the two
// instantiations of the string.
#include "ubx/string.hpp"
#include "ubx/base/impl/string_output.hpp"

#include "ubx/base/stdexcept.hpp"
#include "ubx/base/ubx_except.hpp"
#include "ubx/impl/unicode.hpp"

namespace ubxc {
namespace impl {

namespace {

constexpr const char* kStringFile = "ubx/string.hpp";

// The text of an rvalue_error: at most 127 characters of the view up to its
// first NUL; a wide character outside 0 to 255 becomes '?'.
template <class C>
void viewText(const C* view, char (&text)[128]) {
    size_t n = 0;
    if (view) {
        for (; n < 127 && view[n] != C(); ++n) {
            if constexpr (sizeof(C) == 1) {
                text[n] = view[n];
            } else {
                const long v = static_cast<long>(view[n]);
                text[n] = (v >= 0 && v <= 255) ? static_cast<char>(v) : '?';
            }
        }
    }
    text[n] = '\0';
}

template <class C>
[[noreturn]] void throwRvalue(const C* view) {
    char text[128];
    viewText(view, text);
    tThrow(rvalue_error(kStringFile, __LINE__, text));
}

}  // namespace

void throwStringOverflow() { tThrow(overflow_error(kStringFile, __LINE__, "ubx::string integer overflow")); }

void throwStringUnderflow() { tThrow(underflow_error(kStringFile, __LINE__, "ubx::string integer underflow")); }

void throwStringRvalue(const char* view) { throwRvalue(view); }

void throwStringRvalue(const wchar_t* view) { throwRvalue(view); }

void throwStringOutOfRange(const char* file, int line, size_t idx, size_t end) {
    ubxc::throwOutOfRange(file, line, static_cast<long>(idx), 0, static_cast<long>(end));
}

allocator& StringAddAllocator::get_allocator() {
    // Created once (a failed creation is tried again on the next call) and
    // kept until the process ends.
    static allocator_handle handle =
        allocator::global_allocator().createSubAllocator("ubx::impl::StringAdd", vola_component_inherit);
    return *handle;
}

namespace {
// The library's load-time initialisation creates the StringAdd allocator.
struct StringAddAllocatorInit {
    StringAddAllocatorInit() { StringAddAllocator::get_allocator(); }
} stringAddAllocatorInit;
}  // namespace

WideOutputPiece wideOutputPiece(wchar_t c) {
    static const char hex[] = "0123456789ABCDEF";
    WideOutputPiece piece{};
    const uint32_t v = static_cast<uint32_t>(c);
    if (v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        // The whole code point, also above U+FFFF.
        const unsigned int src = v;
        const unsigned int* srcPos = nullptr;
        auto* out = reinterpret_cast<unsigned char*>(piece.text);
        unsigned char* outPos = out;
        UC::convertFromUCS4(&src, &src + 1, srcPos, out, out + sizeof piece.text, outPos);
        piece.length = static_cast<unsigned>(outPos - out);
        return piece;
    }
    unsigned n = 0;
    piece.text[n++] = '@';
    if (v <= 0xFFFF) {
        // A surrogate half cannot stand alone: "@D8 00@" for 0xD800.
        piece.text[n++] = hex[(v >> 12) & 0xF];
        piece.text[n++] = hex[(v >> 8) & 0xF];
        piece.text[n++] = ' ';
        piece.text[n++] = hex[(v >> 4) & 0xF];
        piece.text[n++] = hex[v & 0xF];
    } else {
        // No Unicode character: the four bytes of the value, "@7F FF FF FF@".
        for (int shift = 28; shift >= 0; shift -= 4) {
            piece.text[n++] = hex[(v >> shift) & 0xF];
            if (shift != 0 && shift % 8 == 0) piece.text[n++] = ' ';
        }
    }
    piece.text[n++] = '@';
    piece.length = n;
    piece.escape = true;
    return piece;
}

void appendWideAsUtf8(basic_string<char>& out, const wchar_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const WideOutputPiece p = wideOutputPiece(s[i]);
        out.append(p.text, p.length);
    }
}

}  // namespace impl

template class string_base<char>;
template class string_base<wchar_t>;
template class basic_string<char>;
template class basic_string<wchar_t>;

}  // namespace ubxc
