// Assertions of the safe-pointer holder.
#include "Grundix/Container/SafePointer.hpp"

namespace Container::impl {

// Raises the holder's failures under the header's file name with the line passed in by the caller,
// so that a report names the check that failed.
void safePointerAssert(int line, const char* condition) {
    Diagnose::AssertError::triggerAssert(condition, "Grundix/Container/SafePointer.hpp", line);
}

void throwDestroyedHolder(int line) {
    Diagnose::AssertError e("Grundix/Container/SafePointer.hpp", line,
                            "trying to access already destroyed SafePointerHolder", "oldValue != INVALID_PATTERN");
    ubxc::tThrow(e);
}

} // namespace Container::impl
