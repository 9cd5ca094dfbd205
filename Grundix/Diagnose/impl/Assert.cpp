// The layer's fatal assertion and the report of a pending exception.
#include "Grundix/Diagnose/Assert.hpp"

#include <cstring>

#include "Grundix/Crash.hpp"
#include "ubx/base/stream_output.hpp"

namespace Diagnose {

namespace {

// Creator reports its error at this path.
const char* const kAssertSourceFile = "Grundix/Diagnose/impl/Assert.cpp";

// Null, "0" and "false" carry no information, so they attach nothing; an empty string is not among
// them and is attached as "".
bool isEmptyCondition(const char* condition) {
    return condition == nullptr || std::strcmp(condition, "0") == 0 || std::strcmp(condition, "false") == 0;
}

} // namespace

// A handler serves only the thread that set it; each thread starts with none.
thread_local AssertError::Handler tlsAssertErrorHandler = nullptr;

// Must stay out of line: return address 0 is then the constructor's caller, where inlining would
// give the enclosing function's. A non-null caller takes precedence.
__attribute__((noinline)) AssertError::AssertError(const char* file, int line, const ubxc::error_code& code,
                                                   const void* caller)
    : ubxc::logic_error(file, line, code, caller ? caller : __builtin_return_address(0)) {}

// Pairs the general assertion number with the caller's own text.
__attribute__((noinline)) AssertError::AssertError(const char* file, int line, const char* message,
                                                   const char* condition, const void* caller)
    : ubxc::logic_error(file, line, ubx__ERR_UBX_ASSERT_ERROR().error_no(), message,
                        caller ? caller : __builtin_return_address(0)) {
    attachCondition(condition);
}

__attribute__((noinline)) AssertError::AssertError(const char* file, int line, int number, const char* message,
                                                   const char* condition, const void* caller)
    : ubxc::logic_error(file, line, number, message, caller ? caller : __builtin_return_address(0)) {
    attachCondition(condition);
}

__attribute__((noinline)) AssertError::AssertError(const char* file, int line, const ubxc::error_code& code,
                                                   const char* condition, const void* caller)
    : ubxc::logic_error(file, line, code, caller ? caller : __builtin_return_address(0)) {
    attachCondition(condition);
}

AssertError::AssertError() : ubxc::logic_error() {}

AssertError::~AssertError() = default;

void AssertError::attachCondition(const char* condition) {
    // The cast selects the inserters of ubxc::exception instead of the class's own operator<<,
    // which takes plain text.
    if (!isEmptyCondition(condition)) static_cast<ubxc::exception&>(*this) << ubxc::msgarg_text("condition", condition);
}

AssertError& AssertError::operator<<(const char* message) {
    if (message != nullptr) static_cast<ubxc::exception&>(*this) << ubxc::msgarg_text("message", message);
    return *this;
}

void AssertError::do_throw() const {
    // The handler runs before registration and crash. If it throws, its exception leaves from here
    // and the process lives on; if it returns, the crash follows.
    if (Handler handler = tlsAssertErrorHandler) handler(*this);
    register_on_thread();
    Grundix::crashImpl(file(), line(), *this);
}

void AssertError::store_type(ubxc::impl::text_sink& out) const {
    // The type number goes first, then the marker. The creator reads only the marker, so its
    // caller must have consumed the type number.
    ubxc::exception::write_int(out, type_no);
    ubxc::exception::write_int(out, kTypeMarker);
}

ubxc::auto_ptr<ubxc::exception> AssertError::creator(ubxc::impl::byte_source& in, ubxc::allocator& a) {
    const uint32_t marker = ubxc::exception::read_int(in);
    // Checked before anything is created, so a wrong marker yields an error with both values and
    // no object.
    if (marker != kTypeMarker) {
        ubxc::runtime_error e(kAssertSourceFile, __LINE__, ubx__ERR_UBX_MEM_ERROR());
        e << ubxc::message_argument<unsigned int>("CURRENT", marker);
        e << ubxc::message_argument<unsigned int>("EXPECT", kTypeMarker);
        ubxc::tThrow(e);
    }
    return ubxc::impl::create_empty<AssertError>(a);
}

void AssertError::setAssertErrorHandler(Handler handler) { tlsAssertErrorHandler = handler; }

void AssertError::triggerAssert(const char* condition, const char* file, int line) {
    // Taken here, the return address points into the asserting code rather than into this
    // function.
    AssertError e(file, line, ubx__ERR_UBX_ASSERT_ERROR(), condition, __builtin_return_address(0));
    ubxc::tThrow(e);
}

void AssertError::triggerAssertNotImplemented(const char* file, int line) {
    // The address is a void pointer, which does not convert to const char*, so the constructor
    // without a condition is chosen.
    AssertError e(file, line, ubx__ERR_UBX_NOT_IMPLEMENTED(), __builtin_return_address(0));
    ubxc::tThrow(e);
}

void AssertError::triggerAssertUnreachable(const char* file, int line) {
    AssertError e(file, line, ubx__ERR_UBX_UNREACHABLE(), __builtin_return_address(0));
    ubxc::tThrow(e);
}

AssertError::type_registrator::type_registrator() {
    // Shared by all registrators, so constructing another one does not register the type again.
    static bool registered = false;
    if (!registered) {
        ubxc::register_exception_type(kTypeId, &AssertError::creator);
        registered = true;
    }
}

// Its construction during static initialisation registers the creator without an explicit call.
AssertError::type_registrator AssertError::registrator_;

bool PendingException::dumpPendingException(ubxc::basic_ostream<char>& stream, const char* header) {
    const ubxc::exception* registered = ubxc::exception::get_first_registered();
    // With neither a registered exception nor one in flight, nothing is written, not even the
    // header.
    if (registered == nullptr && !ubxc::uncaught_exception()) return false;
    if (header != nullptr) stream << header << ubxc::endl;
    if (registered != nullptr) stream << *registered;
    stream << "Unknown pending exception" << ubxc::endl;
    stream << "Throw location of the exception unknown" << ubxc::endl;
    return true;
}

} // namespace Diagnose
