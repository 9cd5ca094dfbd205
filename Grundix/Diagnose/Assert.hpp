// The fatal assertion of the operating-system layer and the report of the
// exception pending on a thread.
//
// Raising a Diagnose::AssertError (through ubxc::tThrow) ends the process
// through the crash facility (Grundix/Crash.hpp), unless the calling thread
// installed an assertion handler that leaves by throwing an exception of its
// own. The handler is per thread.
#pragma once

#include <cstdint>

#include "ubx/base/stdexcept.hpp"
#include "ubx/iosfwd.hpp"

namespace Diagnose {

class AssertError : public ubxc::logic_error {
public:
    using Handler = void (*)(const AssertError&);

    // The type number of the serialised form: 0xFACE0000 plus the type id.
    static constexpr unsigned short kTypeId = 100;
    static constexpr uint32_t type_no = 0xFACE0000u + kTypeId;
    static constexpr uint32_t kTypeMarker = 0xFACADE01u;

    // A null caller names the constructor's own return address. A condition
    // that is null, "0" or "false" is not attached; any other is attached
    // as the text argument "condition".
    AssertError(const char* file, int line, const ubxc::error_code& code, const void* caller = nullptr);
    // Message as template, under the number of ERR_UBX_ASSERT_ERROR.
    AssertError(const char* file, int line, const char* message, const char* condition,
                const void* caller = nullptr);
    AssertError(const char* file, int line, int number, const char* message, const char* condition,
                const void* caller = nullptr);
    AssertError(const char* file, int line, const ubxc::error_code& code, const char* condition,
                const void* caller = nullptr);
    AssertError();
    AssertError(const AssertError&) = default;
    AssertError& operator=(const AssertError&) = default;
    ~AssertError() override;

    // Attaches the text argument "message"; a null message attaches nothing.
    AssertError& operator<<(const char* message);
    template <class T>
    AssertError& operator<<(const T& argument) {
        static_cast<ubxc::exception&>(*this) << argument;
        return *this;
    }

    // Calls the thread's handler, then crashes the process.
    void do_throw() const override;
    void store_type(ubxc::impl::text_sink& out) const override;
    static ubxc::auto_ptr<ubxc::exception> creator(ubxc::impl::byte_source& in, ubxc::allocator& a);

    // Sets the calling thread's handler; null removes it.
    static void setAssertErrorHandler(Handler handler);

    [[noreturn]] static void triggerAssert(const char* condition, const char* file, int line);
    [[noreturn]] static void triggerAssertNotImplemented(const char* file, int line);
    [[noreturn]] static void triggerAssertUnreachable(const char* file, int line);

    struct type_registrator {
        type_registrator();
    };
    static type_registrator registrator_;

private:
    void attachCondition(const char* condition);
};

// The calling thread's assertion handler, or null.
extern thread_local AssertError::Handler tlsAssertErrorHandler;

class PendingException {
public:
    // Writes the header line (when not null), the most recently registered
    // exception of the thread and the two lines on the unknown throw
    // location. Writes nothing and returns false when no exception is
    // registered and none is propagating.
    static bool dumpPendingException(ubxc::basic_ostream<char>& stream, const char* header);
};

} // namespace Diagnose
