// Collects the text of the trace records written while it lives, with one
// topic raised to a chosen level; the topic's level and the output handler
// installed before are restored when it goes. One recorder at a time.
//
//   keldor::test::TraceRecorder trace(SOME_TOPIC, Diagnose::Trace_Debug);
//   ...                                  // code that writes records
//   EXPECT_TRUE(trace.contains("expected text")) << trace.text();
#pragma once

#include <mutex>
#include <new>
#include <string>

#include "Grundix/Diagnose/TraceStream.hpp"
#include "ubx/base/impl/import.hpp"

namespace keldor::test {

// An output handler that keeps the text of every chunk it is given; for
// tests that install it themselves (TraceRecorder does it for one topic).
class TraceTextHandler : public Diagnose::TraceBaseOutputHandler, public Diagnose::TraceOutputHandler {
public:
    explicit TraceTextHandler(ubxc::allocator& a) : TraceBaseOutputHandler(a) {}
    // A handler with one reference, the caller's.
    static TraceTextHandler* create() {
        ubxc::allocator& a = ubxc_extern::getUbxMallocAllocator();
        return ::new (a.allocate(sizeof(TraceTextHandler))) TraceTextHandler(a);
    }
    bool doOutput(Diagnose::TraceStream&, Diagnose::TraceLevel, const char* text) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Text += text;
        return true;
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Text;
    }

private:
    std::mutex m_Mutex;
    std::string m_Text;
};

class TraceRecorder {
public:
    TraceRecorder(Diagnose::TraceTopic& topic, Diagnose::TraceLevel level) : m_Topic(topic) {
        m_pHandler = TraceTextHandler::create();
        m_pHandler->addReference(); // the recorder's own, beside the installed one
        ubxc::refcounted_handle<Diagnose::TraceBaseOutputHandler> install(m_pHandler);
        m_Previous = Diagnose::TraceBaseOutputHandler::setOutputHandler(install);
        m_PreviousLevel = m_Topic.setGlobalTraceLevel(level);
    }
    ~TraceRecorder() {
        m_Topic.setGlobalTraceLevel(m_PreviousLevel);
        ubxc::refcounted_handle<Diagnose::TraceBaseOutputHandler> removed =
            Diagnose::TraceBaseOutputHandler::resetOutputHandler();
        if (m_Previous) Diagnose::TraceBaseOutputHandler::setOutputHandler(m_Previous);
        m_pHandler->release();
    }
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    std::string text() const { return m_pHandler->text(); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    Diagnose::TraceTopic& m_Topic;
    TraceTextHandler* m_pHandler;
    ubxc::refcounted_handle<Diagnose::TraceBaseOutputHandler> m_Previous;
    Diagnose::TraceLevel m_PreviousLevel;
};

} // namespace keldor::test
