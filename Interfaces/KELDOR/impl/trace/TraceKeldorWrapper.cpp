// Records of the operating-system layer's topics in the client trace.
#include "Interfaces/KELDOR/impl/trace/TraceKeldorWrapper.hpp"

#include <cstring>

#include "Grundix/Diagnose/TraceTopic.hpp"
#include "Grundix/Timer.hpp"
#include "ubx/ext/time.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

// value as width decimal digits with leading zeros.
void putDigits(char* target, uint64_t value, int width) {
    // Fills from the right, so a value with too many digits loses its leading ones: 12345 in width
    // 4 gives "2345", and 7 in width 2 gives "07". No terminator is written.
    for (int i = width - 1; i >= 0; --i) {
        target[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

} // namespace

TraceKeldorWrapper::TraceKeldorWrapperHeader::TraceKeldorWrapperHeader(uint64_t ts, Diagnose::TraceLevel level) {
    // Blanking all 29 bytes first leaves the separators at 0, 11 and 27 in place; the date then
    // takes 1 to 10, the time 12 to 26 and the level 28.
    std::memset(m_Data, ' ', sizeof m_Data);
    char* date = m_Data + 1;
    char* time = m_Data + 12;
    date[4] = '-';
    date[7] = '-';
    time[2] = ':';
    time[5] = ':';
    time[8] = '.';
    // The zone offset is added in microseconds. If it is negative, the unsigned cast wraps, and
    // the addition wraps back to the right sum.
    const uint64_t local = ts + static_cast<uint64_t>(Grundix::Timer::timeZone());
    // Each part is cut out by dividing down to its unit and taking the remainder: 3723000042 gives
    // 000042 microseconds, 3 seconds, 2 minutes and 1 hour.
    putDigits(time + 9, local % 1000000, 6);
    putDigits(time + 6, local / 1000000 % 60, 2);
    putDigits(time + 3, local / 60000000 % 60, 2);
    putDigits(time, local / 3600000000ull % 24, 2);
    // The division drops the time of day: 25 hours, or 90000000000 microseconds, is day 1.
    const uint64_t day = local / 86400000000ull;
    // Throws time_overflow_error beyond the calendar.
    const ubxc::time_date calendar(static_cast<uint32_t>(day > 0xFFFFFFFFull ? 0xFFFFFFFFull : day));
    unsigned short y, m, d;
    calendar.year_month_day(y, m, d);
    putDigits(date, y, 4);
    putDigits(date + 5, m, 2);
    putDigits(date + 8, d, 2);
    m_Data[28] = Diagnose::TraceTopic::levelToChar(level);
}

TraceKeldorWrapper::TraceKeldorWrapper(Runtime::TraceContext* traceCtx, Runtime::TaskTraceContext* taskTraceCtx,
                                       ubxc::allocator& /*alloc*/)
    : m_TraceContext(traceCtx), m_TaskTraceContext(taskTraceCtx) {
    // The handler comes from the adaptor allocator; the alloc argument is not used. It gets a raw
    // pointer to this wrapper, so it must be removed before the wrapper is gone.
    ubxc::allocator& a = ubxc::allocator::adaptor_allocator();
    ubxc::refcounted_handle<Diagnose::TraceBaseOutputHandler> handler(
        new (a.allocate(sizeof(TraceOutputHandlerKeldor))) TraceOutputHandlerKeldor(a, this));
    // Installing comes last, when both contexts are set, since other threads can reach
    // writeMessage from here on. The handler that was replaced is held only until the constructor
    // ends and is not put back later.
    ubxc::refcounted_handle<Diagnose::TraceBaseOutputHandler> previous =
        Diagnose::TraceBaseOutputHandler::setOutputHandler(handler);
}

TraceKeldorWrapper::~TraceKeldorWrapper() {
    // This has to happen while the members still exist, because the handler calls back through its
    // raw pointer.
    ubxc::refcounted_handle<Diagnose::TraceBaseOutputHandler> removed =
        Diagnose::TraceBaseOutputHandler::resetOutputHandler();
}

void TraceKeldorWrapper::setTraceLevel(bool trace) {
    for (const char* name : {"Crypto", "Authentication", "Ciphrax"}) {
        // Topics of layers that are not part of the library are skipped.
        if (!Diagnose::TraceTopic::hasTraceTopic(name)) continue;
        Diagnose::TraceTopic::getTraceTopicByName(name).setGlobalTraceLevel(trace ? Diagnose::Trace_FullDebug
                                                                                  : Diagnose::Trace_None);
    }
}

void TraceKeldorWrapper::writeMessage(uint64_t ts, Diagnose::TraceLevel level, const char* component,
                                      const char* file, int line, const char* text) {
    // A record is dropped silently unless there is a context, a stream for TRACE_DEBUG and the
    // debug flag in the stored task settings.
    if (m_TraceContext == nullptr) return;
    ubxc::basic_ostream<char>* stream = m_TraceContext->getTraceStream(TRACE_DEBUG);
    if (stream == nullptr) return;
    if (m_TaskTraceContext == nullptr || (m_TaskTraceContext->flags & TRACE_DEBUG) == 0) return;
    // The prefix is built on this call's stack: concurrent calls on other
    // threads never share it.
    const TraceKeldorWrapperHeader prefix(ts, level);
    // m_Data has no terminator, but the header is later written as a C string; 29 characters and
    // the zero fit into 32.
    char header[32];
    std::memcpy(header, prefix.m_Data, sizeof prefix.m_Data);
    header[sizeof prefix.m_Data] = '\0';
    doWriteMessage(stream, header, component, file, line, text);
}

void TraceKeldorWrapper::doWriteMessage(ubxc::basic_ostream<char>* s, const char* header, const char* component,
                                        const char* file, int line, const char* text) {
    *s << header << " [" << component << "|" << file << ":" << line << "] " << text;
}

bool TraceOutputHandlerKeldor::doOutput(Diagnose::TraceStream& stream, Diagnose::TraceLevel /*level*/,
                                        const char* text) {
    // The level is taken from the stream, not from the argument. The result is true even when
    // writeMessage drops the record.
    m_traceKeldorWrapper->writeMessage(stream.getTimestamp(), stream.getLevel(), stream.getTopic().getKey(),
                                       stream.getBaseName(), stream.getLineNumber(), text);
    return true;
}

} // namespace KELDOR
