// Trace records, the output handler slot and entry and exit records.
#include "Grundix/Diagnose/TraceStream.hpp"

#include <cstring>
#include <typeinfo>

#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "Grundix/Timer.hpp"

namespace Diagnose {

namespace {

const char* const kTraceStreamSourceFile = "Grundix/Diagnose/impl/TraceStream.cpp";

using HandlerHolder = Container::SafePointerHolder<TraceBaseOutputHandler>;

// The handler slot and the mutex that serialises installing and removing,
// built on first use in static storage and never destroyed.
HandlerHolder& handlerHolder() {
    alignas(HandlerHolder) static unsigned char storage[sizeof(HandlerHolder)];
    // The object is made with placement new, so no destructor is registered for it, and records
    // written by static destructors at process exit still find the slot.
    static HandlerHolder* const holder = new (storage) HandlerHolder();
    return *holder;
}

Synchronization::SystemMutex& handlerMutex() {
    alignas(Synchronization::SystemMutex) static unsigned char storage[sizeof(Synchronization::SystemMutex)];
    static Synchronization::SystemMutex* const mutex = new (storage) Synchronization::SystemMutex();
    return *mutex;
}

using HandlerScope = Synchronization::LockedScope<Synchronization::SystemMutex, true>;

// Returns a pointer into fileName, not a copy, so the name has to outlive the result.
// "Grundix/Diagnose/impl/TraceStream.cpp" gives "TraceStream.cpp"; null gives an empty string. A
// backslash counts only if the name has no '/'.
const char* baseNameOf(const char* fileName) {
    if (fileName == nullptr) return "";
    if (const char* slash = std::strrchr(fileName, '/')) return slash + 1;
    if (const char* backslash = std::strrchr(fileName, '\\')) return backslash + 1;
    return fileName;
}

} // namespace

namespace impl {

// The usable area ends one byte before the array does. That spare byte lets sync() write its NUL
// even when the buffer is full.
TraceBuffer::TraceBuffer(Callback* callback) : m_pCB(callback) { setp(m_Buffer, m_Buffer + kBufferSize - 1); }

TraceBuffer::~TraceBuffer() = default;

// Hands the pending text to the callback as one NUL-terminated chunk and then empties the buffer.
// With nothing pending there is no call, so repeated flushes do not produce empty chunks.
int TraceBuffer::sync() {
    if (m_pCB != nullptr && pptr() > pbase()) {
        *pptr() = '\0';
        m_pCB->flushTraceBuffer(m_Buffer);
    }
    setp(m_Buffer, m_Buffer + kBufferSize - 1);
    return 0;
}

// Makes room by handing over the full buffer, then stores the character that did not fit. A record
// longer than kBufferSize - 1 characters therefore reaches the callback in several chunks.
TraceBuffer::int_type TraceBuffer::overflow(int_type c) {
    if (pptr() >= epptr()) sync();
    // There is no character to store here. 0 is returned because it differs from eof, which would
    // report a failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

} // namespace impl

// Output handler slot.

Container::SafePointerHandle<TraceBaseOutputHandler> TraceBaseOutputHandler::getOutputHandler() {
    return handlerHolder().getHandle();
}

// Takes the handler out of the caller's handle and returns the one installed before, which is null
// if there was none. The mutex is held until the first record is written, so no other install or
// removal can come in between.
ubxc::refcounted_handle<TraceBaseOutputHandler> TraceBaseOutputHandler::setOutputHandler(
    ubxc::refcounted_handle<TraceBaseOutputHandler>& handler) {
    if (!handler.is_valid()) AssertError::triggerAssert("handler.is_valid()", kTraceStreamSourceFile, __LINE__);
    TraceBaseOutputHandler* old = nullptr;
    {
        HandlerScope lock(handlerMutex());
        TraceBaseOutputHandler* installed = handler.detach();
        old = handlerHolder().reset();
        handlerHolder().set(installed);
        TraceStream::flushTrace();
        if (TRACE_BASIS.isTraceOn(Trace_Debug)) {
            // This record ends with the enclosing block, so its destructor sends it to the new
            // handler while the mutex is still held.
            TraceStream record(TRACE_BASIS, Trace_Debug, kTraceStreamSourceFile, __LINE__);
            record << "Tracing initialized";
        }
    }
    // Built after the lock is released, so the previous handler is not given up while the mutex is
    // held.
    return ubxc::refcounted_handle<TraceBaseOutputHandler>(old);
}

ubxc::refcounted_handle<TraceBaseOutputHandler> TraceBaseOutputHandler::resetOutputHandler() {
    HandlerScope lock(handlerMutex());
    return ubxc::refcounted_handle<TraceBaseOutputHandler>(handlerHolder().reset());
}

// Records.

TraceStream::TraceStream(const TraceTopic& topic, TraceLevel level, const char* fileName, int line)
    : impl::TraceBuffer(nullptr),
      ubxc::basic_ostream<char>(static_cast<ubxc::basic_streambuf<char>*>(this), ubxc::impl::_S_goodbit),
      m_Topic(topic),
      m_Level(level),
      m_IsTraceOn(topic.isTraceOn(level)),
      m_IsClosed(false),
      m_FileName(fileName),
      m_BaseName(""),
      m_LineNumber(line),
      m_BufferIndex(0),
      m_Timestamp(0) {
    // The buffer base starts with a null callback and gets this one only after the members are
    // set, so no chunk can reach a half-built record.
    m_pCB = this;
    if (m_IsTraceOn) {
        m_Timestamp = Grundix::Timer::microTimer();
        m_BaseName = baseNameOf(fileName);
    } else {
        // With badbit set, inserters fail at once and format nothing, so a record that is switched
        // off leaves its buffer empty.
        setstate(ubxc::impl::_S_badbit);
    }
}

// The final flush has to happen in this body: it calls back into flushTraceBuffer, which needs the
// members alive, and the destructor of the buffer base writes nothing. The handler sees m_IsClosed
// as true only while it receives the last chunk.
TraceStream::~TraceStream() {
    if (!m_IsTraceOn) {
        m_IsClosed = true;
        return;
    }
    try {
        // A full buffer is handed over by the newline's overflow still as an
        // inner chunk; only the chunk that ends the record is the closing one.
        put('\n');
        m_IsClosed = true;
        flush();
    } catch (const ubxc::exception&) {
        // Closing a record never throws.
    }
    m_IsClosed = true;
}

// Called by sync() for each chunk. The handler is fetched anew every time, so chunks of one record
// can go to different handlers if it is exchanged meanwhile. Without a handler the chunk is
// dropped.
void TraceStream::flushTraceBuffer(const char* text) {
    if (!m_IsTraceOn || text[0] == '\0') return;
    Container::SafePointerHandle<TraceBaseOutputHandler> handle = TraceBaseOutputHandler::getOutputHandler();
    if (!handle.is_valid()) return;
    // The slot holds the base type, but doOutput is called through TraceOutputHandler; an
    // installed handler of another kind ends in bad_cast.
    TraceOutputHandler* output = dynamic_cast<TraceOutputHandler*>(handle.get());
    if (output == nullptr) throw std::bad_cast();
    // Counts only chunks the handler accepted. During the call the index is still the number
    // accepted before, so it is 0 for the first.
    if (output->doOutput(*this, m_Level, text)) ++m_BufferIndex;
}

void TraceStream::flushTrace() {
    Container::SafePointerHandle<TraceBaseOutputHandler> handle = TraceBaseOutputHandler::getOutputHandler();
    if (handle.is_valid()) handle->flush();
}

// Entry and exit records.

TraceEntryExit::TraceEntryExit(const TraceTopic& topic, TraceLevel level, const char* funcName, const char* fileName,
                               int line)
    : m_pStream(nullptr), m_IsActive(topic.isTraceOn(level)), m_pFuncName(funcName) {
    if (m_IsActive) traceEntry(topic, level, funcName, fileName, line);
}

TraceEntryExit::~TraceEntryExit() {
    if (m_IsActive) traceExit(nullptr, 0, true);
}

// The record lives in m_StreamObjSpace, so it is destroyed by hand and not deleted. Destroying it
// also writes out its remaining text.
void TraceEntryExit::destroyStream() {
    if (m_pStream != nullptr) {
        m_pStream->~TraceStream();
        m_pStream = nullptr;
    }
}

// Leaves the record open after the "Enter" line: the caller can add to it, and traceExit later
// reads the topic, level, position and start time from it.
ubxc::basic_ostream<char>& TraceEntryExit::traceEntry(const TraceTopic& topic, TraceLevel level, const char* funcName,
                                                      const char* fileName, int line) {
    m_pFuncName = funcName;
    destroyStream();
    m_pStream = new (m_StreamObjSpace) TraceStream(topic, level, fileName, line);
    *m_pStream << "Enter " << funcName << ubxc::endl;
    return *m_pStream;
}

void TraceEntryExit::traceExit(const char* fileName, int line, bool newRecord) {
    if (m_pStream == nullptr) {
        m_IsActive = false;
        return;
    }
    // Has to be read before destroyStream() ends the entry record that holds the start time. A
    // start at 1000 and an exit at 1250 give "(250usec)".
    const uint64_t elapsed = Grundix::Timer::microTimer() - m_pStream->getTimestamp();
    if (newRecord) {
        // Fetched before the entry record is destroyed, because the exit record is built in the
        // same storage.
        const TraceTopic& topic = m_pStream->getTopic();
        const TraceLevel level = m_pStream->getLevel();
        if (fileName == nullptr || line == 0) {
            // File and line are replaced together even if only one is missing, so they never come
            // from two different places.
            fileName = m_pStream->getFileName();
            line = m_pStream->getLineNumber();
        }
        destroyStream();
        m_pStream = new (m_StreamObjSpace) TraceStream(topic, level, fileName, line);
    }
    // Tells leaving by an exception from a normal return; in the first case the pending exception
    // is written into the same record.
    if (ubxc::uncaught_exception()) {
        *m_pStream << "ExcExit " << m_pFuncName << "(" << elapsed << "usec)" << ubxc::endl;
        PendingException::dumpPendingException(*m_pStream, nullptr);
    } else {
        *m_pStream << "Exit " << m_pFuncName << "(" << elapsed << "usec)";
    }
    destroyStream();
    // Keeps the destructor from writing a second exit record after an explicit call.
    m_IsActive = false;
}

} // namespace Diagnose
