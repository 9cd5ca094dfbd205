// What a physical connection needs around it in a test: a runtime, a
// connection, a location manager, the default session services and an
// error object. Header-only, for the tests of the connectivity layer.
#pragma once

#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

namespace keldor::test {

struct SessionTestBed {
    TestRuntime runtime;
    TestController controller{runtime};
    TestConnection connection{controller, runtime, runtime.global_allocator()};
    KELDOR::LocationManager manager{runtime};
    KELDOR::ChannelSessionServices services{runtime};
    KELDOR::Error error{runtime.createSpinlock(runtime.global_allocator()), runtime.global_allocator()};
};

}  // namespace keldor::test
