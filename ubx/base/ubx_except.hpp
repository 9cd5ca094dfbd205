// Exception classes of the library's own components: stream failure,
// iterators, non-owning strings, Unicode, regular expressions, enumerations,
// time conversion and overflow, weak pointers.
#pragma once

#include "ubx/base/stdexcept.hpp"

// The stream failure, ios_base::failure, is declared with the stream base.
#include "ubx/base/ios_base.hpp"

namespace ubxc {

class invalid_iterator_error : public exception {
public:
    invalid_iterator_error();
    invalid_iterator_error(const char* file, int line);
    UBXC_EXCEPTION_PATTERN_DECL(invalid_iterator_error)
};

// Raised when an operation would change a string that does not own its text.
class rvalue_error : public exception {
public:
    rvalue_error();
    rvalue_error(const char* file, int line, const char* text);
    UBXC_EXCEPTION_PATTERN_DECL(rvalue_error)
};

class incomparable_iterators : public exception {
public:
    incomparable_iterators();
    incomparable_iterators(const char* file, int line, const char* containerClassName);
    UBXC_EXCEPTION_PATTERN_DECL(incomparable_iterators)
};

class invalid_unicode_symbol : public runtime_error {
public:
    invalid_unicode_symbol();
    invalid_unicode_symbol(const char* file, int line);
    UBXC_EXCEPTION_PATTERN_DECL(invalid_unicode_symbol)
};

namespace regex_constants {
enum error_type : int32_t {
    error_collate = 0,
    error_ctype = 1,
    error_escape = 2,
    error_backref = 3,
    error_brack = 4,
    error_paren = 5,
    error_brace = 6,
    error_badbrace = 7,
    error_range = 8,
    error_space = 9,
    error_badrepeat = 10,
    error_complexity = 11,
    error_stack = 12,
    error_parse = 13,
    error_syntax = 14
};
} // namespace regex_constants

class regex_error : public runtime_error {
public:
    regex_error();
    // A null text takes the kind's fixed description.
    regex_error(const char* file, int line, regex_constants::error_type kind, const char* text);
    regex_constants::error_type code() const { return error_code_; }
    [[noreturn]] static void doThrow(const char* file, int line, regex_constants::error_type tp, const char* err_msg);
    [[noreturn]] static void doThrowUserInterrupt(const char* file, int line);
    static const char* stringify(regex_constants::error_type exp);
    UBXC_EXCEPTION_PATTERN_DECL(regex_error)

private:
    regex_constants::error_type error_code_;
};

class wrong_enum_type : public logic_error {
public:
    wrong_enum_type();
    wrong_enum_type(const char* file, int line, int type, const char* description);
    UBXC_EXCEPTION_PATTERN_DECL(wrong_enum_type)
};

class time_overflow_error : public overflow_error {
public:
    time_overflow_error();
    time_overflow_error(const char* file, int line, const char* text, long value);
    UBXC_EXCEPTION_PATTERN_DECL(time_overflow_error)
};

class time_conversion_error : public runtime_error {
public:
    time_conversion_error();
    time_conversion_error(const char* file, int line, unsigned scn, unsigned mint, unsigned hrs, unsigned dys,
                          unsigned mon, unsigned yrs);
    // "Time conversion \"MSG\": VAL".
    time_conversion_error(const char* file, int line, const char* text, long value);
    UBXC_EXCEPTION_PATTERN_DECL(time_conversion_error)
};

class bad_weak_ptr : public exception {
public:
    bad_weak_ptr();
    bad_weak_ptr(const char* file, int line);
    UBXC_EXCEPTION_PATTERN_DECL(bad_weak_ptr)
};

namespace impl {
// Throws time_overflow_error (MSG = text, VAL = value); never returns.
[[noreturn]] void timeOverflowError(const char* file, int line, const char* text, long value);
// Reports a corrupted shared buffer to the host without throwing.
void reportCopyOnWriteProblem(const char* org_str, const char* act_str, size_t sz);
// The two display texts reportCopyOnWriteProblem builds (at least 256 bytes each).
void describeCopyOnWriteProblem(const char* org_str, const char* act_str, size_t sz, char* current, char* expect);
} // namespace impl

} // namespace ubxc

extern "C" [[noreturn]] void throw_ubx_bad_weak_ptr(const char* file, int line);
