// A text sink over an output stream, through which exceptions and crash
// messages are written into streams. Does not own the stream.
#pragma once

#include "ubx/base/text_sink.hpp"
#include "ubx/ostream.hpp"

namespace Diagnose::impl {

class OstreamSink : public ubxc::impl::text_sink {
public:
    explicit OstreamSink(ubxc::basic_ostream<char>& os) : m_os(os) {}
    void flush() override { m_os.flush(); }

protected:
    bool write_(const char* s, size_t n) override {
        m_os.write(s, static_cast<ubxc::streamsize>(n));
        return !m_os.bad();
    }

private:
    ubxc::basic_ostream<char>& m_os;
};

} // namespace Diagnose::impl
