// Exception classes of the library's components and the report of a
// corrupted shared string buffer.
#include "ubx/base/ubx_except.hpp"

#include <cstring>

#include "ubx/base/impl/import.hpp"

namespace ubxc {

// Keeps a constructor as a real call. If it were inlined, the return address would belong to the
// function around it and the exception would record the wrong caller.
#define UBXC_NOINLINE __attribute__((noinline))
// Has to be expanded in the constructor itself; inside a helper it would yield an address in the
// constructor.
#define UBXC_CALLER __builtin_return_address(0)

ios_base::failure::failure() : exception() {}
// Uses the caller's text but keeps the number of the stream failure code; the overload below
// passes the code itself and no text.
UBXC_NOINLINE ios_base::failure::failure(const char* file, int line, const char* text)
    : exception(file, line, ubx__ERR_UBX_STREAM_FAILURE().error_no(), text, UBXC_CALLER) {}
UBXC_NOINLINE ios_base::failure::failure(const char* file, int line)
    : exception(file, line, ubx__ERR_UBX_STREAM_FAILURE(), UBXC_CALLER) {}
// The numbers given to these patterns run from 15 to 24 without 20, which regex_error registers
// for itself. The nested class is passed with its simple name as well as its qualified one.
UBXC_EXCEPTION_PATTERN_IMPL_NAMED(ios_base::failure, failure, 15)

invalid_iterator_error::invalid_iterator_error() : exception() {}
UBXC_NOINLINE invalid_iterator_error::invalid_iterator_error(const char* file, int line)
    : exception(file, line, ubx__ERR_UBX_ITER_INVALID(), UBXC_CALLER) {}
UBXC_EXCEPTION_PATTERN_IMPL(invalid_iterator_error, 16)

rvalue_error::rvalue_error() : exception() {}
UBXC_NOINLINE rvalue_error::rvalue_error(const char* file, int line, const char* text)
    : exception(file, line, ubx__ERR_UBX_RVALUE_CAST(), UBXC_CALLER) {
    *this << msgarg_text("STR", text);
    // Called from the constructor, so merely creating the object triggers it, whether or not it is
    // thrown afterwards. The text argument is attached first.
    impl::debugCrash(file, line, "rvalue assignment", 1000011);
}
UBXC_EXCEPTION_PATTERN_IMPL(rvalue_error, 17)

incomparable_iterators::incomparable_iterators() : exception() {}
UBXC_NOINLINE incomparable_iterators::incomparable_iterators(const char* file, int line, const char* name)
    : exception(file, line, ubx__ERR_UBX_ITER_MISMATCH(), UBXC_CALLER) {
    *this << msgarg_text("CLS", name);
    // As with rvalue_error, creating the object is enough to get here.
    impl::debugCrash(file, line, "incomparable iterators", 1000020);
}
UBXC_EXCEPTION_PATTERN_IMPL(incomparable_iterators, 18)

invalid_unicode_symbol::invalid_unicode_symbol() : runtime_error() {}
UBXC_NOINLINE invalid_unicode_symbol::invalid_unicode_symbol(const char* file, int line)
    : runtime_error(file, line, ubx__ERR_UBX_INVALID_SYMBOL(), UBXC_CALLER) {}
UBXC_EXCEPTION_PATTERN_IMPL(invalid_unicode_symbol, 19)

regex_error::regex_error() : runtime_error(), error_code_(regex_constants::error_syntax) {}
UBXC_NOINLINE regex_error::regex_error(const char* file, int line, regex_constants::error_type kind, const char* text)
    : runtime_error(file, line, ubx__ERR_UBX_REGEXP(), UBXC_CALLER), error_code_(kind) {
    // A null text is replaced by the standard description of the kind, so ERR_MSG is given a text
    // either way.
    if (!text) text = stringify(kind);
    *this << message_argument<int>("ERR_NO", kind) << msgarg_text("ERR_MSG", text);
}
regex_error::~regex_error() = default;
void regex_error::do_throw() const { throw regex_error(*this); }
// Written by hand because the kind must be stored too. The order is type word (0x14 is type 20),
// kind, closing marker, and creator() has to read the last two in the same order.
void regex_error::store_type(impl::text_sink& out_stream) const {
    exception::write_int(out_stream, 0xFACE0014u);
    exception::write_int(out_stream, static_cast<uint32_t>(error_code_));
    exception::write_int(out_stream, 0xFACADE01u);
}
auto_ptr<exception> regex_error::creator(impl::byte_source& inp_stream, allocator& alloc) {
    // The type word has been consumed by the time a creator runs, so the kind comes next.
    uint32_t kind = exception::read_int(inp_stream);
    // Checked before the object is created, so a damaged record fails without an allocation.
    impl::read_type_marker(inp_stream, __FILE__, __LINE__);
    // Held by its own type first, because error_code_ must be set before the pointer is converted
    // to the base class.
    auto_ptr<regex_error> result;
    new (result, alloc, sizeof(regex_error)) regex_error();
    result->error_code_ = static_cast<regex_constants::error_type>(kind);
    return auto_ptr<exception>(std::move(result));
}
regex_error::type_registrator::type_registrator() {
    static bool registered = false;
    // The function-local flag lets several registrators exist while the type is registered once.
    if (!registered) {
        register_exception_type(20, &regex_error::creator);
        registered = true;
    }
}
regex_error::type_registrator regex_error::registrator_;

void regex_error::doThrow(const char* file, int line, regex_constants::error_type tp, const char* err_msg) {
    regex_error e(file, line, tp, err_msg);
    // Registration comes before the throw, as do_throw() leaves the function with a copy and
    // nothing after it runs.
    e.register_on_thread();
    e.do_throw();
    // Reached only if do_throw() comes back.
    impl::throw_check_base::throw_returned();
}

void regex_error::doThrowUserInterrupt(const char* file, int line) {
    // A plain exception and not a regex_error, so a handler for faulty expressions does not catch
    // an interrupted match.
    exception e(file, line, ubx__ERR_UBX_ABORT_FLAG_SET());
    e.register_on_thread();
    e.do_throw();
    impl::throw_check_base::throw_returned();
}

const char* regex_error::stringify(regex_constants::error_type exp) {
    // Indexed by the numeric value of the kind, from 0 (error_collate) to 14 (error_syntax), so
    // the order must follow the enumeration. Some texts are two adjacent literals that form one
    // entry; a comma between them would shift all later ones.
    static const char* const texts[] = {
        "regex_error(error_collate): The expression contained an invalid collating element name.",
        "regex_error(error_ctype): The expression contained an invalid character class name.",
        "regex_error(error_escape): The expression contained an invalid escaped character, or a trailing escape.",
        "regex_error(error_backref): The expression contained an invalid back reference.",
        "regex_error(error_brack): The expression contained mismatched [ and ].",
        "regex_error(error_paren): The expression contained mismatched ( and ).",
        "regex_error(error_brace): The expression contained mismatched { and }.",
        "regex_error(error_badbrace): The expression contained an invalid range in a { expression }.",
        "regex_error(error_range): The expression contained an invalid character range, such as [b-a] in most "
        "encodings.",
        "regex_error(error_space): There was insufficient memory to convert the expression into a finite state "
        "machine.",
        "regex_error(error_badrepeat): One of *?+{ was not preceded by a valid regular expression.",
        "regex_error(error_complexity): The complexity of an attempted match against a regular expression "
        "exceeded a pre-set level.",
        "regex_error(error_stack): There was insufficient memory to determine whether the regular expression "
        "could match the specified character sequence.",
        "regex_error(error_parse)",
        "regex_error(error_syntax)",
    };
    int k = static_cast<int>(exp);
    // A kind outside the table, as a restored record may contain, gets the general name. Each
    // result is a literal, so callers may keep the pointer.
    return k >= 0 && k <= 14 ? texts[k] : "regex_error";
}

wrong_enum_type::wrong_enum_type() : logic_error() {}
// The type is attached as a long under TYP, although it arrives as an int.
UBXC_NOINLINE wrong_enum_type::wrong_enum_type(const char* file, int line, int type, const char* description)
    : logic_error(file, line, ubx__ERR_UBX_INVALID_TYPE(), UBXC_CALLER) {
    *this << message_argument<long>("TYP", type) << msgarg_text("DESRC", description);
}
UBXC_EXCEPTION_PATTERN_IMPL(wrong_enum_type, 21)

time_overflow_error::time_overflow_error() : overflow_error() {}
UBXC_NOINLINE time_overflow_error::time_overflow_error(const char* file, int line, const char* text, long value)
    : overflow_error(file, line, ubx__ERR_UBX_TIME_OVERFLOW(), UBXC_CALLER) {
    *this << msgarg_text("MSG", text) << message_argument<long>("VAL", value);
}
UBXC_EXCEPTION_PATTERN_IMPL(time_overflow_error, 22)

time_conversion_error::time_conversion_error() : runtime_error() {}
// The parts run from seconds up to years, the reverse of the usual date order. All six are
// unsigned, so the compiler does not notice swapped arguments.
UBXC_NOINLINE time_conversion_error::time_conversion_error(const char* file, int line, unsigned scn, unsigned mint,
                                                           unsigned hrs, unsigned dys, unsigned mon, unsigned yrs)
    : runtime_error(file, line, ubx__ERR_UBX_TIME_CONVERSION(), UBXC_CALLER) {
    *this << message_argument<unsigned int>("SEC", scn) << message_argument<unsigned int>("MIN", mint)
          << message_argument<unsigned int>("HRS", hrs) << message_argument<unsigned int>("DAY", dys)
          << message_argument<unsigned int>("MNT", mon) << message_argument<unsigned int>("YRS", yrs);
}
// Shares the error number with the constructor above but brings its own text. The names between
// dollar signs there have to match the arguments attached in the body, MSG and VAL.
UBXC_NOINLINE time_conversion_error::time_conversion_error(const char* file, int line, const char* text, long value)
    : runtime_error(file, line, ubx__ERR_UBX_TIME_CONVERSION().error_no(), "Time conversion \"$MSG$\": $VAL$",
                    UBXC_CALLER) {
    *this << msgarg_text("MSG", text) << message_argument<long>("VAL", value);
}
UBXC_EXCEPTION_PATTERN_IMPL(time_conversion_error, 23)

bad_weak_ptr::bad_weak_ptr() : exception() {}
UBXC_NOINLINE bad_weak_ptr::bad_weak_ptr(const char* file, int line)
    : exception(file, line, ubx__ERR_UBX_BAD_WEAK_PTR(), UBXC_CALLER) {}
UBXC_EXCEPTION_PATTERN_IMPL(bad_weak_ptr, 24)

namespace impl {

void timeOverflowError(const char* file, int line, const char* text, long value) {
    time_overflow_error e(file, line, text, value);
    // Same order as in regex_error::doThrow(): register on the thread, then throw the copy.
    e.register_on_thread();
    e.do_throw();
    throw_check_base::throw_returned();
}

namespace {

// Writes characters at the common position of the two display texts.
struct cow_picture {
    // Shows the bytes actually found; expect shows the original ones.
    char* current;
    char* expect;
    // One position serves both texts, so the characters for the same byte stand at the same place
    // in each and can be compared by eye.
    size_t pos = 0;
    // Once set it stays set: all later bytes are written as two hexadecimal digits.
    bool hex = false;
    // Set at the first differing byte. Before that, equal bytes are shown only as a short lead-in.
    bool diff = false;
    bool skipping = false;

    // Does not check for room and adds no terminator; the caller must have tested pos.
    void both(const char* s) {
        size_t n = std::strlen(s);
        std::memcpy(current + pos, s, n);
        std::memcpy(expect + pos, s, n);
        pos += n;
    }
    // Takes the expected character first and the actual one second; swapping them would exchange
    // the two texts.
    void pair(char e, char a) {
        expect[pos] = e;
        current[pos] = a;
        ++pos;
    }
    // Returns false when the texts are full.
    bool hex_pair(unsigned char e, unsigned char a) {
        static const char digits[] = "0123456789ABCDEF";
        pair(digits[e >> 4], digits[a >> 4]);
        // The high digit may take the last place. Then the byte stays half shown and the caller
        // must stop.
        if (pos > 254) return false;
        pair(digits[e & 15], digits[a & 15]);
        return true;
    }
};

} // namespace

// Fills both buffers with aligned pictures of the two strings. For the original "abc" and the
// actual "abX" they hold just that. pos gets no further than 255, so each buffer needs 256 bytes
// with the terminator.
void describeCopyOnWriteProblem(const char* org_str, const char* act_str, size_t sz, char* current, char* expect) {
    cow_picture pic{current, expect};
    for (size_t i = 0; i < sz; ++i) {
        if (i > 0 && pic.pos > 254) break;
        unsigned char a = static_cast<unsigned char>(act_str[i]);
        unsigned char e = static_cast<unsigned char>(org_str[i]);
        // Bytes that are zero on both sides are left out, so a place in the picture is not
        // necessarily an offset in the string.
        if (a == 0 && e == 0) continue;
        if (a == e) {
            // The lead-in is already complete, so further equal bytes are passed over until
            // something differs.
            if (!pic.diff && pic.pos > 11) continue;
            if (pic.hex) {
                if (!pic.hex_pair(e, a)) break;
            } else if (a >= 0x80) {
                // The first byte of 0x80 or more switches to hexadecimal for good, and "@x" marks
                // the place: 0xC3 appears as "@xC3".
                pic.hex = true;
                // "@x" and two digits take four places, so 251 is the last position where they fit
                // (251 + 4 = 255). Otherwise "!" marks the cut.
                if (pic.pos > 251) {
                    pic.both("!");
                    break;
                }
                pic.both("@x");
                if (!pic.hex_pair(e, a)) break;
            } else {
                pic.pair(static_cast<char>(e), static_cast<char>(a));
            }
            // The lead-in ends after about 12 characters: with 12 plain ones, pos goes from 12 to
            // 15 with the dots, and equal bytes are then skipped.
            if (!pic.diff && pic.pos > 11) {
                if (pic.pos > 252) {
                    pic.both(".");
                    break;
                }
                pic.both("...");
            }
            continue;
        }
        // From now on equal bytes are shown too, so the surroundings after the damage stay
        // visible.
        pic.diff = true;
        if (pic.hex) {
            if (!pic.hex_pair(e, a)) break;
        } else if (a < 0x80 && e < 0x80) {
            // A zero byte on one side appears as a space, because a NUL would end the text there.
            pic.pair(e ? static_cast<char>(e) : ' ', a ? static_cast<char>(a) : ' ');
        } else {
            pic.hex = true;
            if (pic.pos > 251) {
                // No room for the digits, but the bytes do differ, so the two texts get different
                // marks.
                expect[pic.pos] = '!';
                current[pic.pos] = '?';
                ++pic.pos;
                break;
            }
            pic.both("@x");
            if (!pic.hex_pair(e, a)) break;
        }
    }
    current[pic.pos] = '\0';
    expect[pic.pos] = '\0';
}

void reportCopyOnWriteProblem(const char* org_str, const char* act_str, size_t sz) {
    // 260 leaves room for the 255 characters at most and the terminator.
    char current[260];
    char expect[260];
    describeCopyOnWriteProblem(org_str, act_str, sz, current, expect);
    exception e(__FILE__, __LINE__, ubx__ERR_UBX_MEM_ERROR());
    e << msgarg_text("CURRENT", current) << msgarg_text("EXPECT", expect);
    // The exception is handed to the unhandled-exception function and not thrown, so the code that
    // found the damage does not have to be ready for a throw.
    ubxc_extern::import::unhandled_exception(e);
}

} // namespace impl

} // namespace ubxc

// Lives outside the namespace, but follows the same steps as the other throwing functions: build,
// register on the thread, throw a copy.
void throw_ubx_bad_weak_ptr(const char* file, int line) {
    ubxc::bad_weak_ptr e(file, line);
    e.register_on_thread();
    e.do_throw();
    ubxc::impl::throw_check_base::throw_returned();
}
