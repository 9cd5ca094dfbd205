// What the runtime interface does by itself: its default operations, the
// error of a runtime service, and the process-wide trace switches.
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"

#include <cstdio>
#include <cstring>

#include "ubx/base/exception.hpp"
#include "ubx/base/exception_note.hpp"

namespace KELDOR {

bool AnyTraceEnabled = false;
bool ExternalWriterEnabled = false;
bool TCPTimestampsEnabled = false;

void Runtime::Error::setError(int code, const char* text) {
    errorcode = code;
    const std::size_t length = std::strlen(text);
    if (length < sizeof errortext) {
        std::memcpy(errortext, text, length + 1);
        return;
    }
    std::memcpy(errortext, text, sizeof errortext - 4);
    std::memcpy(errortext + sizeof errortext - 4, "...", 4);
}

void Runtime::Error::setFromException(const ubxc::exception& exception) {
    if (exception.begin() == exception.end()) {
        // An exception that lost its message to a shortage still carries
        // its number, and its fallback text names the loss: reporting it as
        // unknown would hide the shortage from the caller.
        if (ubxc::carries_number(exception)) {
            setError(exception.error_no(), exception.what());
            return;
        }
        setError(99999, "Unknown error (no message)");
        return;
    }
    char text[sizeof errortext] = {};
    const ubxc::exception_node& node = *exception.begin();
    const std::size_t length = node.expand(text, sizeof text);
    // A message that lost its argument to a shortage says so, as its printed
    // line does: a reason left out must not pass for the whole message.
    const char* note = ubxc::degradation_note(node);
    if (note != nullptr && length + 1 < sizeof text)
        std::snprintf(text + length, sizeof text - length, "; \"%s\" (code:%d)", note,
                      static_cast<int>(node.bad_alloc_));
    text[sizeof text - 1] = '\0';
    setError(exception.error_no(), text);
}

void Runtime::updateTraceFlags(bool& traceEnabled) {
    const TaskTraceContext* context = getTaskTraceContext();
    __atomic_store_n(&traceEnabled, context != nullptr && context->flags != 0, __ATOMIC_RELAXED);
}

bool Runtime::traceError(int /*errorcode*/) { return false; }

bool Runtime::checkKeyOption(const char*, char*, size_t&, char*, size_t&, int&, int&, int&, char*, size_t&,
                             KELDOR_StringEncodingType::Encoding&, Error&) {
    return false;
}

} // namespace KELDOR

namespace KELDOR {

ubxc::string Runtime::getModuleFileName() const {
    return ubxc::string(const_cast<Runtime*>(this)->global_allocator());
}

} // namespace KELDOR
