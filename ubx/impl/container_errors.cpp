// Failures raised by the containers.
#include "ubx/ext/container_errors.hpp"

#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/base/ubx_except.hpp"

namespace ubxc::impl {

// Turns container failures into library exceptions carrying a source name and a line number; the
// balance failure takes its line from the caller, while the other three have theirs fixed here.
void throwArrayIndexOutOfRange(std::size_t index, std::size_t size) {
    impl::throwOutOfRange("ubx/ext/array", 134, static_cast<long>(index), 0, static_cast<long>(size));
}

void throwTreeNodeBadAlloc() { tThrow(bad_alloc("ubx/impl/tree", 390, false)); }

void throwHashNodeBadAlloc() { tThrow(bad_alloc("ubx/impl/hashtable", 330, false)); }

void throwWrongBalance(int line, std::int32_t value, const char* check) {
    tThrow(wrong_enum_type("ubx/impl/tree", line, value, check));
}

}  // namespace ubxc::impl
