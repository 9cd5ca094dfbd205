// Rows of the UTF-16 wrappers of C library calls (files, directories,
// environment, process, dynamic loading, time formatting), the decimal
// conversion of doubles, the argument arrays and the reporters. The peer of
// a wrapper is the C library call it wraps, made with the UTF-8 form of the
// same arguments: the wrapper's result and errno must be the C library's,
// with each side effect undone before the peer runs. Files live in a
// scratch directory of the sweep.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "crt/i18n/qevu16/nlsui.h"
#include "tests/exports/Contracts.hpp"
#include "tests/exports/RoutineRows.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace keldor::exports {

namespace {

using namespace contract;
using U = CHAR_T;
// Given as the reason where a report argument's null is declared undefined through nullUndefined.
constexpr const char* kCallersNames =
    "the source file, function and array names of a report come from the caller's code and are always given";
// argumentArray has three slots for two strings, so a count of 3 would take the closing null for a
// string. convertedArray would then hand that null to Utf8sToU2s as well.
constexpr const char* kArgumentCount =
    "a count past the array's strings, onto its closing null: the contract has the caller pass the number of strings";
// A mode of -1 has every bit set and the largest int all but the sign bit, so both carry this
// flag. The dlopenU16 row skips those two values with this reason.
constexpr const char* kDeepBind =
    "the mode holds RTLD_DEEPBIND, which the sanitizer runtime refuses to load (not the wrapper's doing)";
constexpr const char* kOutParameter = "an out-parameter of the ecvt contract, which the caller always passes";

// The sweep's directory, with a file "file" in it, and the working directory
// the sweep started in.
const keldor::test::ScratchDirectory& scratch() {
    // Both statics are set up on the first call, in this order, so the directory exists before the
    // file is made in it. Later calls return the same directory.
    static const keldor::test::ScratchDirectory directory("keldor-export-sweep-");
    static const bool made = [] {
        // The file is created empty and closed at once. The chmod, access, fopen and open rows all
        // work on it.
        std::fclose(std::fopen(directory.path("file").c_str(), "w"));
        return true;
    }();
    (void)made;
    return directory;
}
const std::string& startDirectory() {
    static const std::string start = [] {
        char path[4096];
        // The root stands in when getcwd fails, so the string is not empty and can be given to
        // chdir.
        return std::string(getcwd(path, sizeof path) != nullptr ? path : "/");
    }();
    return start;
}

std::u16string wide(const std::string& ascii) {
    // Each byte becomes one unit, which is right for ASCII only. Where char is signed, a byte such
    // as 0xC3 would be sign-extended to the unit 0xFFC3.
    return std::u16string(ascii.begin(), ascii.end());
}
// The UTF-8 form of a UTF-16 argument (the sweep's arguments are ASCII).
std::string narrow(const U* s) {
    std::string out;
    // The cast keeps only the low byte of a unit. The pointer must not be null and the text must
    // end in a zero unit, so callers test for null first or go through narrowOrNull.
    for (; *s != 0; ++s) out += static_cast<char>(*s);
    return out;
}
// The returned pointer reads from holder, so holder must outlive every use of it and must not be
// reused for a second argument at the same time. A null argument stays null, so that the peer is
// asked the same question as the wrapper.
const char* narrowOrNull(const U* s, std::string& holder) {
    if (s == nullptr) return nullptr;
    holder = narrow(s);
    return holder.c_str();
}

// "<result> errno <e>", errno counted only for a failure.
std::string outcome(long long result, int error, bool failed) {
    // A result of -1 with errno 2 reads "-1 errno 2", while a result of 0 reads just "0". A
    // successful call may leave any value in errno, so comparing it there would report differences
    // that mean nothing.
    return std::to_string(result) + (failed ? " errno " + std::to_string(error) : "");
}

// The wrapper's outcome against the C library's: undo reverses a call's
// effect, peer makes the C library's call.
template <class R, class Undo, class Peer>
std::string likeTheCLibrary(R result, Undo undo, Peer peer) {
    // Read before anything else, because undo makes C library calls that can overwrite errno.
    // Callers must arrive here with errno as the wrapper left it, or restore it first as the
    // rename row does.
    const int error = errno;
    const bool failed = result == R(-1);
    // The wrapper's effect must be gone before the peer runs. Otherwise a second mkdir of the same
    // path, for example, would fail with EEXIST although the wrapper rightly succeeded.
    undo(result);
    // Cleared so that an error from undo is not mistaken for one set by the peer.
    errno = 0;
    const R expected = peer();
    const int expectedError = errno;
    // The peer's effect is reversed too, after its errno has been saved, so that the next call of
    // the row starts from the same state.
    undo(expected);
    const std::string got = outcome(static_cast<long long>(result), error, failed);
    const std::string want = outcome(static_cast<long long>(expected), expectedError, expected == R(-1));
    // An empty string means agreement, here and in the checks of the rows. Any other text
    // describes the difference.
    return got == want ? "" : got + ", the C library gives " + want;
}

// The C library's answer to a null path, which its declarations forbid
// passing: EFAULT, as the kernel gives.
template <class Call>
int orFault(const char* path, Call call) {
    // The call runs only for a path that is not null. Setting errno here lets likeTheCLibrary
    // treat the refusal like any other failed call.
    if (path != nullptr) return call();
    errno = EFAULT;
    return -1;
}

// Calls f with a va_list holding the sweep's file mode.
int withMode(int (*f)(const U*, int, va_list), const U* path, int flags, ...) {
    // Only a variadic function can build a va_list, so the mode arrives as the unnamed argument
    // after flags. The list is valid between va_start and va_end, and f must therefore run between
    // them.
    va_list list;
    va_start(list, flags);
    const int result = f(path, flags, list);
    va_end(list);
    return result;
}

void closeIfOpen(int fd) {
    // A negative value is a failed open. Calling close on it would replace the errno of that open
    // with EBADF, and the peers of the open rows call this before their errno is read.
    if (fd >= 0) close(fd);
}

// An argument array of the sweep: two strings, the second not ASCII.
char** argumentArray(Scene& s) {
    // The third slot is the closing null that ends the array for routines which take no count.
    char** array = s.pointers<char>(3);
    array[0] = s.text("a");
    // The two bytes C3 A9 are one character, U+00E9, so a routine that widened byte by byte would
    // give two units instead of one and be noticed.
    array[1] = s.text("b\xc3\xa9");
    return array;
}

// The converted array against its source, then freed with its own routine.
std::string convertedArray(CHAR_T** array, char** source, int count) {
    // A conversion that finds no memory answers null with ENOMEM.
    if (array == nullptr) return errno == ENOMEM ? "no array: ENOMEM" : "no array";
    std::string problem;
    int i = 0;
    // The loop stops at the first entry that differs. If it finishes without a problem, i equals
    // count and names the slot that must hold the closing null.
    for (; i < count && problem.empty(); ++i) {
        U expected[16];
        // The expected text comes from the single-string conversion, into 16 units. The strings of
        // argumentArray are one character each and fit easily.
        Utf8sToU2s(expected, source[i], 16);
        if (array[i] == nullptr || unitsOf(array[i]) != unitsOf(expected)) problem = "entry " + std::to_string(i) + " differs";
    }
    // With a count of 0 the loop does not run and array[0] itself must be null. After an earlier
    // problem i is not at the end, so this test is left out.
    if (problem.empty() && array[i] != nullptr) problem = "the array does not end after its entries";
    // Freed on the failure paths as well, and only after the last read of the array.
    exported<decltype(nlsui_freeenvironU)>("nlsui_freeenvironU")(array);
    return problem;
}

// The time formatting rule over the C library's strftime.
std::size_t formattedTime(U* buffer, std::size_t length, const U* format, const struct tm* time) {
    // Each refusal returns 0 and leaves the buffer untouched. The tests come before narrow, which
    // reads through the format pointer.
    if (buffer == nullptr || format == nullptr) return 0;
    char text[256];
    // strftime returns 0 both for a text that does not fit and for an empty one, and either way
    // the answer here is 0.
    if (std::strftime(text, sizeof text, narrow(format).c_str(), time) == 0) return 0;
    const std::size_t n = std::strlen(text);
    // The terminator needs a unit of its own. The row's format gives "2001-02-03 04", 13
    // characters, so a length of 14 succeeds and returns 13, while a length of 13 returns 0.
    if (n >= length) return 0;
    // The loop includes index n to copy the terminator. Going through unsigned char keeps a byte
    // of 0x80 or more from being sign-extended into a wrong unit.
    for (std::size_t i = 0; i <= n; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
    return n;
}

// The ecvt rule: the mantissa's digits, the decimal point and the sign.
std::string ecvtOf(double value, int digits, int& point, int& sign) {
    // The limit keeps the text inside its 512 bytes: a sign, 502 digits, the point and an exponent
    // of up to five characters make 509, plus the terminator.
    digits = digits > 502 ? 502 : digits;
    char text[512];
    // The flags fix the layout that the parsing below relies on: '+' puts a sign at text[0] even
    // for positive values, '-' moves padding to the end, and '#' keeps the point when no digits
    // follow it. For 1234.5 and 3 digits the text is "+1.23e+03" and one space, giving the
    // mantissa "123", the point 4 and the sign 0.
    if (digits >= 1)
        std::snprintf(text, sizeof text, "%-+#*.*e", digits + 7, digits - 1, value);
    else
        std::snprintf(text, sizeof text, "%-+#*.*e", 8, 0, value);
    // Taken from the text and not from a comparison with zero, so negative zero also counts as
    // negative.
    sign = text[0] == '-' ? 1 : 0;
    std::string mantissa;
    // The value must be finite, since the text of an infinity or a NaN has no exponent to find.
    // The nlsui_ecvt check sorts those values out before calling.
    const char* e = std::strchr(text, 'e');
    // Starts after the sign and leaves out the point. With digits below 1 the mantissa stays
    // empty, yet the sign and the exponent are still taken from a text rounded to one digit: 9.6
    // prints as "+1.e+01" and gives the point 2.
    for (const char* p = text + 1; digits >= 1 && p < e && static_cast<int>(mantissa.size()) < digits; ++p)
        if (*p != '.') mantissa += *p;
    // The exponent counts from the first digit, the decimal point from before it, hence the 1
    // added: e+03 becomes 4. Zero prints with e+00 and would give 1, but the rule asks for 0.
    point = value == 0.0 ? 0 : std::atoi(e + 1) + 1;
    return mantissa;
}

// Gives 3 February 2001, 04:00, as tm_year counts from 1900 and tm_mon from 0. The weekday and the
// day of the year stay 0 and do not match this date, so a format that prints them would show wrong
// values.
struct tm sweepTime() {
    struct tm t {};
    t.tm_year = 101;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 4;
    return t;
}

}  // namespace

// In each row, valid builds arguments the routine must accept, and check receives the arguments
// actually used with the result. Since other values such as null can arrive there, a check tests
// its arguments before it reads through them.
Rows wrapperRoutineRows() {
    // The rows copy this lambda with [=], because a reference to a local would dangle once the
    // function has returned. The cast gives the tuple element the parameter's exact type, const
    // U*.
    const auto path = [](Scene& s, const char* name) { return static_cast<const U*>(s.units(wide(scratch().path(name)))); };
    return {
        Routine<decltype(mkdirU16)>("mkdirU16")
            .valid([=](Scene& s) { return std::tuple{path(s, "made"), mode_t{0700}}; })
            .check([](Scene&, auto& args, int result) {
                const auto p = std::get<0>(args);
                const auto mode = std::get<1>(args);
                std::string holder;
                const char* c = narrowOrNull(p, holder);
                // The directory is removed only if this call made it. On a failure c may be null
                // or name something that was there before.
                return likeTheCLibrary(result, [&](int r) { if (r == 0) rmdir(c); }, [&] { return orFault(c, [&] { return mkdir(c, mode); }); });
            }),
        Routine<decltype(chmodU16)>("chmodU16")
            .valid([=](Scene& s) { return std::tuple{path(s, "file"), mode_t{0640}}; })
            .check([](Scene&, auto& args, int result) {
                const auto p = std::get<0>(args);
                const auto mode = std::get<1>(args);
                std::string holder;
                const char* c = narrowOrNull(p, holder);
                // Runs whatever the result was and names the file directly, not through the
                // argument, which may be null. Mode 0600 leaves the file readable and writable for
                // the rows that open it later.
                const auto undo = [](int) { chmod(scratch().path("file").c_str(), 0600); };
                return likeTheCLibrary(result, undo, [&] { return orFault(c, [&] { return chmod(c, mode); }); });
            }),
        Routine<decltype(chdirU16)>("chdirU16")
            .valid([=](Scene& s) { return std::tuple{static_cast<const U*>(s.units(wide(scratch().path())))}; })
            .check([](Scene&, auto& args, int result) {
                std::string holder;
                const char* c = narrowOrNull(std::get<0>(args), holder);
                // The negation uses up the result of chdir, which a plain cast to void does not do
                // for functions marked as having a result that must be used.
                const auto undo = [](int) { (void)!chdir(startDirectory().c_str()); };
                return likeTheCLibrary(result, undo, [&] { return orFault(c, [&] { return chdir(c); }); });
            }),
        Routine<decltype(accessU16)>("accessU16")
            .valid([=](Scene& s) { return std::tuple{path(s, "file"), R_OK}; })
            .check([](Scene&, auto& args, int result) {
                const auto p = std::get<0>(args);
                const auto mode = std::get<1>(args);
                std::string holder;
                const char* c = narrowOrNull(p, holder);
                // access changes nothing, so there is nothing to undo.
                return likeTheCLibrary(result, [](int) {}, [&] { return orFault(c, [&] { return access(c, mode); }); });
            }),
        Routine<decltype(removeU16)>("removeU16")
            .valid([=](Scene& s) {
                // Created anew for each set of arguments, because a successful call removes it.
                std::fclose(std::fopen(scratch().path("victim").c_str(), "w"));
                return std::tuple{path(s, "victim")};
            })
            .check([](Scene&, auto& args, int result) {
                std::string holder;
                const char* c = narrowOrNull(std::get<0>(args), holder);
                // Puts the file back after the wrapper, so that the peer finds something to
                // remove. Without it the peer would fail with ENOENT where the wrapper had
                // succeeded. If the file is still there, opening it for writing only empties it.
                const auto undo = [](int) { std::fclose(std::fopen(scratch().path("victim").c_str(), "w")); };
                return likeTheCLibrary(result, undo, [&] { return orFault(c, [&] { return std::remove(c); }); });
            }),
        Routine<decltype(renameU16)>("renameU16")
            .valid([=](Scene& s) {
                std::fclose(std::fopen(scratch().path("from").c_str(), "w"));
                return std::tuple{path(s, "from"), path(s, "to")};
            })
            .check([](Scene&, auto& args, int result) {
                const auto from = std::get<0>(args);
                const auto to = std::get<1>(args);
                // Saved first, since the rename on the next line can fail and overwrite it.
                const int error = errno;
                // Moves the file back before the null test returns, so that every path out of this
                // check leaves it under its old name. If the wrapper moved nothing, this rename
                // normally just fails.
                std::rename(scratch().path("to").c_str(), scratch().path("from").c_str());
                if (from == nullptr || to == nullptr)
                    return result == -1 && error == EFAULT ? std::string() : "a null path is not refused with EFAULT";
                // likeTheCLibrary takes errno as the wrapper's, so the saved value goes back. Its
                // first undo then finds the file already moved back, and the error this causes is
                // cleared before the peer runs.
                errno = error;
                // Two holders, because both narrowed paths must be alive during the one call.
                std::string a, b;
                const auto undo = [](int) { std::rename(scratch().path("to").c_str(), scratch().path("from").c_str()); };
                return likeTheCLibrary(result, undo, [&] { return std::rename(narrowOrNull(from, a), narrowOrNull(to, b)); });
            }),
        Routine<decltype(dlopenU16)>("dlopenU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"libm.so.6")), RTLD_LAZY}; })
            .check([](Scene&, auto& args, void* handle) {
                const auto p = std::get<0>(args);
                const auto mode = std::get<1>(args);
                std::string holder;
                // The wrapper's handle is still open here. The dynamic linker gives the same
                // handle for an object that is already loaded, so equal pointers mean the same
                // library. A null name is passed on, as dlopen defines it to mean the main
                // program.
                void* expected = dlopen(narrowOrNull(p, holder), mode);
                const bool same = handle == expected;
                // Closed only after the comparison: closing first could unload the library, and a
                // fresh load might get another handle. Each successful dlopen is matched by one
                // dlclose.
                if (handle != nullptr) dlclose(handle);
                if (expected != nullptr) dlclose(expected);
                return same ? std::string() : "not the C library's handle";
            })
            .skip(1, "-1", kDeepBind)
            .skip(1, "max", kDeepBind),
        Routine<decltype(dlsymU16)>("dlsymU16")
            .valid([](Scene& s) {
                // RTLD_NOLOAD returns a handle only if the library is already in the process, so
                // no second copy is loaded. Being static, the handle is fetched once and stays
                // open for all later calls.
                static void* library = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
                return std::tuple{library, static_cast<const U*>(s.units(u"strnlenU16"))};
            })
            .check([](Scene&, auto& args, void* address) {
                const auto handle = std::get<0>(args);
                const auto name = std::get<1>(args);
                // Saved before the dlsym call below, and needed only for the refusal of a null
                // name.
                const int error = errno;
                if (name == nullptr)
                    return address == nullptr && error == EINVAL ? std::string() : "a null name is not refused with EINVAL";
                // The null name has been dealt with by now, so narrow can read through it.
                return address == dlsym(handle, narrow(name).c_str()) ? std::string() : "not the C library's address";
            }),
        Routine<decltype(systemU16)>("systemU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"exit 3"))}; })
            .check([](Scene&, auto& args, int result) {
                std::string holder;
                const char* c = narrowOrNull(std::get<0>(args), holder);
                // No orFault here: system defines a null command as the question whether a shell
                // is available, so null goes to the peer too. For "exit 3" both sides give the
                // wait status, 3 in the second byte or 768, and not 3 itself.
                return likeTheCLibrary(result, [](int) {}, [&] { return std::system(c); });
            }),
        Routine<decltype(fopenU16)>("fopenU16")
            .valid([=](Scene& s) { return std::tuple{path(s, "file"), static_cast<const U*>(s.units(u"r"))}; })
            .check([](Scene&, auto& args, FILE* file) {
                const auto p = std::get<0>(args);
                const auto mode = std::get<1>(args);
                // Closed before the tests, so that no return leaves the stream open. Only the
                // pointer's being null or not is used afterwards.
                if (file != nullptr) std::fclose(file);
                if (p == nullptr || mode == nullptr) return file == nullptr ? std::string() : "a null argument opened a file";
                FILE* expected = std::fopen(narrow(p).c_str(), narrow(mode).c_str());
                // Two streams have different addresses even for the same file, so only success or
                // failure can be compared.
                const bool same = (file != nullptr) == (expected != nullptr);
                if (expected != nullptr) std::fclose(expected);
                return same ? std::string() : "not the C library's outcome";
            }),
        Routine<int(const U*, int)>("openU16", [](const U* p, int flags) {
            // openU16 takes its mode as a variadic argument, while the row needs a fixed
            // signature. The mode is passed every time, so flags that hold O_CREAT find one to
            // read.
            return exported<decltype(openU16)>("openU16")(p, flags, 0600);
        })
            .valid([=](Scene& s) { return std::tuple{path(s, "file"), O_RDONLY}; })
            .check([](Scene&, auto& args, int fd) {
                const auto p = std::get<0>(args);
                const auto flags = std::get<1>(args);
                std::string holder;
                const auto undo = [](int f) { closeIfOpen(f); };
                // Descriptor numbers differ between two opens, so any success counts as 0 and only
                // a failure keeps its value. The undo ignores the 0 it is given and uses fd, as
                // closing descriptor 0 would close standard input.
                return likeTheCLibrary(fd >= 0 ? 0 : fd, [&](int) { undo(fd); },
                                       [&] {
                                           const char* c = narrowOrNull(p, holder);
                                           const int f = orFault(c, [&] { return open(c, flags, 0600); });
                                           // Leaves errno alone when the open failed, so the error
                                           // of open is still there for likeTheCLibrary to read.
                                           closeIfOpen(f);
                                           return f >= 0 ? 0 : f;
                                       });
            }),
        Routine<int(const U*, int)>("vopenU16", [](const U* p, int flags) {
            // The row's int arguments go through withMode, which packs the mode 0600 into the
            // va_list that vopenU16 expects.
            return withMode(exported<decltype(vopenU16)>("vopenU16"), p, flags, 0600);
        })
            .valid([=](Scene& s) { return std::tuple{path(s, "file"), O_RDONLY}; })
            .check([](Scene&, auto& args, int fd) {
                const auto p = std::get<0>(args);
                const auto flags = std::get<1>(args);
                std::string holder;
                // Successes are reduced to 0 as in the openU16 row, and the real descriptor is
                // closed through the capture.
                return likeTheCLibrary(fd >= 0 ? 0 : fd, [&](int) { closeIfOpen(fd); },
                                       [&] {
                                           const char* c = narrowOrNull(p, holder);
                                           const int f = orFault(c, [&] { return open(c, flags, 0600); });
                                           closeIfOpen(f);
                                           return f >= 0 ? 0 : f;
                                       });
            }),
        Routine<decltype(getcwdU16)>("getcwdU16")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(512), std::size_t{512}}; })
            .check([](Scene&, auto& args, U* result) {
                const auto buffer = std::get<0>(args);
                const auto size = std::get<1>(args);
                // Kept before getcwd runs below, which may change errno.
                const int error = errno;
                char here[4096];
                const std::u16string cwd = wide(getcwd(here, sizeof here));
                // The text must fit with its terminator, in units and in three bytes a unit.
                const bool fits = cwd.size() < size && (size > 4097 || cwd.size() < size * 3);
                // A result may differ from the argument only if no buffer was given, in which case
                // the routine supplies its own.
                if (result != nullptr && result != buffer && buffer != nullptr) return std::string("not the caller's buffer");
                const bool same = result != nullptr && unitsOf(result) == cwd;
                // Without a caller's buffer the result is a heap copy that the caller frees. This
                // must follow the comparison, which reads it. Later lines only test the pointer,
                // and free accepts null.
                if (buffer == nullptr) std::free(result);
                // Null with ENOMEM: the copy without a buffer found no memory.
                if (fits)
                    return same ? std::string()
                                : result == nullptr ? "no working directory, errno " + errnoName(error)
                                                    : std::string("not the working directory");
                // The C library's getcwd refuses a size of 0 with EINVAL.
                return result == nullptr && (error == ERANGE || error == ENOMEM || (size == 0 && error == EINVAL))
                           ? std::string()
                           : "a size without room is not refused with ERANGE";
            })
            .bounds(1, kPastTheBuffer),
        Routine<decltype(getenvU16)>("getenvU16")
            .valid([](Scene& s) {
                // The bytes C3 A4 are one character, U+00E4, so the check can tell a real
                // conversion from a widening of bytes.
                setenv("KELDOR_EXPORT_SWEEP", "v\xc3\xa4lue", 1);
                return std::tuple{static_cast<const U*>(s.units(u"KELDOR_EXPORT_SWEEP"))};
            })
            .check([](Scene&, auto& args, U* value) {
                const int error = errno;
                const U* name = std::get<0>(args);
                if (name == nullptr) return value == nullptr ? std::string() : "a value for no name";
                if (value != nullptr && unitsOf(value) == u"v\u00e4lue") return std::string();
                // Null with ENOMEM: the copy of the value or the table of
                // results found no memory.
                return value == nullptr ? "no value, errno " + errnoName(error) : std::string("not the variable's value");
            }),
        Routine<decltype(putenvU16)>("putenvU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"KELDOR_EXPORT_SWEEP_PUT=\u00e4"))}; })
            .check([](Scene&, auto& args, int result) {
                const int error = errno;
                if (std::get<0>(args) == nullptr)
                    return result == -1 && error == EINVAL ? std::string() : "a null string is not refused with EINVAL";
                // Read through the C library and not through getenvU16, so that the row sees the
                // UTF-8 bytes that reached the environment: U+00E4 must have become C3 A4.
                const char* value = std::getenv("KELDOR_EXPORT_SWEEP_PUT");
                if (result == 0 && value != nullptr && std::string(value) == "\xc3\xa4") return std::string();
                // -1 with ENOMEM: the copy, the C library's environment or the
                // table of copies found no memory.
                return result == -1 ? "-1, errno " + errnoName(error) : std::string("the variable is not set");
            }),
        Routine<decltype(dlerrorU16)>("dlerrorU16")
            .valid([](Scene&) {
                // Fails on purpose to leave an error for the routine to report. dlerror clears the
                // error it returns, so a fresh failure is needed for each call.
                dlopen("/nonexistent/keldor-export-sweep.so", RTLD_NOW);
                return std::tuple{};
            })
            .check([](Scene&, auto&, U* text) {
                // Only the library's name is looked for, since the wording around it belongs to
                // the dynamic linker.
                return text != nullptr && unitsOf(text).find(u"keldor-export-sweep") != std::u16string::npos
                           ? std::string()
                           : "not the dynamic linker's error";
            }),
        Routine<decltype(strftimeU16)>("strftimeU16")
            .valid([](Scene& s) {
                // The 16 units hold the 13 characters of this format and the terminator.
                return std::tuple{s.filled<U>(16), std::size_t{16}, static_cast<const U*>(s.units(u"%Y-%m-%d %H")),
                                  static_cast<const struct tm*>(s.array(std::vector<struct tm>{sweepTime()}))};
            })
            .model(formattedTime)
            .nullUndefined(3, kLikeTheCLibrary)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(nlsui_ecvt)>("nlsui_ecvt")
            .valid([](Scene& s) { return std::tuple{1234.5, 3, s.filled<int>(1), s.filled<int>(1)}; })
            .check([](Scene&, auto& args, char* digits) {
                const auto value = std::get<0>(args);
                const auto count = std::get<1>(args);
                const auto point = std::get<2>(args);
                const auto sign = std::get<3>(args);
                // ecvtOf cannot parse an infinity or a NaN, so for these the check asks only that
                // some text came back.
                if (!std::isfinite(value)) return digits != nullptr ? std::string() : "no text";
                int expectedPoint = 0, expectedSign = 0;
                const std::string expected = ecvtOf(value, count, expectedPoint, expectedSign);
                // The null test comes first because comparing a string with a null pointer is
                // undefined. For the row's own arguments the text must be "123".
                if (digits == nullptr || expected != digits) return "digits " + std::string(digits ? digits : "(null)") + ", expected " + expected;
                return *point == expectedPoint && *sign == expectedSign ? std::string() : "decimal point or sign differs";
            })
            .nullUndefined(2, kOutParameter)
            .nullUndefined(3, kOutParameter),
        Routine<decltype(nlsui_cast_raw2uc)>("nlsui_cast_raw2uc")
            .valid([](Scene& s) { return std::tuple{s.bytes(4), static_cast<const U*>(s.units(u"file.c")), 7}; })
            .check([](Scene&, auto& args, U* result) {
                // The comparison also covers a null address, which must come back as null.
                return static_cast<void*>(result) == std::get<0>(args) ? std::string() : "an even address did not come back";
            }),
        Routine<decltype(nlsui_alloc_wcsarBase)>("nlsui_alloc_wcsarBase")
            .valid([](Scene& s) { return std::tuple{2, argumentArray(s), 0}; })
            .check([](Scene&, auto& args, CHAR_T** array) {
                const auto count = std::get<0>(args);
                const auto strings = std::get<1>(args);
                const auto usage = std::get<2>(args);
                const int error = errno;
                // Tested before the strings and the count, so an unknown usage must give EINVAL
                // even if those are bad as well.
                if (usage != 0 && usage != 1)
                    return array == nullptr && error == EINVAL ? std::string() : "an unknown usage is not refused with EINVAL";
                if (strings == nullptr || count < 0) return array == nullptr ? std::string() : "an array for no strings";
                // Reached only with strings and a count of 0 or more, which convertedArray needs
                // to index the source. It also frees the array.
                return convertedArray(array, strings, count);
            })
            .skip(0, "one past", kArgumentCount)
            .bounds(0, kPastTheBuffer),
        Routine<decltype(nlsui_alloc_wcsar)>("nlsui_alloc_wcsar")
            .valid([](Scene& s) { return std::tuple{2, argumentArray(s)}; })
            .check([](Scene&, auto& args, CHAR_T** array) {
                const auto count = std::get<0>(args);
                const auto strings = std::get<1>(args);
                // A count of 0 is not refused here: it goes on to convertedArray, which then
                // expects an array holding only its closing null.
                if (strings == nullptr || count < 0) return array == nullptr ? std::string() : "an array for no strings";
                return convertedArray(array, strings, count);
            })
            .skip(0, "one past", kArgumentCount)
            .bounds(0, kPastTheBuffer),
        Routine<decltype(nlsui_alloc_env)>("nlsui_alloc_env")
            .valid([](Scene& s) { return std::tuple{argumentArray(s)}; })
            .check([](Scene&, auto& args, CHAR_T** array) {
                char** strings = std::get<0>(args);
                if (strings == nullptr) return array == nullptr ? std::string() : "an array for no environment";
                // The routine gets no count and must find the end by the closing null. The 2 is
                // the number of strings argumentArray puts in.
                return convertedArray(array, strings, 2);
            }),
        Routine<decltype(nlsui_getenvironU)>("nlsui_getenvironU")
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, CHAR_T** array) {
                if (array == nullptr)
                    return std::string(errno == ENOMEM ? "no environment: ENOMEM" : "no environment");
                // Both arrays are counted up to their closing null, the converted one before it is
                // freed.
                int count = 0;
                while (environ[count] != nullptr) ++count;
                int converted = 0;
                while (array != nullptr && array[converted] != nullptr) ++converted;
                exported<decltype(nlsui_freeenvironU)>("nlsui_freeenvironU")(array);
                // Only the numbers of entries are compared, not their texts. Fewer entries than
                // the environment has are accepted, more are not.
                return converted <= count ? std::string() : "not the environment";
            }),
        Routine<decltype(nlsui_freeenvironU)>("nlsui_freeenvironU")
            .valid([](Scene& s) {
                // The routine frees what it is given, so the array and its string must each be a
                // heap block of their own. The array has room for one string and the closing null.
                auto** array = static_cast<CHAR_T**>(s.heapBlock(2 * sizeof(CHAR_T*)));
                array[0] = static_cast<CHAR_T*>(s.heapBlock(2 * sizeof(CHAR_T)));
                array[0][0] = 0;
                array[1] = nullptr;
                return std::tuple{array};
            })
            .check([](Scene& s, auto& args, int result) {
                // The routine freed the array and its strings.
                if (std::get<0>(args) != nullptr) s.handOverAll();
                // A null argument must give 1 as well.
                return result == 1 ? std::string() : "the result is not 1";
            }),
        Routine<decltype(nlsui_malloc_error)>("nlsui_malloc_error")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("fn")), static_cast<const char*>(s.text("file.c")), 7}; })
            .check([](Scene&, auto&, const auto&) { return errno == ENOMEM ? std::string() : "errno is not ENOMEM"; })
            .nullUndefined(0, kCallersNames)
            .nullUndefined(1, kCallersNames),
        Routine<decltype(nlsui_utf8conv_error)>("nlsui_utf8conv_error")
            .valid([](Scene& s) {
                // The byte C3 announces a second byte, but '(' cannot continue the sequence. The
                // valid part therefore ends after "ab", which the check looks for.
                return std::tuple{s.filled<U>(4), static_cast<const char*>(s.text("ab\xc3(")), std::size_t{4},
                                  static_cast<const char*>(s.text("file.c")), 7, static_cast<const char*>(s.text("fn"))};
            })
            .check([](Scene&, auto& args, int result) {
                U* dest = std::get<0>(args);
                // The units can be checked only if there is a destination with room for both.
                // Without one, or with a length below 2, the result alone decides.
                const bool decoded = dest == nullptr || std::get<2>(args) < 2 || (dest[0] == u'a' && dest[1] == u'b');
                return result == 0 && decoded ? std::string() : "not the units before the invalid sequence";
            })
            .nullUndefined(1, kLikeTheCLibrary)
            .nullUndefined(3, kCallersNames)
            .nullUndefined(5, kCallersNames)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(nlsui_array_short)>("nlsui_array_short")
            .valid([](Scene& s) {
                // The check accepts every outcome, as the report gives back nothing to compare.
                // The row shows only that the call returns.
                return std::tuple{static_cast<const char*>(s.text("LEN")), static_cast<const char*>(s.text("fn")),
                                  static_cast<const char*>(s.text("array")), static_cast<const char*>(s.text("file.c")), 7};
            })
            .check([](Scene&, auto&, const auto&) { return std::string(); })
            .nullUndefined(0, kCallersNames)
            .nullUndefined(1, kCallersNames)
            .nullUndefined(2, kCallersNames)
            .nullUndefined(3, kCallersNames),
        Routine<decltype(nlsui_internalErrorMsg)>("nlsui_internalErrorMsg")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("file.c")), 7}; })
            .check([](Scene&, auto&, const auto&) { return std::string(); })
            .nullUndefined(0, kCallersNames),
        Routine<decltype(nlsui_set_trace)>("nlsui_set_trace")
            .valid([](Scene&) { return std::tuple{u16_trace_func, 4u}; })
            .check([](Scene&, auto& args, const auto&) {
                const auto function = std::get<0>(args);
                const auto level = std::get<1>(args);
                // With a function given, both the level and the function must have taken effect.
                // With null, the next line asks only for the level.
                const bool set = u16_trace_level == static_cast<int>(level) && function != nullptr && u16_trace_func == function;
                const bool kept = function == nullptr && u16_trace_level == static_cast<int>(level);
                // Called after the globals have been read into set and kept, since it changes the
                // trace settings for the rows that follow.
                quietTrace();
                return set || kept ? std::string() : "the level or function was not set";
            }),
        Routine<decltype(nlsui_traceFopen)>("nlsui_traceFopen")
            .valid([](Scene& s) {
                return std::tuple{static_cast<const U*>(s.units(u"/tmp/some/file")), 3, static_cast<const char*>(s.text("fn")),
                                  static_cast<const char*>(s.text("file.c")), 7};
            })
            .check([](Scene&, auto&, const auto&) { return std::string(); })
            .nullUndefined(0, kCallersNames)
            .nullUndefined(2, kCallersNames)
            .nullUndefined(3, kCallersNames),
    };
}

}  // namespace keldor::exports
