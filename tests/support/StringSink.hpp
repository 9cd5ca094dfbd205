// A text sink of the foundation library that keeps everything written to it
// in a std::string, for tests that read back printed exceptions and codes.
#pragma once

#include <cstddef>
#include <string>

#include "ubx/base/text_sink.hpp"

namespace keldor::test {

class StringSink : public ubxc::impl::text_sink {
public:
    std::string text;

protected:
    bool write_(const char* s, size_t n) override {
        text.append(s, n);
        return true;
    }
};

}  // namespace keldor::test
