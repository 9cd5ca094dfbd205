// Test helpers of the logon layer: owning a method made by the factory and
// building payloads from texts.
#pragma once

#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "Authentication/Common/Codec.hpp"
#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/Method.hpp"

namespace Authentication::test {

struct MethodDeleter {
    void operator()(Method* method) const {
        ubxc::allocator& a = method->getAllocatorOfMethod();
        void* start = dynamic_cast<void*>(method);
        method->~Method();
        a.deallocate(start);
    }
};
using MethodPtr = std::unique_ptr<Method, MethodDeleter>;

inline MethodPtr makeMethod(MethodType type, const char* logonName = nullptr) {
    return MethodPtr(Method::create(type, logonName, getAllocator()));
}

// The payload of these parameters, as bytes in a string. A codec that finds
// no memory throws std::bad_alloc: a shorter payload would pass for the one
// asked for.
inline std::string payload(std::initializer_list<std::string> params) {
    auto codec = Codec::create(getAllocator());
    for (const std::string& p : params)
        if (!codec->writeParameter(p.data(), p.size())) throw std::bad_alloc();
    void* data = nullptr;
    size_t length = 0;
    if (!codec->get(data, length)) throw std::bad_alloc();
    return std::string(static_cast<char*>(data), length);
}

} // namespace Authentication::test
