// Per-thread trace streams: a 256-byte stream buffer that delivers whole
// lines (and pieces of 256 bytes of longer ones) to the trace writer, and
// the holder of one thread's buffer and stream. Holders are kept in the
// runtime's map by kernel thread id and freed only with the runtime.
#pragma once

#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "ubx/ostream.hpp"
#include "ubx/streambuf.hpp"

namespace KELDOR {

class TraceWriter;

namespace internal {

class TraceWriterStreamBuffer : public ubxc::basic_streambuf<char> {
public:
    TraceWriterStreamBuffer(Runtime* runtime, TraceWriter* tracewriter);
    // Takes over the source's runtime and writer; the source delivers what
    // it holds first.
    TraceWriterStreamBuffer(TraceWriterStreamBuffer& source);
    ~TraceWriterStreamBuffer() override;

protected:
    int sync() override;
    int_type overflow(int_type c) override;

private:
    void resetPutArea() { setp(m_outbuffer, m_outbuffer + sizeof m_outbuffer - 1); }

    Runtime* m_runtime;
    TraceWriter* m_tracewriter;
    char m_outbuffer[256];  // the last byte takes the character that overflows
};

class TraceStreamHolder {
public:
    TraceStreamHolder(Runtime* runtime, TraceWriter* tracewriter);
    // Flushes the stream, then frees stream and buffer.
    ~TraceStreamHolder();
    TraceStreamHolder(const TraceStreamHolder&) = delete;
    TraceStreamHolder& operator=(const TraceStreamHolder&) = delete;

    ubxc::basic_ostream<char>* stream() { return m_stream; }
    // Destroys the holder and returns its storage to its allocator.
    static void destroyObject(TraceStreamHolder* holder);

private:
    TraceWriterStreamBuffer* m_streambuf;
    ubxc::basic_ostream<char>* m_stream;
    ubxc::allocator& m_allocator;
};

} // namespace internal
} // namespace KELDOR
