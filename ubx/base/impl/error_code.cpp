// The error registry, the three error categories and the library's own codes.
#include "ubx/base/error_code.hpp"

#include <cstdio>
#include <cstring>

namespace ubxc {

namespace {

// Turns error numbers into texts and groups them by category. A category is a single object whose
// address is its identity; its name serves only as text. Codes with a text of their own are
// entries of one global linked list, which grows at the front as definition functions are called
// for the first time and from which nothing is removed. Looking up a number walks that list, so it
// finds just those codes whose definition function has already run.
class named_category final : public error_category {
public:
    constexpr explicit named_category(const char* n) : name_(n) {}
    const char* name() const override { return name_; }

private:
    const char* name_;
};

// The constexpr constructor lets these be initialised before any dynamic initialiser runs, so
// static objects of other files can already use them.
const named_category g_generic("generic");
const named_category g_iostream("iostream");
const named_category g_system("system");

} // namespace

const error_category& generic_category() { return g_generic; }
const error_category& iostream_category() { return g_iostream; }
const error_category& system_category() { return g_system; }

error_condition error_category::default_error_condition(int v) const { return error_condition(v, *this); }

// Categories are compared by address: another category that also calls itself "generic" is not
// equivalent, even with the same value.
bool error_category::equivalent(int v, const error_condition& c) const {
    error_condition mine = default_error_condition(v);
    return &mine.category() == &c.category() && mine.value() == c.value();
}

bool error_category::equivalent(const error_code& e, int v) const {
    return &e.category() == this && e.value() == v;
}

// Fetching the text calls the definition function of the no-error code, so the first
// default-constructed error_code also puts number 0 on the list.
error_code::error_code() : err_no_(0), err_text_(ubx__ERR_UBX_NO_ERROR().text()), cat_(&generic_category()) {}

// There is no message for a bare number, so the category name stands in as the text: 5 in the
// system category prints as "system:5".
error_code::error_code(int value, const error_category& cat) : err_no_(value), err_text_(cat.name()), cat_(&cat) {}

void error_code::clear() { *this = error_code(); }

void error_code::assign(int value, const error_category& cat) { *this = error_code(value, cat); }

error_condition error_code::default_error_condition() const { return cat_->default_error_condition(err_no_); }

// The walk starts at the newest entry, so of two entries with the same number the one registered
// last supplies the text. A number whose definition function has not run yet gives "Unknown".
const char* error_code::error_no_to_text(int number) {
    for (const impl::ErrorCodeImpl* e = impl::ErrorCodeImpl::first(); e; e = e->next())
        if (e->error_no() == number) return e->text();
    return "Unknown";
}

error_condition::error_condition() : err_no_(0), cat_(&generic_category()) {}

void error_condition::clear() { *this = error_condition(); }

// Writes the text, a colon and the number. A null text marks the sink bad, and the calls that
// follow are still made.
void print_error_code(impl::text_sink& out, const error_code& code, bool unsigned_number) {
    out.text(code.text());
    out.put(':');
    // Narrowing to 32 bits first keeps the sign from spreading into a wider type: -1 prints as
    // 4294967295.
    if (unsigned_number)
        out.unsigned_number(static_cast<uint32_t>(code.value()));
    else
        out.number(code.value());
}

namespace impl {

// Constant initialisation makes the empty list exist before any code can register during static
// initialisation.
std::atomic<const ErrorCodeImpl*> ErrorCodeImpl::first_{nullptr};

// Registration comes last, when the fields are filled, because other threads can read the entry
// from then on. The list keeps its address for good, so an entry needs static lifetime.
ErrorCodeImpl::ErrorCodeImpl(int number, const char* text, const char* name)
    : error_code(number, text, generic_category()), name_(name), next_(nullptr) {
    register_error(*this);
}

const ErrorCodeImpl* ErrorCodeImpl::register_error(ErrorCodeImpl& e) {
    // A compare-and-swap push: two codes registering at once on two threads
    // must both end up in the list.
    const ErrorCodeImpl* head = first_.load(std::memory_order_acquire);
    do {
        // Set again in each round, since a failed exchange loads the current head into head. The
        // release order of a successful exchange publishes the link and the fields written before
        // it.
        e.next_ = head;
    } while (!first_.compare_exchange_weak(head, &e, std::memory_order_acq_rel, std::memory_order_acquire));
    // The previous head, null for the first entry. It equals the link just stored, so an owner may
    // pass it to set_next without changing the list.
    return head;
}

// Null is an error of the sink, unlike an empty string, which is written as zero bytes.
bool text_sink::text(const char* s) {
    if (!s) {
        set_bad();
        return false;
    }
    return write(s, std::strlen(s));
}

bool text_sink::number_field(int v, int width) {
    char buf[40];
    // Widths above 32 are cut to 32, so such a field and its terminator fit the 40 bytes: a width
    // of 100 gives 32 characters.
    int n = std::snprintf(buf, sizeof buf, "%*d", width > 32 ? 32 : width, v);
    return write(buf, static_cast<size_t>(n));
}

bool text_sink::unsigned_number(unsigned long v) {
    // The largest 64-bit value has 20 digits, which leaves room for the terminator.
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lu", v);
    return write(buf, static_cast<size_t>(n));
}

} // namespace impl

const error_registry& error_registry::instance() {
    // Built on the first call; the language makes concurrent first calls wait for that one
    // construction.
    static const error_registry registry;
    return registry;
}

} // namespace ubxc

// Each entry defines a function that registers its code when first called. Numbers must stay
// distinct, because a lookup returns one entry per number. The $NAME$ fields remain in the text as
// written: a lookup by number returns them unfilled.
UBXC_DEFINE_ERROR(ubx, UBX_NO_ERROR, 0, "Default constructed empty exception object")
UBXC_DEFINE_ERROR(ubx, UBX_ASSERT_ERROR, 1000000, "Assertion failed: $condition$")
UBXC_DEFINE_ERROR(ubx, UBX_UNHANDLED_EXC, 1000001, "Unknown unhandled exception in critical scope detected")
UBXC_DEFINE_ERROR(ubx, UBX_NOMEMORY, 1000002, "Allocation failed $REASON$")
UBXC_DEFINE_ERROR(ubx, UBX_OUTOFRANGE, 1000003, "Index $IDX$ out of range [$BEG$, $END$)")
UBXC_DEFINE_ERROR(ubx, UBX_NOT_REGISTERED, 1000004, "Registered exception not registered on current thread")
UBXC_DEFINE_ERROR(ubx, UBX_INVALID_EXC_SCP, 1000005,
                  "Invalid critical exception scope detected (in: uncaught $ADDR$, out: no exc)")
UBXC_DEFINE_ERROR(ubx, UBX_ITER_INVALID, 1000006, "Incompatible or invalid iterator")
UBXC_DEFINE_ERROR(ubx, UBX_CONVERSION_ERR, 1000007, "Conversion to $TYPE$ type failed. Value: $VALUE$")
UBXC_DEFINE_ERROR(ubx, UBX_INVALID_SORTING, 1000008, "Invalid sorting")
UBXC_DEFINE_ERROR(ubx, UBX_BAD_CAST, 1000009, "Bad cast $REASON$")
UBXC_DEFINE_ERROR(ubx, UBX_BAD_ARGUMENT, 1000010, "Invalid argument")
UBXC_DEFINE_ERROR(ubx, UBX_RVALUE_CAST, 1000011, "RValue change: $STR$")
UBXC_DEFINE_ERROR(ubx, UBX_RANGE, 1000012, "Range error")
UBXC_DEFINE_ERROR(ubx, UBX_RUNTIME, 1000013, "Runtime error")
UBXC_DEFINE_ERROR(ubx, UBX_LOGIC, 1000014, "Logic error")
UBXC_DEFINE_ERROR(ubx, UBX_DOMAIN, 1000015, "Domain error")
UBXC_DEFINE_ERROR(ubx, UBX_LENGTH, 1000016, "Length error")
UBXC_DEFINE_ERROR(ubx, UBX_UNDERFLOW, 1000017, "Underflow error")
UBXC_DEFINE_ERROR(ubx, UBX_BAD_TYPEID, 1000018, "Null pointer in typeid $REASON$")
UBXC_DEFINE_ERROR(ubx, UBX_INVALID_TYPE, 1000019, "Unexpected enum type $TYP$: $DESRC$")
UBXC_DEFINE_ERROR(ubx, UBX_ITER_MISMATCH, 1000020, "Iterators point to different $CLS$ containers")
UBXC_DEFINE_ERROR(ubx, UBX_NULL_POINTER, 1000021, "Null pointer dereference")
UBXC_DEFINE_ERROR(ubx, UBX_BAD_EXCEPTION, 1000022, "Unexpected exception $REASON$")
UBXC_DEFINE_ERROR(ubx, UBX_BAD_WEAK_PTR, 1000023, "Bad weak_ptr")
UBXC_DEFINE_ERROR(ubx, UBX_INT_OVERFLOW, 1000024, "Integer overflow")
UBXC_DEFINE_ERROR(ubx, UBX_TIME_OVERFLOW, 1000025, "Time overflow \"$MSG$\": $VAL$")
UBXC_DEFINE_ERROR(ubx, UBX_TIME_CONVERSION, 1000026, "Time conversion $SEC$:$MIN$:$HRS$ $DAY$.$MNT$.$YRS$")
UBXC_DEFINE_ERROR(ubx, UBX_MEM_ERROR, 1000027, "Memory corruption: \"$CURRENT$\", expected: \"$EXPECT$\"")
UBXC_DEFINE_ERROR(ubx, UBX_INVALID_SYMBOL, 1000032, "Invalid unicode character")
UBXC_DEFINE_ERROR(ubx, UBX_BAD_DATA, 1000033, "Data error, unexpected value: $BAD_DATA$")
UBXC_DEFINE_ERROR(ubx, UBX_INIT_ERROR, 1000034, "Initialization error")
UBXC_DEFINE_ERROR(ubx, UBX_BUF_OVERFLOW, 1000035, "Buffer overflow")
UBXC_DEFINE_ERROR(ubx, UBX_BUF_UNALIGNED, 1000036, "Buffer alignment too low")
UBXC_DEFINE_ERROR(ubx, UBX_REGEXP, 1000037, "Regular expression error no.ERR_UBX_REGEXP+$ERR_NO$:$ERR_MSG$")
UBXC_DEFINE_ERROR(ubx, UBX_STREAM_FAILURE, 1000087, "IO stream failed")
UBXC_DEFINE_ERROR(ubx, UBX_LOCALE_ERROR, 1000088, "Locale error: $DESRC$")
UBXC_DEFINE_ERROR(ubx, UBX_UNINITLALIZED, 1000089, "Object not initialized")
UBXC_DEFINE_ERROR(ubx, UBX_UNREACHABLE, 1000090, "Reached unreachable code")
UBXC_DEFINE_ERROR(ubx, UBX_NOT_IMPLEMENTED, 1000091, "Not yet implemented")
UBXC_DEFINE_ERROR(ubx, UBX_PURE_VIRTUAL, 1000092, "Pure virtual method called")
UBXC_DEFINE_ERROR(ubx, UBX_ABORT_FLAG_SET, 1000093, "Abort flag set")
