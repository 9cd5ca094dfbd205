// Trace records: a stream that formats one record of a topic into a fixed
// 512-byte buffer and hands the text, in chunks of at most 511 characters,
// to the one process-wide output handler; the handler interfaces and their
// installation; and the entry and exit records of traced functions.
//
// A record is on when its topic's level is at least the record's level and
// the topic has a key; a record that is off sets the stream's bad bit, so
// every insertion returns at once, and takes no time stamp. What a handler
// receives for one record: one or more calls with the same stream, whose
// texts joined are the record's characters and one newline; m_BufferIndex
// is 0 during the first call, m_IsClosed true only during the last. Any
// thread may write records; doOutput runs on the writing thread, so a
// handler serialises its own output. Installing and removing handlers are
// serialised by the handler mutex; writers never block.
#pragma once

#include <cstdint>
#include <new>

#include "Grundix/Container/SafePointer.hpp"
#include "Grundix/Diagnose/TraceTopic.hpp"
#include "ubx/base/refcounted.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/ostream.hpp"

namespace Diagnose {

class TraceStream;

namespace impl {

// The record buffer: the put area is the first 511 characters; the last
// byte keeps the terminating NUL of a chunk.
class TraceBuffer : public ubxc::basic_streambuf<char> {
public:
    static constexpr size_t kBufferSize = 512;

    class Callback {
    public:
        virtual void flushTraceBuffer(const char* text) = 0;
        virtual ~Callback() = default;
    };

    explicit TraceBuffer(Callback* callback);
    ~TraceBuffer() override;

protected:
    // Hands the characters so far, terminated, to the callback and empties
    // the put area.
    int sync() override;
    int_type overflow(int_type c) override;

    Callback* m_pCB;
    char m_Buffer[kBufferSize];
};

} // namespace impl

// The receiver of record text.
class TraceOutputHandler {
public:
    // True when the text was written.
    virtual bool doOutput(TraceStream& stream, TraceLevel level, const char* text) = 0;
    virtual ~TraceOutputHandler() = default;
};

// The installable handler: reference counted; an installed handler must also
// derive from TraceOutputHandler.
class TraceBaseOutputHandler : public ubxc::allocated_refcounted {
public:
    explicit TraceBaseOutputHandler(ubxc::allocator& a) : ubxc::allocated_refcounted(a) {}
    virtual void flush() {}
    virtual void shutdown() {}

    // A handle on the installed handler; empty when there is none or a
    // replacement is under way.
    static Container::SafePointerHandle<TraceBaseOutputHandler> getOutputHandler();
    // Installs the handler held by handler (which is emptied), flushes it,
    // and returns the handler installed before (or an empty handle). An empty
    // handler ends the process.
    static ubxc::refcounted_handle<TraceBaseOutputHandler> setOutputHandler(
        ubxc::refcounted_handle<TraceBaseOutputHandler>& handler);
    // Removes the installed handler once no writer uses it and returns it.
    static ubxc::refcounted_handle<TraceBaseOutputHandler> resetOutputHandler();
};

class TraceStream : public impl::TraceBuffer, public impl::TraceBuffer::Callback, public ubxc::basic_ostream<char> {
public:
    TraceStream(const TraceTopic& topic, TraceLevel level, const char* fileName, int line);
    // Closes the record: a newline and a flush, which delivers the last chunk.
    ~TraceStream() override;
    TraceStream(const TraceStream&) = delete;
    TraceStream& operator=(const TraceStream&) = delete;

    bool isTraceActive() const { return m_IsTraceOn; }
    void flushTraceBuffer(const char* text) override;
    // Calls flush() of the installed handler, if any.
    static void flushTrace();

    const TraceTopic& getTopic() const { return m_Topic; }
    TraceLevel getLevel() const { return m_Level; }
    bool isClosed() const { return m_IsClosed; }
    const char* getFileName() const { return m_FileName; }
    const char* getBaseName() const { return m_BaseName; }
    int32_t getLineNumber() const { return m_LineNumber; }
    int32_t getBufferIndex() const { return m_BufferIndex; }
    uint64_t getTimestamp() const { return m_Timestamp; }

private:
    const TraceTopic& m_Topic;
    TraceLevel m_Level;
    bool m_IsTraceOn;
    bool m_IsClosed;
    const char* m_FileName;
    const char* m_BaseName;
    int32_t m_LineNumber;
    int32_t m_BufferIndex;
    uint64_t m_Timestamp;
};

class TraceStreamSPI {
public:
    static void shutdownTrace() { TraceStream::flushTrace(); }
};

// The entry and exit records of a traced function: the entry record is
// written at construction and stays open; the exit record, written by the
// destructor, tells the elapsed microseconds and whether an exception
// passed.
class TraceEntryExit {
public:
    TraceEntryExit(const TraceTopic& topic, TraceLevel level, const char* funcName, const char* fileName, int line);
    virtual ~TraceEntryExit();
    TraceEntryExit(const TraceEntryExit&) = delete;
    TraceEntryExit& operator=(const TraceEntryExit&) = delete;

    ubxc::basic_ostream<char>& traceEntry(const TraceTopic& topic, TraceLevel level, const char* funcName,
                                          const char* fileName, int line);
    // newRecord closes the entry record and writes the exit as a record of
    // its own; a null fileName or line 0 takes the entry's position.
    void traceExit(const char* fileName, int line, bool newRecord);
    bool isActive() const { return m_IsActive; }

private:
    void destroyStream();

    TraceStream* m_pStream;
    alignas(TraceStream) unsigned char m_StreamObjSpace[sizeof(TraceStream)];
    bool m_IsActive;
    const char* m_pFuncName;
};

} // namespace Diagnose
