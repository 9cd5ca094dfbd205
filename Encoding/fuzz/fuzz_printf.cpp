// Differential fuzzer of the two formatted printing engines: the ASCII
// engine of the legacy encodings (sp77sprintf) and the UTF-16 printf family
// of the C runtime (snprintfU16), each against glibc's snprintf. The input
// picks one conversion with its flags, width and precision (literal or "*",
// negative and at the ends of int), length modifier, argument, literal text
// around it and a buffer capacity at or near the text's length. Where an
// engine documents another form than glibc's, the reference is glibc's text
// of the documented equivalent; cut output must be a prefix of the full
// text. A difference aborts.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Encoding/legacy_hsp77.hpp"
#include "crt/i18n/qevu16/u16_prnt.h"
#include "tests/support/FuzzInput.hpp"

namespace {

using keldor::fuzz::check;
using keldor::fuzz::Input;

enum class Kind { Signed, Unsigned, Char, String, Pointer, Double, Percent };

struct Conversion {
    char letter;
    Kind kind;
};

constexpr Conversion kConversions[] = {
    {'d', Kind::Signed},   {'i', Kind::Signed},   {'o', Kind::Unsigned}, {'u', Kind::Unsigned},
    {'x', Kind::Unsigned}, {'X', Kind::Unsigned}, {'c', Kind::Char},     {'s', Kind::String},
    {'p', Kind::Pointer},  {'f', Kind::Double},   {'e', Kind::Double},   {'E', Kind::Double},
    {'g', Kind::Double},   {'G', Kind::Double},   {'%', Kind::Percent},
};

constexpr int kStarEdges[] = {0, 1, -1, 7, -7, 40, -40, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
constexpr long long kIntegerEdges[] = {0, 1, -1, INT_MIN, INT_MAX, UINT_MAX, LLONG_MIN, LLONG_MAX, 255, 4096};

// One generated case: a specification without the '%' and its arguments.
struct Case {
    std::string flags;
    bool starWidth = false, starPrecision = false;
    int width = -1;          // literal width, -1 none
    int widthArg = 0;        // value for '*'
    int precision = -2;      // -2 none, -1 '.' alone, else literal
    int precisionArg = 0;    // value for '.*'
    int length = 0;          // 0 none, 1 h, 2 hh, 3 l (64-bit), 4 ll (64-bit)
    Conversion conversion{'d', Kind::Signed};
    long long integer = 0;
    double real = 0;
    std::string text;
    bool nullText = false;
    std::string before, after;
    std::size_t capacity = 0;
};

int starOrRandom(Input& in) {
    const std::uint8_t pick = in.byte();
    if (pick < 160) return kStarEdges[pick % (sizeof kStarEdges / sizeof kStarEdges[0])];
    return static_cast<int>(in.byte()) - 128;
}

Case generate(Input& in) {
    Case c;
    const std::uint8_t flagBits = in.byte();
    const char* const flagChars = "-+ #0";
    // At most four flag characters (the C runtime refuses a fifth).
    for (int i = 0; i < 5 && c.flags.size() < 4; ++i)
        if ((flagBits >> i) & 1) c.flags += flagChars[i];
    switch (in.byte() % 3) {
    case 1: c.width = 1 + in.byte() % 60; break;
    case 2: c.starWidth = true; c.widthArg = starOrRandom(in); break;
    default: break;
    }
    switch (in.byte() % 4) {
    case 1: c.precision = -1; break;
    case 2: c.precision = in.byte() % 40; break;
    case 3: c.starPrecision = true; c.precisionArg = starOrRandom(in); break;
    default: break;
    }
    c.conversion = kConversions[in.byte() % (sizeof kConversions / sizeof kConversions[0])];
    c.length = in.byte() % 5;
    const std::uint8_t pick = in.byte();
    c.integer = pick < 100 ? kIntegerEdges[pick % (sizeof kIntegerEdges / sizeof kIntegerEdges[0])]
                           : static_cast<long long>(in.u64());
    // Dyadic values with few digits print exactly in every form.
    c.real = static_cast<double>(static_cast<std::int32_t>(in.u64())) / static_cast<double>(1 << (in.byte() % 12));
    c.nullText = in.byte() < 16;
    c.text = in.printable(in.byte() % 24);
    c.before = std::string(in.byte() % 6, 'a');
    c.after = in.byte() % 2 ? "|" : "";
    c.capacity = in.byte();
    return c;
}

// The specification with the given flags, width, precision and modifier
// texts, for either engine (u16: "ll" for 64 bits, legacy: "l").
std::string spec(const Case& c, const std::string& flags, bool withWidth, bool withPrecision, const char* modifier,
                 char letter) {
    std::string s = "%" + flags;
    if (withWidth) s += c.starWidth ? "*" : (c.width >= 0 ? std::to_string(c.width) : "");
    if (withPrecision && c.precision != -2) {
        s += ".";
        if (c.starPrecision) s += "*";
        else if (c.precision >= 0) s += std::to_string(c.precision);
    }
    return s + modifier + letter;
}

bool wide(const Case& c) { return c.length >= 3; }

// The glibc text of a format with up to two int arguments ahead of the value.
template <typename T>
std::string glibc(const std::string& format, const std::vector<int>& stars, T value) {
    char small[1];
    int n = 0;
    if (stars.size() == 2) n = std::snprintf(small, 0, format.c_str(), stars[0], stars[1], value);
    else if (stars.size() == 1) n = std::snprintf(small, 0, format.c_str(), stars[0], value);
    else n = std::snprintf(small, 0, format.c_str(), value);
    if (n < 0) return "<overflow>";
    std::vector<char> out(static_cast<std::size_t>(n) + 1);
    if (stars.size() == 2) std::snprintf(out.data(), out.size(), format.c_str(), stars[0], stars[1], value);
    else if (stars.size() == 1) std::snprintf(out.data(), out.size(), format.c_str(), stars[0], value);
    else std::snprintf(out.data(), out.size(), format.c_str(), value);
    return std::string(out.data(), static_cast<std::size_t>(n));
}

// Runs a printing function over the case's arguments: the '*' values, then
// the value of the conversion's kind.
template <typename Print>
auto withArguments(const Case& c, const std::vector<int>& stars, const void* text, Print print) {
    auto value = [&](auto v) {
        if (stars.size() == 2) return print(stars[0], stars[1], v);
        if (stars.size() == 1) return print(stars[0], v);
        return print(v);
    };
    switch (c.conversion.kind) {
    case Kind::Signed:
    case Kind::Unsigned: return wide(c) ? value(c.integer) : value(static_cast<int>(c.integer));
    case Kind::Char: return value(static_cast<int>(1 + (c.integer & 0x7F) % 127));
    case Kind::String: return value(text);
    case Kind::Pointer: return value(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(c.integer)));
    case Kind::Double: return value(c.real);
    case Kind::Percent: break;
    }
    return print();
}

std::vector<int> starsOf(const Case& c) {
    std::vector<int> stars;
    if (c.starWidth) stars.push_back(c.widthArg);
    if (c.starPrecision && c.precision != -2) stars.push_back(c.precisionArg);
    return stars;
}

// The glibc reference text of the whole format for the UTF-16 engine, its
// documented differences applied.
std::string u16Reference(const Case& c) {
    std::string flags = c.flags;
    bool withWidth = true;
    std::vector<int> stars = starsOf(c);
    // A negative '*' width means no padding.
    if (c.starWidth && c.widthArg < 0) {
        withWidth = false;
        stars.erase(stars.begin());
    }
    const int width = !withWidth ? -1 : c.starWidth ? c.widthArg : c.width;
    const int precision = c.precision == -2 ? -1
                          : c.starPrecision ? c.precisionArg
                          : c.precision < 0 ? 0
                                            : c.precision;
    // '0' turns into blanks when a precision below the width is given.
    if (precision >= 0 && width >= 0 && precision < width) {
        const std::size_t zero = flags.find('0');
        if (zero != std::string::npos) flags.erase(zero, 1);
    }
    std::string format;
    std::string body;
    // "h" and "hh" do not narrow; 64 bits with "l" and "ll".
    const char* modifier = wide(c) ? "ll" : "";
    switch (c.conversion.kind) {
    case Kind::Pointer: {
        // Bare lower-case hex digits (precision and sign flags unused),
        // "(nil)" for null.
        std::string f;
        for (char ch : flags)
            if (ch == '-' || ch == '0') f += ch;
        if (c.precision != -2 && c.starPrecision) stars.pop_back();
        if (c.integer == 0) {
            f.erase(std::remove(f.begin(), f.end(), '0'), f.end());
            body = glibc(spec(c, f, withWidth, false, "", 's'), stars, "(nil)");
        } else {
            body = glibc(spec(c, f, withWidth, false, "ll", 'x'), stars, c.integer);
        }
        break;
    }
    case Kind::String: {
        if (c.nullText) {
            // "(null)" whole, whatever the precision.
            if (c.precision != -2 && c.starPrecision) stars.pop_back();
            body = glibc(spec(c, flags, withWidth, false, "", 's'), stars, "(null)");
        } else {
            body = glibc(spec(c, flags, withWidth, true, "", 's'), stars, c.text.c_str());
        }
        break;
    }
    case Kind::Percent: body = "%"; break;
    case Kind::Char:
        body = glibc(spec(c, flags, withWidth, true, "", 'c'), stars, static_cast<int>(1 + (c.integer & 0x7F) % 127));
        break;
    case Kind::Double: body = glibc(spec(c, flags, withWidth, true, "", c.conversion.letter), stars, c.real); break;
    default:
        body = wide(c) ? glibc(spec(c, flags, withWidth, true, modifier, c.conversion.letter), stars, c.integer)
                       : glibc(spec(c, flags, withWidth, true, modifier, c.conversion.letter), stars,
                               static_cast<int>(c.integer));
        break;
    }
    return c.before + body + c.after;
}

// A '*' value beyond this pads or fills with zeros for so long that glibc
// takes seconds to print it.
constexpr int kHuge = 100000;

bool hugeWidth(const Case& c) { return c.starWidth && c.widthArg > kHuge; }

bool hugePrecision(const Case& c) {
    const Kind kind = c.conversion.kind;
    return c.starPrecision && c.precision != -2 && c.precisionArg > kHuge &&
           (kind == Kind::Signed || kind == Kind::Unsigned || kind == Kind::Double);
}

std::vector<CHAR_T> units(const std::string& s) {
    std::vector<CHAR_T> u(s.begin(), s.end());
    u.push_back(0);
    return u;
}

// The UTF-16 engine against its reference at a capacity chosen around the
// reference's length.
void checkU16(const Case& c) {
    // '0' pads strings, characters and pointers with zeros too; glibc
    // leaves that undefined.
    const Kind kind = c.conversion.kind;
    if ((kind == Kind::String || kind == Kind::Char || kind == Kind::Pointer) &&
        c.flags.find('0') != std::string::npos && c.flags.find('-') == std::string::npos)
        return;
    // A single unit ("c", a "#" prefix) meeting a full buffer fails.
    const bool singleUnits = kind == Kind::Char || (c.flags.find('#') != std::string::npos &&
                                                    (c.conversion.letter == 'o' || c.conversion.letter == 'x' ||
                                                     c.conversion.letter == 'X'));
    // The text of a huge precision is allocated whole, as documented.
    if (hugePrecision(c)) return;
    // "#" puts "0x" before the zeros a precision gives a zero value.
    const bool zero = (wide(c) ? c.integer : static_cast<unsigned>(c.integer)) == 0;
    if (c.flags.find('#') != std::string::npos && (c.conversion.letter == 'x' || c.conversion.letter == 'X') && zero)
        return;
    // A huge width: the buffer holds the same first units as with a width
    // of 1000, which is wider than any capacity tried then.
    Case narrower = c;
    if (hugeWidth(c)) narrower.widthArg = 1000;
    const std::string reference = u16Reference(narrower);
    if (reference.find("<overflow>") != std::string::npos) return;
    static const char* const modifiers[] = {"", "h", "hh", "l", "ll"};
    const std::string format = c.before +
                               (c.conversion.kind == Kind::Percent
                                    ? std::string("%%")
                                    : spec(c, c.flags, true, true, modifiers[c.length], c.conversion.letter)) +
                               c.after;
    const std::vector<CHAR_T> wideFormat = units(format);
    const std::vector<CHAR_T> wideText = units(c.text);
    const std::vector<int> stars = starsOf(c);
    const std::size_t length = reference.size();
    std::vector<std::size_t> choices = {length + 1, length, length > 0 ? length - 1 : 0, 0, 1, c.capacity};
    if (hugeWidth(c)) choices = {0, 1, c.capacity};
    for (std::size_t capacity : choices) {
        std::vector<CHAR_T> out(capacity + 1, 0xEEEE);
        const void* text = c.nullText ? nullptr : static_cast<const void*>(wideText.data());
        const int rc = withArguments(c, stars, text, [&](auto... a) {
            return snprintfU16(out.data(), capacity, wideFormat.data(), a...);
        });
        std::string got;
        for (std::size_t i = 0; i < capacity && out[i] != 0; ++i) got += static_cast<char>(out[i]);
        check(out[capacity] == 0xEEEE, "u16: wrote past its capacity", format, got, reference);
        if (capacity == 0) {
            check(rc == 0, "u16: result at capacity 0", format, got, reference);
            continue;
        }
        const bool fits = length < capacity;
        const std::string wanted = fits ? reference : reference.substr(0, capacity - 1);
        check(got == wanted, "u16: text", format, got, wanted);
        check(rc == (fits ? static_cast<int>(length) : static_cast<int>(capacity)) || (!fits && singleUnits && rc == -1),
              "u16: result", format,
              got + " rc=" + std::to_string(rc), wanted);
    }
}

// The legacy engine against glibc where the two agree: integers without
// '0' and precision together, "#x" of non-zero values, characters,
// strings, exact 'f' values; '*' values that are not negative.
void checkLegacy(const Case& c) {
    const Kind kind = c.conversion.kind;
    if (kind == Kind::Percent || kind == Kind::Pointer) return;
    if (kind == Kind::Double && c.conversion.letter != 'f') return;
    // A huge width or precision does not fit the buffer: a failure, or the
    // text up to the end of the room.
    if (hugeWidth(c) || hugePrecision(c)) {
        const std::string format = c.before + spec(c, c.flags, true, true, wide(c) ? "l" : "", c.conversion.letter) + c.after;
        std::vector<char> out(c.capacity + 1, '\x7f');
        const int rc = withArguments(c, starsOf(c), c.text.c_str(), [&](auto... a) {
            return support::legacy::sp77sprintf(out.data(), c.capacity, format.c_str(), a...);
        });
        const std::string got(out.data(), strnlen(out.data(), c.capacity));
        check(out[c.capacity] == '\x7f' && (rc == -1 || rc == static_cast<int>(got.size())),
              "legacy: huge width or precision", format, got + " rc=" + std::to_string(rc), "");
        return;
    }
    const bool zeroAndPrecision = c.flags.find('0') != std::string::npos && c.precision != -2;
    if (zeroAndPrecision && kind != Kind::String && kind != Kind::Char) return;
    // '0' pads strings and characters with zeros here.
    if ((kind == Kind::String || kind == Kind::Char) && c.flags.find('0') != std::string::npos &&
        c.flags.find('-') == std::string::npos)
        return;
    if (c.starWidth && c.widthArg < 0) return;
    if (c.starPrecision && c.precision != -2 && c.precisionArg < 0) return;
    if (c.flags.find('#') != std::string::npos && (kind == Kind::Double || (wide(c) ? c.integer : static_cast<unsigned>(c.integer)) == 0))
        return;
    if (kind == Kind::Double && (c.precision == -2 || (c.starPrecision ? c.precisionArg : c.precision) < 12)) return;
    if (kind == Kind::String && c.nullText) return;
    // Widths beyond the buffer fail in the legacy engine.
    const std::vector<int> stars = starsOf(c);
    const std::string legacyModifier = wide(c) ? "l" : (c.length == 1 ? "h" : "");
    const std::string format = c.before + spec(c, c.flags, true, true, legacyModifier.c_str(), c.conversion.letter) + c.after;
    const std::string glibcFormat =
        c.before +
        spec(c, c.flags, true, true, wide(c) && (kind == Kind::Signed || kind == Kind::Unsigned) ? "ll" : "",
             c.conversion.letter) +
        c.after;
    std::string full;
    {
        char probe[1];
        const int n = withArguments(c, stars, c.text.c_str(),
                                    [&](auto... a) { return std::snprintf(probe, 0, glibcFormat.c_str(), a...); });
        if (n < 0 || n > 100000) return;
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        withArguments(c, stars, c.text.c_str(),
                      [&](auto... a) { return std::snprintf(buffer.data(), buffer.size(), glibcFormat.c_str(), a...); });
        full.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    // The prefix of "#X" has a lower-case x here.
    const std::size_t prefix = full.find("0X");
    if (c.conversion.letter == 'X' && prefix != std::string::npos) full[prefix + 1] = 'x';
    const std::size_t length = full.size();
    const std::size_t choices[] = {length + 1, length, length > 0 ? length - 1 : 0, 0, 1, c.capacity};
    for (std::size_t capacity : choices) {
        std::vector<char> out(capacity + 1, '\x7f');
        const int rc = withArguments(c, stars, c.text.c_str(), [&](auto... a) {
            return support::legacy::sp77sprintf(out.data(), capacity, format.c_str(), a...);
        });
        check(out[capacity] == '\x7f', "legacy: wrote past its capacity", format, "", full);
        if (capacity == 0) {
            check(rc == 0 && out[0] == '\x7f', "legacy: capacity 0", format, "", full);
            continue;
        }
        const std::string got(out.data(), strnlen(out.data(), capacity));
        check(got.size() < capacity, "legacy: no terminator", format, got, full);
        if (length < capacity) {
            check(rc == static_cast<int>(length) && got == full, "legacy: text", format,
                  got + " rc=" + std::to_string(rc), full);
        } else {
            // A conversion that does not fit fails; the engine stops
            // without failure once the room is used up exactly.
            check(rc == -1 || rc == static_cast<int>(got.size()), "legacy: cut text's result", format,
                  got + " rc=" + std::to_string(rc), full);
            check(full.compare(0, got.size(), got) == 0, "legacy: cut text not a prefix", format, got, full);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const Case c = generate(in);
    checkU16(c);
    checkLegacy(c);
    return 0;
}
