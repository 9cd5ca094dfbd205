// The sites of a test's heap requests, for the allocation failure mode: a
// clean run records the site of each request (the code that asked, or the
// first caller of the C++ runtime's code that asked), the sweep names the
// sites that are test code, and the failing heap then leaves their requests
// alone, so that only the library's requests are numbered and failed. Sites
// travel as object path and offset, which do not change between processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/FailingHeapControls.hpp"

namespace keldor::test::alloc_failure {

class RequestSites {
public:
    explicit RequestSites(const FailingHeapControls& heap) : m_heap(heap) {}
    ~RequestSites();
    RequestSites(const RequestSites&) = delete;
    RequestSites& operator=(const RequestSites&) = delete;

    // Records the sites of this thread's requests from now on.
    void startRecording();
    // Ends the recording; the distinct sites recorded, as a JSON array of
    // [object path, offset] pairs.
    std::string stopRecording();
    // Leaves alone the requests of the recorded sites at these positions of
    // the array that stopRecording gave; returns how many of the recorded
    // run's `total` requests are left to number.
    size_t skipRecorded(const std::vector<size_t>& positions, size_t total);
    // Leaves alone the requests of the sites listed in a file, one
    // "object-path offset" a line; false when it cannot be read.
    bool skipListed(const char* path);
    // Takes the code ranges listed in a file, one "object-path begin end"
    // (offsets) a line, to ask for memory on behalf of their callers (an
    // allocator's functions, the standard library's templates): a request
    // from them is sited at the first caller outside them. False when the
    // file cannot be read.
    bool askOnBehalf(const char* path);

private:
    void install();

    const FailingHeapControls& m_heap;
    const void** m_buffer = nullptr;
    size_t m_capacity = 0;
    size_t m_held = 0;
    std::vector<const void*> m_distinct;
    std::vector<const void*> m_skipped;
    std::vector<uintptr_t> m_onBehalf;
};

} // namespace keldor::test::alloc_failure
