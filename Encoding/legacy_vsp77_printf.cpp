// Formatted printing of an ASCII format into any descriptor encoding.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "Encoding/legacy_hsp77.hpp"
#include "Encoding/legacy_hsp78.hpp"

namespace support::legacy {

struct t_sp77printfFlags {
    bool justifyLeft;
    bool sign;
    bool space;
    bool alternate;
    bool zeros;
    bool byteScale;
    const tsp77encoding* inputEncoding;
};

struct t_sp77printfFormat {
    unsigned int width;      // 0: no padding
    unsigned int precision;  // kNoPrecision when not given
    char argSize;
    char argChar;
    t_sp77printfFlags flags;
    const tsp77encoding* encoding;
};

namespace {

constexpr unsigned int kNoPrecision = 0xFFFF;
constexpr unsigned int kFailed = 0xFFFF;
// Work area of a number's text. It holds any 64-bit integer in any base
// with sign or prefix and any double in fixed or exponent form at the
// precisions that fit; a conversion that needs more fails instead of
// writing past the area.
constexpr std::size_t kWorkArea = 1280;

const char lowDigits[] = "0123456789abcdefx";
const char upDigits[] = "0123456789ABCDEFx";

struct Output {
    void** pos;
    std::uint64_t* left;
    const tsp77encoding* target;
};

using ConvFunc = unsigned int (*)(Output& out, va_list* args, t_sp77printfFormat& fmt);

// Writes text (byteLength bytes in textEncoding) padded to the width.
unsigned int putPadded(Output& out, const t_sp77printfFormat& fmt, const void* text, std::uint64_t byteLength,
                       const tsp77encoding* textEncoding) {
    std::uint64_t chars = 0, bytes = 0;
    bool terminated = false, corrupted = false, exhausted = false;
    textEncoding->stringInfo(text, byteLength, true, &chars, &bytes, &terminated, &corrupted, &exhausted);
    if (corrupted) return 0;
    const std::uint64_t count = fmt.flags.byteScale ? bytes : chars;
    const std::uint64_t pads = fmt.width > count ? fmt.width - count : 0;
    const char padChar = fmt.flags.zeros && !fmt.flags.justifyLeft ? '0' : ' ';
    if (!fmt.flags.justifyLeft) out.target->fillString(out.pos, out.left, pads, padChar);
    std::uint64_t written = 0;
    // An empty text needs no room: padding that filled the output before it
    // is complete output, not an exhausted target.
    if (bytes != 0) {
        std::uint64_t parsed = 0;
        const t_sp78ConversionResult r =
            sp78convertString(out.target, *out.pos, *out.left, &written, false, textEncoding, text, bytes, &parsed);
        // The characters that fit stay in the output, also when the rest did not.
        *out.pos = static_cast<unsigned char*>(*out.pos) + written;
        *out.left -= written;
        if (r != sp78_Ok) return kFailed;
    }
    if (fmt.flags.justifyLeft) out.target->fillString(out.pos, out.left, pads, padChar);
    const std::uint64_t result = pads + written;
    return result >= kFailed ? kFailed - 1 : static_cast<unsigned int>(result);
}

// Writes a sign or prefix before zero padding; false when nothing fit.
bool putLead(Output& out, const char* lead, std::size_t n) {
    return !out.target->asciiCopy(out.pos, out.left, lead, n);
}

// Digits of v in base, at least minDigits of them, at the end of area;
// returns the first digit or null when they do not fit.
char* formatDigits(char* areaEnd, char* areaBegin, std::uint64_t v, unsigned base, const char* digits,
                   unsigned int minDigits) {
    char* p = areaEnd;
    unsigned int n = 0;
    while (v != 0 || n < minDigits) {
        if (p == areaBegin) return nullptr;
        *--p = digits[v % base];
        v /= base;
        ++n;
    }
    return p;
}

// The sign character of a signed number: '-' when negative, else '+' or a
// blank as the flags ask; 0 for none.
char signOf(bool negative, const t_sp77printfFlags& flags) {
    return negative ? '-' : flags.sign ? '+' : flags.space ? ' ' : 0;
}

// Text body (after an optional lead written first) of an integer
// conversion; shared by the signed and unsigned forms.
unsigned int putNumber(Output& out, t_sp77printfFormat& fmt, const char* lead, std::size_t leadLength,
                       const char* body, std::size_t bodyLength) {
    if (leadLength != 0 && fmt.flags.zeros && !fmt.flags.justifyLeft) {
        // A lead that does not fit fails the conversion like the rest of a
        // number that does not fit: the output must not go on without it.
        if (!putLead(out, lead, leadLength)) return kFailed;
        fmt.width = fmt.width > leadLength ? fmt.width - static_cast<unsigned int>(leadLength) : 0;
        const unsigned int r = putPadded(out, fmt, body, bodyLength, &encodingAscii);
        if (r == kFailed) return kFailed;
        // The count saturates below the failure value, as putPadded's does.
        const unsigned int produced = r + static_cast<unsigned int>(leadLength);
        return r == 0 ? 0 : produced >= kFailed ? kFailed - 1 : produced;
    }
    char text[kWorkArea];
    if (leadLength + bodyLength > sizeof text) return kFailed;
    std::memcpy(text, lead, leadLength);
    std::memcpy(text + leadLength, body, bodyLength);
    return putPadded(out, fmt, text, leadLength + bodyLength, &encodingAscii);
}

unsigned int sp77_invalidChar(Output&, va_list*, t_sp77printfFormat&) { return kFailed; }

unsigned int sp77_cConv(Output& out, va_list* args, t_sp77printfFormat& fmt) {
    const char c = static_cast<char>(va_arg(*args, int));
    return putPadded(out, fmt, &c, 1, &encodingAscii);
}

unsigned int sp77_signedConv(Output& out, va_list* args, t_sp77printfFormat& fmt) {
    long long v;
    if (fmt.argSize == 'l' || fmt.argSize == 'q' || fmt.argSize == 'L') {
        v = va_arg(*args, long long);
    } else {
        v = va_arg(*args, int);
    }
    const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const char sign = signOf(v < 0, fmt.flags);
    char area[kWorkArea];
    const unsigned int minDigits = fmt.precision == kNoPrecision ? 1 : fmt.precision;
    char* digits = formatDigits(area + sizeof area, area, magnitude, 10, lowDigits, minDigits);
    if (digits == nullptr) return kFailed;
    return putNumber(out, fmt, &sign, sign != 0 ? 1 : 0, digits, static_cast<std::size_t>(area + sizeof area - digits));
}

unsigned int sp77_unsignedConv(Output& out, va_list* args, t_sp77printfFormat& fmt) {
    std::uint64_t v;
    if (fmt.argSize == 'l' || fmt.argSize == 'q' || fmt.argSize == 'L') {
        v = va_arg(*args, unsigned long long);
    } else {
        v = va_arg(*args, unsigned int);
    }
    unsigned base = 10;
    const char* digitSet = lowDigits;
    switch (fmt.argChar) {
    case 'o': base = 8; break;
    case 'x': case 'p': base = 16; break;
    case 'X': case 'P': base = 16; digitSet = upDigits; break;
    default: break;
    }
    char area[kWorkArea];
    const unsigned int minDigits = fmt.precision == kNoPrecision ? 1 : fmt.precision;
    char* digits = formatDigits(area + sizeof area, area + 1, v, base, digitSet, minDigits);
    if (digits == nullptr) return kFailed;
    char prefix[2] = {'0', digitSet[16]};
    std::size_t prefixLength = 0;
    if (fmt.flags.alternate) {
        if (base == 8) {
            if (digits == area + sizeof area || *digits != '0') *--digits = '0';
        } else if (base == 16) {
            prefixLength = 2;
        }
    }
    return putNumber(out, fmt, prefix, prefixLength, digits, static_cast<std::size_t>(area + sizeof area - digits));
}

unsigned int sp77_pConv(Output& out, va_list* args, t_sp77printfFormat& fmt) {
    fmt.argSize = 'l';
    return sp77_unsignedConv(out, args, fmt);
}

unsigned int sp77_stringConv(Output& out, va_list* args, t_sp77printfFormat& fmt) {
    const void* text = va_arg(*args, const void*);
    const tsp77encoding* encoding = fmt.flags.inputEncoding;
    if (text == nullptr) {
        text = "(null)";
        encoding = &encodingAscii;
    }
    std::uint64_t chars = 0, bytes = 0;
    bool terminated, corrupted, exhausted;
    if (fmt.precision == kNoPrecision) {
        encoding->stringInfo(text, ~std::uint64_t(0), true, &chars, &bytes, &terminated, &corrupted, &exhausted);
    } else {
        encoding->stringInfo(text, fmt.precision, fmt.flags.byteScale, &chars, &bytes, &terminated, &corrupted,
                             &exhausted);
    }
    if (fmt.width == 0) fmt.width = static_cast<unsigned int>(fmt.flags.byteScale ? bytes : chars);
    return putPadded(out, fmt, text, bytes, encoding);
}

unsigned int sp77_hexConv(Output& out, va_list* args, t_sp77printfFormat& fmt) {
    const unsigned char* data = va_arg(*args, const unsigned char*);
    const tsp77encoding* encoding = fmt.flags.inputEncoding;
    static const char nullText[] = "(null)";
    const bool nullData = data == nullptr;
    if (nullData) {
        data = reinterpret_cast<const unsigned char*>(nullText);
        encoding = &encodingAscii;
    }
    std::uint64_t chars = 0, bytes = 0;
    if (nullData && fmt.precision != kNoPrecision) {
        // A precision reads no further than the text that stands for null.
        chars = bytes = fmt.precision < sizeof nullText - 1 ? fmt.precision : sizeof nullText - 1;
    } else if (fmt.precision == kNoPrecision) {
        bool terminated, corrupted, exhausted;
        encoding->stringInfo(data, ~std::uint64_t(0), true, &chars, &bytes, &terminated, &corrupted, &exhausted);
    } else if (fmt.flags.byteScale || encoding->fixedCharacterSize < 2) {
        chars = bytes = fmt.precision;
    } else {
        chars = fmt.precision;
        bytes = chars * static_cast<std::uint64_t>(encoding->fixedCharacterSize);
    }
    const std::uint64_t width = fmt.width == 0 ? chars : fmt.width;
    const std::uint64_t blanks = width > chars ? 2 * (width - chars) : 0;
    const char* digitSet = fmt.argChar == 'R' ? upDigits : lowDigits;
    const std::uint64_t charSize =
        out.target->fixedCharacterSize > 0 ? static_cast<std::uint64_t>(out.target->fixedCharacterSize) : 1;
    const std::uint64_t before = *out.left;
    bool anything = false;
    char chunk[128];
    auto emit = [&](const char* text, std::size_t n) {
        if (out.target->asciiCopy(out.pos, out.left, text, n)) return false;
        anything = true;
        return true;
    };
    auto emitBlanks = [&]() {
        std::memset(chunk, ' ', sizeof chunk);
        for (std::uint64_t left = blanks; left > 0;) {
            const std::size_t n = left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk;
            if (!emit(chunk, n)) return false;
            left -= n;
        }
        return true;
    };
    bool ok = fmt.flags.justifyLeft || emitBlanks();
    for (std::uint64_t i = 0; ok && i < bytes;) {
        std::size_t n = 0;
        for (; n + 2 <= sizeof chunk && i < bytes; ++i) {
            chunk[n++] = digitSet[data[i] >> 4];
            chunk[n++] = digitSet[data[i] & 0xF];
        }
        ok = emit(chunk, n);
    }
    if (ok && fmt.flags.justifyLeft) ok = emitBlanks();
    // A piece that did not fit while room remains (a UTF-8 target takes no
    // part of one) fails: the output must not go on without it. A target
    // filled to its end is a cut text, as for a literal run.
    if (!ok && *out.left != 0) return kFailed;
    if (!anything) return 0;
    const std::uint64_t produced = (before - *out.left) / charSize;
    return produced >= kFailed ? kFailed - 1 : static_cast<unsigned int>(produced);
}

// Exact decimal digits of a finite positive double: value = d0.d1d2... x
// 10^exponent, no trailing zeros.
struct Decimal {
    char digits[800];
    int count;
    int exponent;
};

// The first significant digits of v, at least `wanted` of them exactly
// (not rounded); later digits count as zeros. Printing a few more digits
// than needed keeps the wanted ones exact unless the rounding of the last
// printed digit carried into them, which leaves the extra digits all zeros;
// then the whole expansion (at most 767 significant digits) is printed.
void exactDecimal(double v, Decimal& d, int wanted) {
    constexpr int kExtra = 24;
    constexpr int kAll = 780;
    int digits = wanted + kExtra < kAll ? wanted + kExtra : kAll;
    char text[840];
    for (;;) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, v);
        d.count = 0;
        const char* p = text;
        for (; *p != 'e'; ++p) {
            if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
        }
        d.exponent = std::atoi(p + 1);
        if (digits == kAll) break;
        bool zeros = true;
        for (int i = d.count - kExtra; zeros && i < d.count; ++i) zeros = d.digits[i] == '0';
        if (!zeros) break;
        digits = kAll;
    }
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
}

// Rounds half up to the digits whose place is at least 10^lastPlace. The
// result holds exactly the digits from its exponent down to lastPlace (at
// least one digit; a value that rounds to zero gives "0" at lastPlace when
// lastPlace >= 0, else zeros).
struct Rounded {
    char digits[kWorkArea];
    int count;
    int exponent;  // place of digits[0]
};

bool roundAt(const Decimal& d, int lastPlace, Rounded& r) {
    int keep = d.exponent - lastPlace + 1;  // digits of d kept
    if (keep <= 0) {
        const bool up = keep == 0 && d.digits[0] >= '5';
        r.exponent = lastPlace > 0 ? lastPlace : 0;
        r.count = r.exponent - lastPlace + 1;
        if (r.count > static_cast<int>(sizeof r.digits)) return false;
        std::memset(r.digits, '0', static_cast<std::size_t>(r.count));
        if (up) r.digits[r.count - 1] = '1';
        return true;
    }
    if (keep > static_cast<int>(sizeof r.digits) - 1) return false;
    for (int i = 0; i < keep; ++i) r.digits[i] = i < d.count ? d.digits[i] : '0';
    r.count = keep;
    r.exponent = d.exponent;
    if (keep < d.count && d.digits[keep] >= '5') {
        int i = keep - 1;
        while (i >= 0 && r.digits[i] == '9') r.digits[i--] = '0';
        if (i >= 0) {
            ++r.digits[i];
        } else {
            std::memmove(r.digits + 1, r.digits, static_cast<std::size_t>(r.count));
            r.digits[0] = '1';
            ++r.count;
            ++r.exponent;
        }
    }
    return true;
}

// Fixed form with precision fraction digits into text; returns the length
// or 0 when it does not fit.
std::size_t fixedForm(const Decimal* d, unsigned int precision, bool point, char* text, std::size_t size) {
    Rounded r;
    if (d == nullptr) {
        r.count = 1 + static_cast<int>(precision);
        if (r.count > static_cast<int>(sizeof r.digits)) return 0;
        r.exponent = 0;
        std::memset(r.digits, '0', static_cast<std::size_t>(r.count));
    } else if (!roundAt(*d, -static_cast<int>(precision), r)) {
        return 0;
    }
    // r.digits cover places r.exponent down to -precision.
    std::size_t n = 0;
    const int integerDigits = r.exponent >= 0 ? r.exponent + 1 : 0;
    if (static_cast<std::size_t>(integerDigits) + precision + 3 > size) return 0;
    if (integerDigits == 0) {
        text[n++] = '0';
    }
    for (int i = 0; i < integerDigits; ++i) text[n++] = r.digits[i];
    if (precision > 0 || point) text[n++] = '.';
    for (int place = -1; place >= -static_cast<int>(precision); --place) {
        const int index = r.exponent - place;
        text[n++] = index >= 0 && index < r.count ? r.digits[index] : '0';
    }
    return n;
}

std::size_t exponentForm(const Decimal* d, unsigned int precision, bool point, char letter, char* text,
                         std::size_t size) {
    Rounded r;
    int exponent = 0;
    if (d == nullptr) {
        r.count = 1 + static_cast<int>(precision);
        if (r.count > static_cast<int>(sizeof r.digits)) return 0;
        std::memset(r.digits, '0', static_cast<std::size_t>(r.count));
    } else {
        if (!roundAt(*d, d->exponent - static_cast<int>(precision), r)) return 0;
        exponent = r.exponent;
    }
    if (precision + 10 > size) return 0;
    std::size_t n = 0;
    text[n++] = r.digits[0];
    if (precision > 0 || point) text[n++] = '.';
    for (unsigned int i = 1; i <= precision; ++i) text[n++] = r.digits[i];
    text[n++] = letter;
    text[n++] = exponent < 0 ? '-' : '+';
    const unsigned int magnitude = static_cast<unsigned int>(exponent < 0 ? -exponent : exponent);
    char digits[8];
    int k = 0;
    for (unsigned int m = magnitude; m != 0 || k < 2; m /= 10) digits[k++] = static_cast<char>('0' + m % 10);
    while (k > 0) text[n++] = digits[--k];
    return n;
}

unsigned int sp77_doubleConv(Output& out, va_list* args, t_sp77printfFormat& fmt) {
    const double v = va_arg(*args, double);
    const char* special = nullptr;
    switch (std::fpclassify(v)) {
    case FP_NAN: special = "NaNQ"; break;
    case FP_INFINITE: special = v < 0 ? "-Inf" : "+Inf"; break;
    case FP_SUBNORMAL: special = "+Den"; break;
    case FP_ZERO: case FP_NORMAL: break;
    default: special = "NaN?"; break;
    }
    if (special != nullptr) return putPadded(out, fmt, special, 4, &encodingAscii);
    // No text with this many digits fits the work area; larger precisions
    // would also overflow the digit counts below.
    if (fmt.precision >= kWorkArea) return kFailed;

    const char sign = signOf(v < 0, fmt.flags);
    Decimal decimal;
    const Decimal* d = nullptr;
    if (v != 0) {
        // Significant digits the rounding needs: for the fixed form those of
        // the integer part (estimated from the binary exponent, one more to
        // be safe) and the fraction.
        long long wanted = static_cast<long long>(fmt.precision) + 3;
        if (fmt.argChar == 'f' || fmt.argChar == 'F') {
            wanted += static_cast<long long>(std::ilogb(v)) * 30103 / 100000 + 2;
        }
        exactDecimal(std::fabs(v), decimal, static_cast<int>(wanted < 1 ? 1 : wanted > 780 ? 780 : wanted));
        d = &decimal;
    }
    char body[kWorkArea];
    std::size_t n = 0;
    const bool point = fmt.flags.alternate;
    switch (fmt.argChar) {
    case 'f': case 'F':
        n = fixedForm(d, fmt.precision, point, body, sizeof body);
        break;
    case 'e': case 'E':
        n = exponentForm(d, fmt.precision, point, fmt.argChar, body, sizeof body);
        break;
    default: {  // g, G
        const unsigned int p = fmt.precision == 0 ? 1 : fmt.precision;
        int x = 0;
        if (d != nullptr) {
            Rounded r;
            if (!roundAt(*d, d->exponent - static_cast<int>(p) + 1, r)) return kFailed;
            x = r.exponent;
        }
        if (x < -4 || x >= static_cast<int>(p)) {
            n = exponentForm(d, p - 1, point, fmt.argChar == 'G' ? 'E' : 'e', body, sizeof body);
        } else {
            n = fixedForm(d, static_cast<unsigned int>(static_cast<int>(p) - 1 - x), point, body, sizeof body);
        }
        break;
    }
    }
    if (n == 0) return kFailed;
    return putNumber(out, fmt, &sign, sign != 0 ? 1 : 0, body, n);
}

const ConvFunc sp77_convLower[26] = {
    sp77_invalidChar, sp77_invalidChar,  sp77_cConv,       sp77_signedConv,   sp77_doubleConv,  sp77_doubleConv,
    sp77_doubleConv,  sp77_invalidChar,  sp77_signedConv,  sp77_invalidChar,  sp77_invalidChar, sp77_invalidChar,
    sp77_invalidChar, sp77_invalidChar,  sp77_unsignedConv, sp77_pConv,       sp77_invalidChar, sp77_hexConv,
    sp77_stringConv,  sp77_invalidChar,  sp77_unsignedConv, sp77_invalidChar, sp77_invalidChar, sp77_unsignedConv,
    sp77_invalidChar, sp77_invalidChar};
const ConvFunc sp77_convUpper[26] = {
    sp77_invalidChar, sp77_invalidChar,  sp77_invalidChar, sp77_invalidChar,  sp77_doubleConv,  sp77_doubleConv,
    sp77_doubleConv,  sp77_invalidChar,  sp77_invalidChar, sp77_invalidChar,  sp77_invalidChar, sp77_invalidChar,
    sp77_invalidChar, sp77_invalidChar,  sp77_invalidChar, sp77_pConv,        sp77_invalidChar, sp77_hexConv,
    sp77_stringConv,  sp77_invalidChar,  sp77_invalidChar, sp77_invalidChar,  sp77_invalidChar, sp77_unsignedConv,
    sp77_invalidChar, sp77_invalidChar};

ConvFunc conversionOf(char c) {
    if (c >= 'a' && c <= 'z') return sp77_convLower[c - 'a'];
    if (c >= 'A' && c <= 'Z') return sp77_convUpper[c - 'A'];
    return sp77_invalidChar;
}

unsigned int parseNumber(const char*& f) {
    unsigned long long n = 0;
    while (*f >= '0' && *f <= '9') {
        if (n < 0xFFFFFFFFull) n = n * 10 + static_cast<unsigned>(*f - '0');
        ++f;
    }
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(n);
}

// A width or precision: digits, or '*' for the next int argument.
unsigned int parseCount(const char*& f, va_list* args) {
    if (*f != '*') return parseNumber(f);
    ++f;
    return static_cast<unsigned int>(va_arg(*args, int));
}

// Parses the specification after a '%'; f is left at the conversion
// character.
void sp77_parseFormat(const char*& f, va_list* args, t_sp77printfFormat& fmt) {
    const tsp77encoding* target = fmt.encoding;
    fmt = t_sp77printfFormat{};
    fmt.encoding = target;
    fmt.width = 0xFFFF;
    fmt.precision = kNoPrecision;
    for (; *f != 0 && std::strchr(sp77FlagCharacters, *f) != nullptr; ++f) {
        switch (*f) {
        case ' ': fmt.flags.space = true; break;
        case '#': fmt.flags.alternate = true; break;
        case '\'': fmt.flags.byteScale = true; break;
        case '+': fmt.flags.sign = true; break;
        case '-': fmt.flags.justifyLeft = true; break;
        case '0': fmt.flags.zeros = true; break;
        case '=': fmt.flags.inputEncoding = get_legacy_encoding(va_arg(*args, int)); break;
        default: break;
        }
    }
    fmt.width = parseCount(f, args);
    if (*f == '.') {
        ++f;
        fmt.precision = parseCount(f, args);
    }
    if (*f != 0 && std::strchr(sp77LengthModifiers, *f) != nullptr) fmt.argSize = *f++;
    fmt.argChar = *f;
    if (fmt.flags.inputEncoding == nullptr) {
        fmt.flags.inputEncoding = fmt.argChar == 'S' ? &encodingUCS2Swapped
                                  : fmt.argChar == 'U' ? &encodingUTF8
                                                       : &encodingAscii;
    }
    switch (fmt.argChar) {
    case 'e': case 'f': case 'g': case 'E': case 'F': case 'G':
        if (fmt.precision == kNoPrecision) fmt.precision = 6;
        break;
    default:
        if (fmt.flags.byteScale && fmt.flags.inputEncoding->fixedCharacterSize >= 2) {
            const unsigned int size = static_cast<unsigned int>(fmt.flags.inputEncoding->fixedCharacterSize);
            if (fmt.width != 0) fmt.width /= size;
            if (fmt.precision != kNoPrecision) fmt.precision /= size;
            fmt.flags.byteScale = false;
        }
        break;
    }
}

// The engine; returns the bytes written (without terminator) or, after a
// failure, -1 with *conversions the count of successful conversions.
int vsprintfCommon(const tsp77encoding* encoding, void* buffer, std::uint64_t length, const char* format,
                   va_list* args, bool terminate, int* conversions) {
    *conversions = 0;
    if (length == 0) return 0;
    if (!sp77isValidEncoding(encoding)) return -1;
    const std::uint64_t terminatorSize = terminate ? static_cast<std::uint64_t>(encoding->terminatorSize) : 0;
    if (length < terminatorSize) return -1;
    void* pos = buffer;
    std::uint64_t left = length - terminatorSize;
    Output out{&pos, &left, encoding};
    t_sp77printfFormat fmt{};
    fmt.encoding = encoding;
    bool failed = false;
    const char* f = format;
    while (*f != 0 && left > 0 && !failed) {
        if (*f != '%') {
            const char* run = f;
            while (*f != 0 && *f != '%') ++f;
            failed = encoding->asciiCopy(&pos, &left, run, static_cast<std::uint64_t>(f - run));
            continue;
        }
        ++f;
        sp77_parseFormat(f, args, fmt);
        const char c = *f;
        if (c == 0) {
            failed = true;
            break;
        }
        ++f;
        if (c == 'n') {
            const long long done = static_cast<unsigned char*>(pos) - static_cast<unsigned char*>(buffer);
            if (fmt.argSize == 0) {
                *va_arg(*args, int*) = static_cast<int>(done);
            } else if (fmt.argSize == 'l' || fmt.argSize == 'q') {
                *va_arg(*args, long long*) = done;
            } else {
                failed = true;
            }
        } else if (c == '%') {
            failed = encoding->asciiCopy(&pos, &left, "%", 1);
        } else {
            failed = conversionOf(c)(out, args, fmt) == kFailed;
            if (!failed) ++*conversions;
        }
    }
    if (terminate) {
        std::memcpy(pos, encoding->charTable->terminator.bytes, terminatorSize);
    }
    if (failed) return -1;
    return static_cast<int>(static_cast<unsigned char*>(pos) - static_cast<unsigned char*>(buffer));
}

int terminated(const tsp77encoding* encoding, void* buffer, std::uint64_t length, const char* format,
               va_list args) {
    va_list copy;
    va_copy(copy, args);
    int conversions;
    const int r = vsprintfCommon(encoding, buffer, length, format, &copy, true, &conversions);
    va_end(copy);
    return r;
}

int unterminated(const tsp77encoding* encoding, void* buffer, int length, const char* format, va_list args) {
    if (length <= 0) return 0;
    if (!sp77isValidEncoding(encoding)) return -1;
    va_list copy;
    va_copy(copy, args);
    int conversions;
    const int r = vsprintfCommon(encoding, buffer, static_cast<std::uint64_t>(length), format, &copy, false,
                                 &conversions);
    va_end(copy);
    return r < 0 ? -conversions : r;
}

} // namespace

const char sp77FlagCharacters[] = " #'+-0=";
const char sp77LengthModifiers[] = "Lhlq";

bool sp77isConversion(char c) { return c == 'n' || c == '%' || conversionOf(c) != sp77_invalidChar; }

int sp77vsprintf(char* buffer, std::uint64_t length, const char* format, va_list args) {
    return terminated(&encodingAscii, buffer, length, format, args);
}

int sp77sprintf(char* buffer, std::uint64_t length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = terminated(&encodingAscii, buffer, length, format, args);
    va_end(args);
    return r;
}

int sp77vsprintfUnicode(const tsp77encoding* encoding, void* buffer, std::uint64_t length, const char* format,
                        va_list args) {
    return terminated(encoding, buffer, length, format, args);
}

int sp77sprintfUnicode(const tsp77encoding* encoding, void* buffer, std::uint64_t length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = terminated(encoding, buffer, length, format, args);
    va_end(args);
    return r;
}

int sp77vsprintfUnicodeBuffer(const tsp77encoding* encoding, void* buffer, int length, const char* format,
                              va_list args) {
    if (length <= 0) return 0;
    return terminated(encoding, buffer, static_cast<std::uint64_t>(length), format, args);
}

int sp77sprintfBuffer(char* buffer, std::uint64_t length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = unterminated(&encodingAscii, buffer, length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length),
                               format, args);
    va_end(args);
    return r;
}

int sp77vsprintfBuffer(char* buffer, int length, const char* format, va_list args) {
    return unterminated(&encodingAscii, buffer, length, format, args);
}

int sp77sprintfUnicodeBuffer(const tsp77encoding* encoding, void* buffer, int length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = unterminated(encoding, buffer, length, format, args);
    va_end(args);
    return r;
}

} // namespace support::legacy
