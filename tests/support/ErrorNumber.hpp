// The error number of the foundation exception that a call throws.
#pragma once

#include <functional>

#include "ubx/base/exception.hpp"

namespace keldor::test {

// The number of the exception `call` throws; 0 when it returns normally.
inline int errorNumberOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ubxc::exception& e) {
        return e.error_no();
    }
    return 0;
}

}  // namespace keldor::test
