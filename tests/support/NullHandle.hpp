// A null handle of the exported API, as an application holds one when a
// handle could not be made: its calls reach the library's null-handle
// answers. Read through a volatile, so that the compiler cannot see the
// null and treat the call as one it may drop or warn about.
#pragma once

namespace keldor::test {

template <class Handle>
Handle* nullHandle() {
    Handle* volatile handle = nullptr;
    return handle;
}

}  // namespace keldor::test
