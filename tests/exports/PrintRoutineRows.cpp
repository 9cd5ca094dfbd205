// Rows of the UTF-16 formatted output, the bounds-checked printf variants,
// the UTF-16 stream output and the UTF-16 library's trace and dumps. The
// peer of a formatting call is the C library's printf over the same format
// in bytes (the sweep's format is ASCII and uses only conversions both
// engines write alike); the bounded buffers follow the documented rule: a
// buffer that fills up holds capacity - 1 units and the result is the
// capacity.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>

#include "crt/i18n/qevu16/nlsui.h"
#include "crt/i18n/qevu16/u16_aux.h"
#include "crt/i18n/qevu16/u16_prnt.h"
#include "crt/i18n/qevu16/u16_put.h"
#include "tests/exports/Contracts.hpp"
#include "tests/exports/RoutineRows.hpp"

namespace keldor::exports {

namespace {

using namespace contract;
using U = CHAR_T;
// Stands for the capacity of the calls that take none. As the largest size_t it exceeds the length
// of any text, so formatted takes its fitting branch and writes the whole text with its closing
// zero.
constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
// Passed to nullUndefined by the trace rows as the reason for leaving out a null source file,
// function or array name.
constexpr const char* kCallersNames =
    "the source file, function and array names of a report come from the caller's code and are always given";
// The reason for the two pointers of u16_rawAndCharDump, which mark a range: with one of them null
// there is no range to walk.
constexpr const char* kOneString = "start and end delimit units of one string: a null one is the caller's fault";

// The sweep's format and its arguments: a width, a left-justified string and
// hexadecimal digits.
const std::u16string kFormat = u"<%5d|%-3s|%x>";
// Spelled unit by unit with its own zero, because a u"" literal initializes an array of char16_t
// and CHAR_T need not be that type.
const U kString[] = {u'a', u'b', 0};
// The result of kFormat for 42, "ab" and 255: the number padded on the left to five places, the
// string padded on the right to three, and 255 as ff, 14 characters in all. The models write this
// text without reading the format they get, so the format, the arguments and this text must change
// together.
const std::string kText = "<   42|ab |ff>";

// The const in the return type matters: the rows build their arguments with std::tuple{...}, which
// deduces its element types from the expressions, and the routines take a const U*. The other
// casts in the valid lambdas do the same work.
const U* format(Scene& s) {
    return s.units(kFormat);
}

using ListUse = std::function<int(va_list)>;
// The function comes by pointer and not by reference because va_start on a last named parameter of
// reference type is undefined behaviour.
int withList(const ListUse* use, ...) {
    va_list list;
    va_start(list, use);
    // The result is kept so that va_end runs before the return. The callee may have consumed the
    // list, so it is used for one call and not read again.
    const int result = (*use)(list);
    va_end(list);
    return result;
}
// Calls use with the sweep's arguments in a va_list: UTF-16 for the UTF-16
// engine, bytes for the C library's.
int withUnitArguments(const ListUse& use) {
    // The array decays to a pointer to its first unit, which is what %s reads in the UTF-16
    // engine. Order and types must match kFormat: int, string, unsigned.
    return withList(&use, 42, kString, 255u);
}
int withByteArguments(const ListUse& use) {
    // The same three values as in withUnitArguments, but with a string of bytes: here %s reads
    // char, and a UTF-16 string would end at the zero byte of its first unit or print wrong text.
    return withList(&use, 42, "ab", 255u);
}

// What the UTF-16 engine writes into a buffer of capacity units.
int formatted(FILE* file, U* buffer, const std::size_t* capacityAt, const U* fmt) {
    // A null capacity pointer means no limit, as for vsprintfU16, whose model passes null here.
    const std::size_t capacity = capacityAt != nullptr ? *capacityAt : kUnbounded;
    if (file == nullptr) {
        // Capacity 0 is answered before the null checks, so a null buffer or a null format then
        // gives 0 and leaves errno as it was. It also keeps capacity - 1 below from wrapping
        // around.
        if (capacity == 0) return 0;
        // With neither a stream nor a buffer there is nowhere to write, which counts as a bad
        // stream: EBADF, not EINVAL.
        if (buffer == nullptr) {
            errno = EBADF;
            return -1;
        }
    }
    // Tested for both destinations and before the first write, so a null format leaves the buffer
    // and the stream unchanged.
    if (fmt == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // A stream takes precedence over the buffer: buffer and capacity are not looked at any more,
    // and the result is the full 14 bytes.
    if (file != nullptr) {
        std::fputs(kText.c_str(), file);
        return static_cast<int>(kText.size());
    }
    // The smaller of the text's length and the capacity: 9 for capacity 9, 14 for capacity 20 or
    // for no limit.
    const std::size_t count = kText.size() < capacity ? kText.size() : capacity;
    for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<unsigned char>(kText[i]);
    // Strictly less, since the closing zero needs a unit too. Capacity 15 is the smallest that
    // holds the text and returns 14; at capacity 14 the text alone fills the buffer and counts as
    // cut off.
    if (count < capacity) {
        buffer[count] = 0;
        return static_cast<int>(count);
    }
    // The buffer is full, so the last unit copied gives way to the zero. Capacity 9 leaves the
    // eight units "<   42|a" and the zero, and the result is 9, not the 14 that the C library's
    // snprintf would report.
    buffer[capacity - 1] = 0;
    return static_cast<int>(capacity);
}

// Whether a buffer of capacity units can exist, so that its last unit is
// one to end a failed text with: all ones and the top bit are no such size.
bool hasLastUnit(std::size_t capacity) {
    // No object is larger than PTRDIFF_MAX bytes, so a greater unit count is an edge value and not
    // a real size. Writing to d[n - 1] for it would land outside the buffer; for all ones the
    // index is the largest size_t minus 1.
    return capacity <= static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(U);
}

// A result that is not the expected one, with errno when it is negative: the
// engine answers a conversion whose text found no memory with -1 and ENOMEM.
std::string unexpectedResult(int result, int error) {
    return "result " + std::to_string(result) + (result < 0 ? ", errno " + errnoName(error) : std::string());
}

// What a stream of the scene received, against the text; error is errno
// after the call.
std::string streamHolds(FILE* file, int result, int error, const std::string& expected) {
    // The length is compared first, so a failed call is reported with its errno and not as
    // differing bytes. The result counts bytes and not UTF-16 units: the six units of the stream
    // rows' text make 13.
    if (result != static_cast<int>(expected.size())) return unexpectedResult(result, error);
    return Scene::written(file) == expected ? "" : "the stream holds other bytes";
}

// Encodes each unit by itself and does not join surrogate pairs. The pair d83d de00 becomes two
// sequences of three bytes, ED A0 BD and ED B8 80, as in CESU-8, and not the one sequence of four
// bytes that UTF-8 has. The stream rows therefore expect this form from the library.
std::string utf8Of(const std::u16string& units) {
    std::string out;
    for (char16_t u : units) {
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            // Two bytes hold 11 bits: the upper five go behind the 110 marker and the lower six
            // behind 10. U+00E9 gives C3 A9.
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // Three bytes hold the full 16 bits of a unit, split 4, 6 and 6, so no fourth byte is
            // needed here. U+20AC gives E2 82 AC.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// For reports and dumps, whose output goes to the trace: the call itself is
// the case.
constexpr auto nothingToCheck = [](Scene&, const auto&, const auto&) { return std::string(); };

}  // namespace

// A va_list is no value the sweep could make edges of, so the signature given to Routine leaves it
// out and the row's lambda supplies the list with the fixed arguments. Most rows have a model,
// which works on arguments of the same types and states the expected result and buffer; the rows
// that write to a stream use a check on the real call instead.
Rows printRoutineRows() {
    return {
        Routine<int(FILE*, U*, const std::size_t*, const U*)>(
            "vvfprintfU16",
            [](FILE* f, U* d, const std::size_t* n, const U* fmt) {
                // Capturing by reference is sound because withUnitArguments runs the lambda before
                // it returns, while f, d, n and fmt are still alive.
                return withUnitArguments([&](va_list ap) { return exported<decltype(vvfprintfU16)>("vvfprintfU16")(f, d, n, fmt, ap); });
            })
            .valid([](Scene& s) { return std::tuple{static_cast<FILE*>(nullptr), s.filled<U>(21), static_cast<const std::size_t*>(s.array<std::size_t>({20})), format(s)}; })
            .model(formatted)
            .withErrno(),
        Routine<int(FILE*, U*, const std::size_t*, const U*, const void*)>(
            "vvfprintf_sU16",
            [](FILE* f, U* d, const std::size_t* n, const U* fmt, const void* unused) {
                // The extra pointer is handed through, but the model ignores it: whatever its
                // value, the result must be that of the same call without it.
                return withUnitArguments([&](va_list ap) {
                    return exported<decltype(vvfprintf_sU16)>("vvfprintf_sU16")(f, d, n, fmt, unused, ap);
                });
            })
            .valid([](Scene& s) {
                // The capacity of 8 is below the 14 units of the text, so the valid call is itself
                // the cut-off case: seven units "<   42|", a zero, and 8 as the result. The block
                // has 21 units, which leaves room to see a write beyond the capacity.
                return std::tuple{static_cast<FILE*>(nullptr), s.filled<U>(21), static_cast<const std::size_t*>(s.array<std::size_t>({8})), format(s),
                                  static_cast<const void*>(s.bytes(1))};
            })
            .model([](FILE* f, U* d, const std::size_t* n, const U* fmt, const void*) { return formatted(f, d, n, fmt); })
            .withErrno(),
        Routine<int(U*, std::size_t, const U*)>(
            "vsnprintfU16",
            [](U* d, std::size_t n, const U* fmt) {
                // This routine takes its capacity by value, so the model hands formatted the
                // address of its own copy. The valid capacity of 9 covers the cut-off text, while
                // the snprintfU16 row with 20 covers the fitting one.
                return withUnitArguments([&](va_list ap) { return exported<decltype(vsnprintfU16)>("vsnprintfU16")(d, n, fmt, ap); });
            })
            .valid([](Scene& s) { return std::tuple{s.filled<U>(21), std::size_t{9}, format(s)}; })
            .model([](U* d, std::size_t n, const U* fmt) { return formatted(nullptr, d, &n, fmt); })
            .withErrno(),
        Routine<int(U*, std::size_t, const U*)>(
            "snprintfU16",
            [](U* d, std::size_t n, const U* fmt) { return exported<decltype(snprintfU16)>("snprintfU16")(d, n, fmt, 42, kString, 255u); })
            .valid([](Scene& s) { return std::tuple{s.filled<U>(21), std::size_t{20}, format(s)}; })
            .model([](U* d, std::size_t n, const U* fmt) { return formatted(nullptr, d, &n, fmt); })
            .withErrno(),
        Routine<int(U*, const U*)>(
            "vsprintfU16",
            [](U* d, const U* fmt) {
                // Without a capacity nothing stops the write, so the valid buffer has exactly the
                // 15 units that the 14 characters and the zero need. A longer format or argument
                // needs a larger buffer here and in the sprintfU16 row.
                return withUnitArguments([&](va_list ap) { return exported<decltype(vsprintfU16)>("vsprintfU16")(d, fmt, ap); });
            })
            .valid([](Scene& s) { return std::tuple{s.filled<U>(15), format(s)}; })
            .model([](U* d, const U* fmt) { return formatted(nullptr, d, nullptr, fmt); })
            .withErrno(),
        Routine<int(U*, const U*)>(
            "sprintfU16", [](U* d, const U* fmt) { return exported<decltype(sprintfU16)>("sprintfU16")(d, fmt, 42, kString, 255u); })
            .valid([](Scene& s) { return std::tuple{s.filled<U>(15), format(s)}; })
            .model([](U* d, const U* fmt) { return formatted(nullptr, d, nullptr, fmt); })
            .withErrno(),
        Routine<int(FILE*, const U*)>(
            "vfprintfU16",
            [](FILE* f, const U* fmt) {
                // There is no buffer to compare here, so this row checks the stream's content and
                // the result itself, against the text that the models use.
                return withUnitArguments([&](va_list ap) { return exported<decltype(vfprintfU16)>("vfprintfU16")(f, fmt, ap); });
            })
            .valid([](Scene& s) { return std::tuple{s.file(), format(s)}; })
            .check([](Scene&, auto& args, int result) {
                const auto file = std::get<0>(args);
                const auto fmt = std::get<1>(args);
                // Saved before the stream is read back and before any message is built, since both
                // may change errno.
                const int error = errno;
                // The null cases come before streamHolds, which would read from a null stream, and
                // which would expect the text where a null format writes none.
                if (file == nullptr) return result == -1 && error == EBADF ? std::string() : "no EBADF for a null stream";
                if (fmt == nullptr) return result == -1 && error == EINVAL ? std::string() : "no EINVAL for a null format";
                return streamHolds(file, result, error, kText);
            }),
        Routine<int(FILE*, const U*)>(
            "fprintfU16", [](FILE* f, const U* fmt) { return exported<decltype(fprintfU16)>("fprintfU16")(f, fmt, 42, kString, 255u); })
            .valid([](Scene& s) { return std::tuple{s.file(), format(s)}; })
            .check([](Scene&, auto& args, int result) {
                const auto file = std::get<0>(args);
                const auto fmt = std::get<1>(args);
                // As in the vfprintfU16 row, errno is taken before any library call of the check
                // can overwrite it.
                const int error = errno;
                if (file == nullptr) return result == -1 && error == EBADF ? std::string() : "no EBADF for a null stream";
                if (fmt == nullptr) return result == -1 && error == EINVAL ? std::string() : "no EINVAL for a null format";
                return streamHolds(file, result, error, kText);
            }),
        Routine<int(const U*)>(
            "vprintfU16",
            [](const U* fmt) {
                // The valid format "%%" uses no argument, so the three in the list go unread,
                // which the rules of printf allow.
                return withUnitArguments([&](va_list ap) { return exported<decltype(vprintfU16)>("vprintfU16")(fmt, ap); });
            })
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"%%"))}; })
            .check([](Scene&, auto& args, int result) {
                const int error = errno;
                // "%%" prints one percent sign, so the result is 1. The output goes to standard
                // output, where the row cannot read it back; the result is all it judges. For a
                // null format it asks for -1, and errno appears in the message without being
                // compared.
                const int expected = std::get<0>(args) == nullptr ? -1 : 1;
                return result == expected ? std::string() : unexpectedResult(result, error);
            }),
        Routine<int(const U*)>("printfU16", [](const U* fmt) { return exported<decltype(printfU16)>("printfU16")(fmt); })
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"%%"))}; })
            .check([](Scene&, auto& args, int result) {
                const int error = errno;
                // The same expectation as for vprintfU16. The call passes no arguments at all,
                // which is sound as long as the valid format has no conversion that takes one.
                const int expected = std::get<0>(args) == nullptr ? -1 : 1;
                return result == expected ? std::string() : unexpectedResult(result, error);
            }),
        // The bounds-checked variants.
        Routine<int(char*, std::size_t, const char*)>(
            "vsnprintf_sRFB",
            [](char* d, std::size_t n, const char* fmt) {
                // The byte variants get the byte arguments, and their format is the ASCII twin of
                // kFormat, so kText is the expected text for them too.
                return withByteArguments([&](va_list ap) { return exported<decltype(vsnprintf_sRFB)>("vsnprintf_sRFB")(d, n, fmt, ap); });
            })
            .valid([](Scene& s) { return std::tuple{s.filled<char>(21), std::size_t{9}, static_cast<const char*>(s.text("<%5d|%-3s|%x>"))}; })
            .model([](char* d, std::size_t n, const char*) {
                // Size 0 must leave before the lines below, where n - 1 would wrap around and the
                // zero would be written outside the buffer.
                if (n == 0) return 0;
                const int result = std::snprintf(d, n, "%s", kText.c_str());
                // snprintf returns the length the text would need, here 14, whatever n is. With n
                // = 9 the test fails and the model answers 9, the capacity; with n = 15 or more it
                // answers 14.
                if (result >= 0 && static_cast<std::size_t>(result) < n) return result;
                d[n - 1] = 0;
                return static_cast<int>(n);
            })
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kLikeTheCLibrary),
        Routine<int(char*, std::size_t, const char*)>(
            "snprintf_sRFB",
            [](char* d, std::size_t n, const char* fmt) { return exported<int(char*, std::size_t, const char*, ...)>("snprintf_sRFB")(d, n, fmt, 42, "ab", 255u); })
            .valid([](Scene& s) { return std::tuple{s.filled<char>(21), std::size_t{20}, static_cast<const char*>(s.text("<%5d|%-3s|%x>"))}; })
            .model([](char* d, std::size_t n, const char*) {
                // The snprintf_sRFB row follows the rule of vsnprintf_sRFB: 0 for no room, the
                // capacity for a text cut off. Its valid size of 20 covers the fitting text, with
                // the result 14.
                if (n == 0) return 0;
                const int result = std::snprintf(d, n, "%s", kText.c_str());
                if (result >= 0 && static_cast<std::size_t>(result) < n) return result;
                d[n - 1] = 0;
                return static_cast<int>(n);
            })
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kLikeTheCLibrary),
        Routine<int(char*, std::size_t, const char*)>(
            "vsprintf_sRFB",
            [](char* d, std::size_t n, const char* fmt) {
                return withByteArguments([&](va_list ap) { return exported<decltype(vsprintf_sRFB)>("vsprintf_sRFB")(d, n, fmt, ap); });
            })
            .valid([](Scene& s) { return std::tuple{s.filled<char>(21), std::size_t{20}, static_cast<const char*>(s.text("<%5d|%-3s|%x>"))}; })
            .model([](char* d, std::size_t n, const char*) {
                // Here the sprintf family parts from the snprintf family: no room is a failure
                // with -1, not an empty success with 0.
                if (n == 0) return -1;
                const int result = std::snprintf(d, n, "%s", kText.c_str());
                if (result >= 0 && static_cast<std::size_t>(result) < n) return result;
                // A text that does not fit still leaves its first n - 1 characters and a zero in
                // the buffer, though the result is -1; a caller that ignores the result finds a
                // terminated string.
                d[n - 1] = 0;
                return -1;
            })
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kLikeTheCLibrary),
        Routine<int(char*, std::size_t, const char*)>(
            "sprintf_sRFB",
            [](char* d, std::size_t n, const char* fmt) { return exported<int(char*, std::size_t, const char*, ...)>("sprintf_sRFB")(d, n, fmt, 42, "ab", 255u); })
            .valid([](Scene& s) { return std::tuple{s.filled<char>(21), std::size_t{9}, static_cast<const char*>(s.text("<%5d|%-3s|%x>"))}; })
            .model([](char* d, std::size_t n, const char*) {
                if (n == 0) return -1;
                const int result = std::snprintf(d, n, "%s", kText.c_str());
                // The valid size of 9 makes this fail: snprintf answers 14, so the expected result
                // is -1 and the buffer holds "<   42|a" with its zero.
                if (result >= 0 && static_cast<std::size_t>(result) < n) return result;
                d[n - 1] = 0;
                return -1;
            })
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kLikeTheCLibrary),
        Routine<int(U*, std::size_t, const U*)>(
            "vsnprintf_sU16",
            [](U* d, std::size_t n, const U* fmt) {
                return withUnitArguments([&](va_list ap) { return exported<decltype(vsnprintf_sU16)>("vsnprintf_sU16")(d, n, fmt, ap); });
            })
            .valid([](Scene& s) { return std::tuple{s.filled<U>(21), std::size_t{9}, format(s)}; })
            .model([](U* d, std::size_t n, const U* fmt) {
                // Answered without a look at the pointers, so null ones with size 0 are no error;
                // formatted gives the same 0 for that capacity.
                if (n == 0) return 0;
                const int result = formatted(nullptr, d, &n, fmt);
                // Matters for a null format: formatted returns -1 without touching the buffer, yet
                // the bounds-checked variant must still put a zero in the last unit. For a cut-off
                // text the zero is there already. A null buffer and a size no buffer can have are
                // left out, as there is no last unit to write.
                if (d != nullptr && hasLastUnit(n) && (result < 0 || static_cast<std::size_t>(result) >= n)) d[n - 1] = 0;
                return result;
            })
            .withErrno(),
        Routine<int(U*, std::size_t, const U*)>(
            "snprintf_sU16",
            [](U* d, std::size_t n, const U* fmt) { return exported<decltype(snprintf_sU16)>("snprintf_sU16")(d, n, fmt, 42, kString, 255u); })
            .valid([](Scene& s) { return std::tuple{s.filled<U>(21), std::size_t{20}, format(s)}; })
            .model([](U* d, std::size_t n, const U* fmt) {
                if (n == 0) return 0;
                const int result = formatted(nullptr, d, &n, fmt);
                // With the valid size of 20, a null format has to give -1 and a zero in unit 19,
                // while the fitting text has its zero in unit 14 and leaves unit 19 as it was
                // filled.
                if (d != nullptr && hasLastUnit(n) && (result < 0 || static_cast<std::size_t>(result) >= n)) d[n - 1] = 0;
                return result;
            })
            .withErrno(),
        Routine<int(U*, std::size_t, const U*)>(
            "vsprintf_sU16",
            [](U* d, std::size_t n, const U* fmt) {
                return withUnitArguments([&](va_list ap) { return exported<decltype(vsprintf_sU16)>("vsprintf_sU16")(d, n, fmt, ap); });
            })
            .valid([](Scene& s) { return std::tuple{s.filled<U>(21), std::size_t{20}, format(s)}; })
            .model([](U* d, std::size_t n, const U* fmt) {
                // Differs from formatted, which gives 0 for capacity 0, so it has to be decided
                // before that call. The model does not set errno here.
                if (n == 0) return -1;
                const int result = formatted(nullptr, d, &n, fmt);
                // Turns the answer "capacity" of a full buffer into -1: capacity 14 gives 14 from
                // formatted, which is not less than n. The buffer keeps the cut-off text, and for
                // a null format it stays as it was, without the last zero that the vsnprintf_sU16
                // model adds.
                return result >= 0 && static_cast<std::size_t>(result) < n ? result : -1;
            })
            .withErrno(),
        Routine<int(U*, std::size_t, const U*)>(
            "sprintf_sU16",
            [](U* d, std::size_t n, const U* fmt) { return exported<decltype(sprintf_sU16)>("sprintf_sU16")(d, n, fmt, 42, kString, 255u); })
            .valid([](Scene& s) { return std::tuple{s.filled<U>(21), std::size_t{9}, format(s)}; })
            .model([](U* d, std::size_t n, const U* fmt) {
                if (n == 0) return -1;
                const int result = formatted(nullptr, d, &n, fmt);
                // With the valid size of 9, formatted returns 9, so the expected result is -1,
                // beside a buffer of eight units and a zero.
                return result >= 0 && static_cast<std::size_t>(result) < n ? result : -1;
            })
            .withErrno(),
    };
}

// The rows outlive this function, so their lambdas capture the local helpers by copy ([=]); a
// capture by reference would dangle once the rows are returned.
Rows streamRoutineRows() {
    // Six units and room behind them, so that a size or count one past the
    // valid one stays inside the block.
    const auto text = [](Scene& s) { return static_cast<const U*>(s.units(u"a\u00e9\u20ac\xd83d\xde00z", 6)); };
    // The text has units of one, two and three bytes and a surrogate pair: 1 + 2 + 3 + 3 + 3 + 1 =
    // 13 bytes. A hex escape takes in all hex digits that follow, so the character after \xde00
    // must not be one; z ends it.
    const std::string textBytes = utf8Of(u"a\u00e9\u20ac\xd83d\xde00z");
    return {
        Routine<decltype(fwrite_unlockedU16)>("fwrite_unlockedU16")
            .valid([=](Scene& s) { return std::tuple{text(s), std::size_t{2}, std::size_t{3}, s.file(), s.filled<std::size_t>(1), 0}; })
            .check([=](Scene&, auto& args, std::size_t items) {
                const auto p = std::get<0>(args);
                const auto size = std::get<1>(args);
                const auto count = std::get<2>(args);
                const auto file = std::get<3>(args);
                const auto bytes = std::get<4>(args);
                const std::string got = Scene::written(file);
                // Size counts units per item, not bytes, so size * count is the number of units
                // written: 2 * 3 = 6. The expected bytes come from the same memory the call read,
                // so a swept size of 3, which takes nine units, is judged correctly whatever lies
                // behind the text.
                const std::string expected = utf8Of(std::u16string(reinterpret_cast<const char16_t*>(p), size * count));
                if (got != expected) return std::string("the stream holds other bytes");
                // When size or count is 0 the result has to be 0 items. This needs its own branch
                // because the last line would ask for count, which is 3 when only the size is 0.
                if (size * count == 0) return items == 0 && (bytes == nullptr || *bytes == 0) ? std::string() : "not 0 for nothing";
                // The byte count is an optional output: a null pointer is accepted, otherwise it
                // must be the encoded length, 13 for the valid call.
                if (bytes != nullptr && *bytes != expected.size()) return std::string("byte count differs");
                // The result counts whole items, so the valid call gives 3, neither the 6 units
                // nor the 13 bytes.
                return items == count ? std::string() : "items " + std::to_string(items);
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(3, kLikeTheCLibrary)
            .bounds(1, kPastTheBuffer)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(u16_fwriteU16)>("u16_fwriteU16")
            .valid([=](Scene& s) { return std::tuple{text(s), std::size_t{1}, std::size_t{6}, s.file(), s.filled<std::size_t>(1)}; })
            .check([=](Scene&, auto& args, std::size_t items) {
                const auto p = std::get<0>(args);
                const auto size = std::get<1>(args);
                const auto count = std::get<2>(args);
                const auto file = std::get<3>(args);
                const auto bytes = std::get<4>(args);
                // With size 1 and count 6 this covers the same six units as the row before,
                // divided into items of one unit, so that the result is 6.
                const std::string expected = utf8Of(std::u16string(reinterpret_cast<const char16_t*>(p), size * count));
                if (Scene::written(file) != expected) return std::string("the stream holds other bytes");
                if (bytes != nullptr && *bytes != expected.size()) return std::string("byte count differs");
                // A size of 0 makes the result 0 even though count is still 6, as for the C
                // library's fwrite.
                return items == (size * count == 0 ? 0 : count) ? std::string() : "items " + std::to_string(items);
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(3, kLikeTheCLibrary)
            .bounds(1, kPastTheBuffer)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(u16_fwriteU)>("u16_fwriteU")
            .valid([=](Scene& s) { return std::tuple{text(s), std::size_t{1}, std::size_t{6}, s.file(), s.filled<std::size_t>(1)}; })
            .check([=](Scene&, auto& args, std::size_t items) {
                const auto p = std::get<0>(args);
                const auto size = std::get<1>(args);
                const auto count = std::get<2>(args);
                const auto file = std::get<3>(args);
                const auto bytes = std::get<4>(args);
                // u16_fwriteU is held to the same contract as u16_fwriteU16: the input is read as
                // UTF-16 units and the stream receives their encoded bytes.
                const std::string expected = utf8Of(std::u16string(reinterpret_cast<const char16_t*>(p), size * count));
                if (Scene::written(file) != expected) return std::string("the stream holds other bytes");
                if (bytes != nullptr && *bytes != expected.size()) return std::string("byte count differs");
                return items == (size * count == 0 ? 0 : count) ? std::string() : "items " + std::to_string(items);
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(3, kLikeTheCLibrary)
            .bounds(1, kPastTheBuffer)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(fwriteU16)>("fwriteU16")
            .valid([=](Scene& s) { return std::tuple{text(s), std::size_t{2}, std::size_t{3}, s.file()}; })
            .check([=](Scene&, auto& args, std::size_t items) {
                const auto p = std::get<0>(args);
                const auto size = std::get<1>(args);
                const auto count = std::get<2>(args);
                const auto file = std::get<3>(args);
                const std::string expected = utf8Of(std::u16string(reinterpret_cast<const char16_t*>(p), size * count));
                if (Scene::written(file) != expected) return std::string("the stream holds other bytes");
                // This routine has no byte count to check; the valid call must return 3 items for
                // its six units.
                return items == (size * count == 0 ? 0 : count) ? std::string() : "items " + std::to_string(items);
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(3, kLikeTheCLibrary)
            .bounds(1, kPastTheBuffer)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(putc_unlockedU16)>("putc_unlockedU16")
            .valid([](Scene& s) { return std::tuple{int{0x20ac}, s.file()}; })
            .check([](Scene&, auto& args, int result) {
                const auto c = std::get<0>(args);
                const auto file = std::get<1>(args);
                // The bytes come from the low 16 bits of the argument, while the result must equal
                // the whole int as passed. The valid 0x20ac writes the three bytes E2 82 AC and
                // returns 0x20ac, not a byte count.
                const std::string expected = utf8Of(std::u16string(1, static_cast<char16_t>(c)));
                return result == c && Scene::written(file) == expected ? std::string() : "not the unit's bytes";
            })
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(fputcU16)>("fputcU16")
            .valid([](Scene& s) { return std::tuple{int{0x20ac}, s.file()}; })
            .check([](Scene&, auto& args, int result) {
                const auto c = std::get<0>(args);
                const auto file = std::get<1>(args);
                const std::string expected = utf8Of(std::u16string(1, static_cast<char16_t>(c)));
                // The same rule as for putc_unlockedU16: the unit comes back and its encoded bytes
                // are in the stream.
                return result == c && Scene::written(file) == expected ? std::string() : "not the unit's bytes";
            })
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(fputsU16)>("fputsU16")
            .valid([=](Scene& s) { return std::tuple{text(s), s.file()}; })
            .check([=](Scene&, auto& args, int result) { return streamHolds(std::get<1>(args), result, errno, textBytes); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(putsU16)>("putsU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u""))}; })
            .check([](Scene&, auto&, int result) { return result == 1 ? std::string() : unexpectedResult(result, errno); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(fputcU)>("fputcU")
            .valid([](Scene& s) { return std::tuple{int{'a'}, s.file()}; })
            .check([](Scene&, auto& args, int result) {
                // This row leaves null streams in the sweep, so the stream is tested before it is
                // read back. The routine must return 0 and write nothing, even for a valid
                // character and stream.
                FILE* file = std::get<1>(args);
                return result == 0 && (file == nullptr || Scene::written(file).empty()) ? std::string() : "a placeholder wrote";
            }),
        Routine<decltype(fputsU)>("fputsU")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("a")), s.file()}; })
            .check([](Scene&, auto& args, int result) {
                // As for fputcU, a null stream is a swept case and must give 0 as well.
                FILE* file = std::get<1>(args);
                return result == 0 && (file == nullptr || Scene::written(file).empty()) ? std::string() : "a placeholder wrote";
            }),
        Routine<decltype(putsU)>("putsU")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("a"))}; })
            .check([](Scene&, auto&, int result) { return result == 0 ? std::string() : "a placeholder wrote"; }),
    };
}

// These routines work on the library's global trace settings and on the trace output. Where a
// result can be seen, in a global, in errno or in the last trace record, the row checks it; the
// others ask that the call comes back.
Rows traceRoutineRows() {
    return {
        Routine<decltype(u16_set_trace)>("u16_set_trace")
            .valid([](Scene&) { return std::tuple{u16_trace_func, 16u}; })
            .check([](Scene&, auto& args, const auto&) {
                const auto function = std::get<0>(args);
                const auto level = std::get<1>(args);
                // For a null function the check asks for the level alone and makes no claim about
                // the function that stays in place. The level is passed unsigned and stored
                // signed, hence the cast.
                const bool set = u16_trace_level == static_cast<int>(level) && (function == nullptr || u16_trace_func == function);
                // Called after the comparison has been stored, so that it runs for a right and for
                // a wrong outcome, and the level set here does not carry over into later cases.
                quietTrace();
                return set ? std::string() : "the level or function was not set";
            }),
        Routine<decltype(u16_set_cmdline)>("u16_set_cmdline")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text(std::string(300, 'c')))}; })
            .check([](Scene&, auto& args, const auto&) {
                const char* text = std::get<0>(args);
                // Null must leave an empty command line; it is handled apart because a std::string
                // cannot be made from a null pointer. The valid 300 characters must be cut to 256,
                // and shorter texts are kept whole.
                const std::string expected = text == nullptr ? "" : std::string(text).substr(0, 256);
                // The comparison reads u16_cmdline up to its zero, so it also demands that the
                // cut-off text is terminated right after its 256 bytes.
                return expected == u16_cmdline ? std::string() : "not the first 256 bytes";
            }),
        Routine<decltype(u16_traceMsg)>("u16_traceMsg")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text(std::string(2000, 'm'))), static_cast<const char*>(s.text("file.c")), 7, 1}; })
            .check([](Scene&, auto&, const auto&) {
                const std::string& record = lastTraceRecord();
                // The message of 2000 bytes is longer than a record may be, so the valid call
                // exercises the cut: the record must not exceed 1023 bytes.
                return record.size() <= 1023 ? std::string() : "a record of " + std::to_string(record.size()) + " bytes";
            })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(u16_endTraceMsg)>("u16_endTraceMsg").valid([](Scene&) { return std::tuple{}; }).check(nothingToCheck),
        Routine<decltype(u16_trace_to_stderr)>("u16_trace_to_stderr")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("export sweep")), 12}; })
            .check(nothingToCheck)
            .nullUndefined(0, kLikeTheCLibrary)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(u16_rawDump)>("u16_rawDump")
            .valid([](Scene& s) { return std::tuple{static_cast<const void*>(s.bytes(18, 'r')), std::size_t{17}}; })
            .check(nothingToCheck)
            .nullUndefined(0, kCallersMemory)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(u16_charDump)>("u16_charDump")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcdefghi")), std::size_t{9}}; })
            .check(nothingToCheck)
            .nullUndefined(0, kCallersMemory)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(u16_rawAndCharDump)>("u16_rawAndCharDump")
            .valid([](Scene& s) {
                // Start and end must point into the same string, so it is made once and kept; two
                // calls of units would give two unrelated blocks. The end, text + 8, lies just
                // past the h.
                const U* text = s.units(u"abcdefgh");
                return std::tuple{static_cast<const unsigned char*>(s.array<unsigned char>({2, 0xc3, 0x28})), text, text + 8};
            })
            .check(nothingToCheck)
            .nullUndefined(0, kCallersMemory)
            .nullUndefined(1, kOneString)
            .nullUndefined(2, kOneString),
        Routine<decltype(u16_rawStrDump)>("u16_rawStrDump")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text(std::string(100, 'd')))}; })
            .check(nothingToCheck)
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(u16_rawFileDumpOpt)>("u16_rawFileDumpOpt")
            .valid([](Scene& s) {
                // The dump depends on this variable, so it is set before the call and removed
                // again in the check; the two lambdas belong together.
                setenv("NLSUI_FILE_TRACE", "1", 1);
                FILE* file = s.file();
                std::fputs("some bytes of the stream", file);
                // Puts the position at 0, the value the check compares with. C also requires a
                // repositioning or a flush between writing to an update stream and reading from
                // it.
                std::rewind(file);
                return std::tuple{file};
            })
            .check([](Scene&, auto& args, int result) {
                // The dump must leave the stream where it was.
                const bool kept = std::ftell(std::get<0>(args)) == 0;
                // Removed before the return, so that it is gone after a failed check too.
                unsetenv("NLSUI_FILE_TRACE");
                return result == 0 && kept ? std::string() : "the stream moved";
            })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(u16_malloc_error)>("u16_malloc_error")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("fn")), static_cast<const char*>(s.text("file.c")), 7}; })
            .check([](Scene&, auto&, const auto&) { return errno == ENOMEM ? std::string() : "errno is not ENOMEM"; })
            .nullUndefined(0, kCallersNames)
            .nullUndefined(1, kCallersNames),
        Routine<decltype(u16_array_short)>("u16_array_short")
            .valid([](Scene& s) {
                return std::tuple{static_cast<const char*>(s.text("LEN")), static_cast<const char*>(s.text("fn")),
                                  static_cast<const char*>(s.text("array")), static_cast<const char*>(s.text("file.c")), 7};
            })
            .check(nothingToCheck)
            .nullUndefined(0, kCallersNames)
            .nullUndefined(1, kCallersNames)
            .nullUndefined(2, kCallersNames)
            .nullUndefined(3, kCallersNames),
        Routine<decltype(u16_utf8conv_error)>("u16_utf8conv_error")
            .valid([](Scene& s) {
                // The byte e1 opens a sequence of three bytes, but the parenthesis after it cannot
                // continue one, so the input is invalid from its third byte on. The length of 4
                // ends behind the parenthesis. The cast goes through void* because static_cast
                // does not convert char* to unsigned char* directly.
                return std::tuple{s.filled<U>(4), static_cast<const unsigned char*>(static_cast<void*>(s.text("ab\xe1(z"))), std::size_t{4},
                                  static_cast<const char*>(s.text("file.c")), 7, static_cast<const char*>(s.text("fn"))};
            })
            .check([](Scene&, auto& args, int result) {
                U* dest = std::get<0>(args);
                // The two good units are asked for only where they can exist: a null destination
                // receives nothing, and a swept length of 0 or 1 does not reach the b.
                const bool decoded = dest == nullptr || std::get<2>(args) < 2 || (dest[0] == u'a' && dest[1] == u'b');
                return result == 0 && decoded ? std::string() : "not the units before the invalid sequence";
            })
            .nullUndefined(1, kLikeTheCLibrary)
            .nullUndefined(3, kCallersNames)
            .nullUndefined(5, kCallersNames)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(u16_traceFopen)>("u16_traceFopen")
            .valid([](Scene& s) {
                return std::tuple{static_cast<const char*>(s.text(std::string(100, 'p'))), 3, static_cast<const char*>(s.text("fn")),
                                  static_cast<const char*>(s.text("file.c")), 7};
            })
            .check([](Scene&, auto&, const auto&) {
                // The path of 100 characters must appear as three dots and its last 80. The
                // quotation marks on both sides fix the count, since 79 or 81 characters would not
                // match; the search ignores what else the record holds.
                return lastTraceRecord().find("\"..." + std::string(80, 'p') + "\"") != std::string::npos ? std::string()
                                                                                                        : "not the path's last 80 bytes";
            })
            .nullUndefined(0, kCallersNames)
            .nullUndefined(2, kCallersNames)
            .nullUndefined(3, kCallersNames),
        Routine<decltype(u16_internalErrorMsg)>("u16_internalErrorMsg")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("file.c")), 7}; })
            .check(nothingToCheck)
            .nullUndefined(0, kCallersNames),
        Routine<decltype(u16_unknownFormatStr)>("u16_unknownFormatStr")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"%y and more")), U{'y'}, static_cast<const char*>(s.text("file.c")), 7}; })
            .check(nothingToCheck)
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(2, kCallersNames),
        Routine<decltype(dbgAlignCheckStringU16)>("dbgAlignCheckStringU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"ab"))}; })
            .check([](Scene&, auto& args, const U* result) {
                // The very pointer must come back, not an equal copy. Null is not excluded in this
                // row, so a null string must give null.
                return result == std::get<0>(args) ? std::string() : "the string did not come back";
            }),
    };
}

}  // namespace keldor::exports
