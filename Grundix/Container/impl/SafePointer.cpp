// Assertions of the safe-pointer holder.
#include "Grundix/Container/SafePointer.hpp"

namespace Container::impl {

void safePointerAssert(int line, const char* condition) {
    Diagnose::AssertError::triggerAssert(condition, "Grundix/Container/SafePointer.hpp", line);
}

} // namespace Container::impl
