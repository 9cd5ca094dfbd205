// A C stream over memory that takes only its first `room` bytes and refuses
// every later write, for tests of output routines that meet a full device.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace keldor::test {

struct LimitedSink {
    std::string bytes;
    size_t room;
};

// An unbuffered write stream into sink (every byte reaches it at once);
// the caller closes it with fclose, sink must outlive it.
FILE* openLimited(LimitedSink& sink);

}  // namespace keldor::test
