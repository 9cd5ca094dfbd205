// Raising of the lock family's fatal failures and its clock.
#include "Grundix/Synchronization/impl/AssertSeam.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Grundix/Timer.hpp"

namespace Grundix::syncseam {

namespace {

// A condition text is attached unless it is empty, "0" or "false".
bool conditionWorthAttaching(const char* condition) {
    // The null test comes first because strcmp must not be given a null pointer, and the
    // unreachable and not-implemented helpers below pass null.
    return condition != nullptr && condition[0] != '\0' && ::strcmp(condition, "0") != 0 &&
           ::strcmp(condition, "false") != 0;
}

// Prints the place and then each node of the error, expanded one after another into the same
// buffer, so a node's text has to be written out before the next is expanded.
[[noreturn]] void report(const char* file, int line, const ubxc::exception& error) {
    char text[2048];
    ::fprintf(stderr, "\nCrash at %s:%d\nReason:\n", file ? file : "<null>", line);
    for (const ubxc::exception_node& node : error) {
        node.expand(text, sizeof text);
        ::fprintf(stderr, "%s\n", text);
    }
    ::fflush(stderr);
    // raise() returns when the signal is ignored or its handler returns, so the loop goes on
    // raising to keep the [[noreturn]] promise.
    for (;;) {
        ::raise(SIGABRT);
        ::raise(SIGSEGV);
    }
}

} // namespace

Failure::Failure(const char* file, int line, const ubxc::error_code& code, const char* condition)
    : m_error(file, line, code, __builtin_return_address(0)) {
    if (conditionWorthAttaching(condition)) m_error << ubxc::msgarg_text("condition", condition);
}

// A plain message has no code of its own, so it is stored with the number of the assertion code.
Failure::Failure(const char* file, int line, const char* message, const char* condition)
    : m_error(file, line, ubx__ERR_UBX_ASSERT_ERROR().error_no(), message, __builtin_return_address(0)) {
    if (conditionWorthAttaching(condition)) m_error << ubxc::msgarg_text("condition", condition);
}

// Registration has to come first, because report() does not return.
void Failure::raise() {
    m_error.register_on_thread();
    report(m_error.file(), m_error.line(), m_error);
}

void triggerAssert(const char* condition, const char* file, int line) {
    Failure(file, line, ubx__ERR_UBX_ASSERT_ERROR(), condition).raise();
}

void triggerAssertUnreachable(const char* file, int line) {
    Failure(file, line, ubx__ERR_UBX_UNREACHABLE(), nullptr).raise();
}

void triggerAssertNotImplemented(const char* file, int line) {
    Failure(file, line, ubx__ERR_UBX_NOT_IMPLEMENTED(), nullptr).raise();
}

// Wraps the reason in an exception so that it is printed by the same report() as the assertions;
// unlike Failure::raise(), it does not register the error on the thread.
void crash(const char* file, int line, const char* reason) {
    ubxc::exception error(file, line, Basis__ERR_BASE_CRASH(), __builtin_return_address(0));
    error << ubxc::msgarg_text("reason", reason);
    report(file, line, error);
}

void crash(const char* file, int line, const ubxc::exception& reason) { report(file, line, reason); }

// Only the what() text goes on; the type of the exception is not reported.
void crash(const char* file, int line, const std::exception& reason) { crash(file, line, reason.what()); }

uint64_t microTimer() { return Grundix::Timer::microTimer(); }

} // namespace Grundix::syncseam
