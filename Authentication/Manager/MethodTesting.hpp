// Test helpers of the logon layer: owning a method made by the factory and
// building payloads from texts.
#pragma once

#include <initializer_list>
#include <memory>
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

// The payload of these parameters, as bytes in a string.
inline std::string payload(std::initializer_list<std::string> params) {
    auto codec = Codec::create(getAllocator());
    for (const std::string& p : params) codec->writeParameter(p.data(), p.size());
    void* data = nullptr;
    size_t length = 0;
    codec->get(data, length);
    return std::string(static_cast<char*>(data), length);
}

} // namespace Authentication::test
