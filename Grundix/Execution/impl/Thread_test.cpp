// Tests of threads and the thread ids.
#include "Grundix/Execution/Thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "Grundix/Diagnose/TraceStream.hpp"
#include "Grundix/Diagnose/TraceTopic.hpp"
#include "tests/support/CrashMessagesOnStderr.hpp"
#include "tests/support/OtherThread.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace {

using Execution::Thread;
using namespace std::chrono_literals;

// A thread whose body is a function; it records what happened to it.
class Probe : public Thread {
public:
    using Body = bool (*)(Probe& self, void*& returnCode);
    // With no body, run returns true once hold is false, so join yields a null code.
    explicit Probe(const char* name, Body body = nullptr) : Thread(name), m_body(body) {}

    bool run(void*& returnCode) override {
        ranOn = getCurrentThreadID();
        // All three ways to ask for the current context must give this very object from inside the
        // body.
        sawSelf = selfFast() == this && selfPtr() == this && &Execution::Context::self() == this;
        sawState = getState().getName();
        while (hold.load()) std::this_thread::sleep_for(1ms);
        return m_body != nullptr ? m_body(*this, returnCode) : true;
    }
    // Only sets a flag, since probes live on the stack and are read after the join.
    void destroyObject() override { destroyed = true; }

    std::atomic<bool> hold{false};
    std::atomic<bool> destroyed{false};
    std::atomic<Execution::ThreadID> ranOn{0};
    std::atomic<bool> sawSelf{false};
    // Needs no atomic: the body writes it and the test reads it after the join.
    const char* sawState = nullptr;

private:
    Body m_body;
};

TEST(Thread, RunsItsBodyAsItsOwnCurrentContext) {
    struct Case {
        // The three cases are success, failure with a code of its own (42) and failure that leaves
        // the all-ones default in place.
        Probe::Body body;
        void* returnCode;
    } cases[] = {
        {[](Probe&, void*&) { return true; }, nullptr},
        {[](Probe&, void*& rc) {
             rc = reinterpret_cast<void*>(42);
             return false;
         },
         reinterpret_cast<void*>(42)},
        {[](Probe&, void*&) { return false; }, reinterpret_cast<void*>(~uintptr_t(0))},
    };
    for (const Case& c : cases) {
        Probe t("worker", c.body);
        ASSERT_TRUE(t.start());
        void* rc = nullptr;
        EXPECT_TRUE(t.join(rc));
        EXPECT_EQ(rc, c.returnCode);
        EXPECT_TRUE(t.destroyed.load());
        EXPECT_TRUE(t.sawSelf.load());
        EXPECT_STREQ(t.sawState, "Running");
        EXPECT_STREQ(t.getState().getName(), "Terminated");
        EXPECT_NE(t.ranOn.load(), Thread::getCurrentThreadID());
        // The context id is the kernel id of the thread that ran the body, not that of the thread
        // that made the object.
        EXPECT_EQ(t.getContextID(), t.ranOn.load());
    }
}

TEST(Thread, SecondStartWhileRunningFailsAndIsTraced) {
    keldor::test::TraceRecorder trace(Diagnose::TRACE_BASIS, Diagnose::Trace_Error);

    Probe t("twice");
    // Keeps the body in its loop, so the handle is surely still set when the second start is
    // tried.
    t.hold = true;
    ASSERT_TRUE(t.start());
    EXPECT_TRUE(t.isAlive());
    EXPECT_FALSE(t.start());
    t.hold = false;
    void* rc;
    EXPECT_TRUE(t.join(rc));
    // join has cleared the handle, so the thread no longer counts as alive.
    EXPECT_FALSE(t.isAlive());
    EXPECT_TRUE(trace.contains("Thread 'twice' already running")) << trace.text();
}

TEST(Thread, NamesAreCutTo31Characters) {
    // Forty characters exceed the buffer, so 31 and the terminator remain; Context must report the
    // same cut name.
    std::string forty(40, 'n');
    Probe longName(forty.c_str());
    EXPECT_EQ(std::string(longName.getThreadName()), forty.substr(0, 31));
    EXPECT_STREQ(longName.getExecutionContextName(), longName.getThreadName());
    Probe unnamed(nullptr);
    EXPECT_STREQ(unnamed.getThreadName(), "unnamed-Thread");
}

TEST(Thread, SuspendedStartWaitsForAResume) {
    Probe t("suspended");
    ASSERT_TRUE(t.start(Thread::Suspended));
    std::this_thread::sleep_for(20ms);
    // The body records its id first, so 0 shows that it has not begun, although start has already
    // returned.
    EXPECT_EQ(t.ranOn.load(), 0u);
    t.resumeForSynchronization(Execution::Context::self());
    void* rc;
    EXPECT_TRUE(t.join(rc));
    EXPECT_NE(t.ranOn.load(), 0u);
}

// A detached thread disposes of itself at its end; forget of an ended
// joinable thread disposes at once.
class SelfDeleting : public Thread {
public:
    explicit SelfDeleting(std::atomic<int>& disposed) : Thread("detached"), m_disposed(disposed) {}
    bool run(void*&) override { return true; }
    void destroyObject() override {
        // Counted before the delete, through a reference to the test's counter, which outlives the
        // object.
        ++m_disposed;
        delete this;
    }

private:
    std::atomic<int>& m_disposed;
};

TEST(Thread, DetachedAndForgottenThreadsDisposeOnce) {
    std::atomic<int> disposed{0};
    // The pointer is not kept, because a detached object may delete itself as soon as start lets
    // it go on.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE((new SelfDeleting(disposed))->start(Thread::Detached));
    for (int i = 0; i < 5; ++i) {
        auto* t = new SelfDeleting(disposed);
        ASSERT_TRUE(t->start());
        // For i = 1 and 3 the thread has most likely ended, so forget disposes; for 0, 2 and 4 it
        // may still run and then disposes itself.
        if (i % 2) std::this_thread::sleep_for(5ms); // ended before or after the forget
        t->forget();
    }
    // Waits up to 2000 steps of about 1 ms, as detached threads cannot be joined.
    for (int waited = 0; disposed.load() < 10 && waited < 2000; ++waited) std::this_thread::sleep_for(1ms);
    // Leaves time for a second disposal of the same object to show up in the count.
    std::this_thread::sleep_for(10ms);
    // Five threads started detached and five forgotten, each disposed of once.
    EXPECT_EQ(disposed.load(), 10);
}

TEST(Thread, ThreadIdsDifferBetweenThreadsAndStayOnOne) {
    Execution::ThreadID mine = Thread::getCurrentThreadID();
    EXPECT_EQ(mine, Thread::getCurrentThreadID());
    EXPECT_EQ(Thread::getSystemThreadID(), static_cast<uint64_t>(pthread_self()));
    Execution::ThreadID other = keldor::test::onOtherThread([&] { return Thread::getCurrentThreadID(); });
    EXPECT_NE(other, mine);
    // The test's own thread was not started through Thread, so there is no object to return.
    EXPECT_EQ(Thread::selfFast(), nullptr);
}

TEST(ThreadDeathTest, MisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // hold keeps the thread from ending. An ended detached thread clears its handle, and join
    // would then skip the check that is tested here.
    EXPECT_DEATH(
        {
            Probe t("detached");
            t.hold = true;
            t.start(Thread::Detached);
            void* rc;
            t.join(rc);
        },
        "Thread join error: thread is detached");
    // The body joins its own object, the error leaves run, and the thread's entry ends the
    // process. The sleep only gives it time to do so.
    EXPECT_DEATH(
        {
            Probe t("self-join", [](Probe& self, void*& rc) { return self.join(rc); });
            t.start();
            std::this_thread::sleep_for(5s);
        },
        "Thread join error: possible deadlock");
    // The join clears the handle, so the second start gets past the "already running" check and
    // fails on the state.
    EXPECT_DEATH(
        {
            // A thread object runs one thread in its life.
            Probe t("again");
            t.start();
            void* rc;
            t.join(rc);
            t.start();
        },
        "Context state should be initialized or terminated but is Terminated");
    EXPECT_DEATH(
        {
            // The body no longer touches the object once it has begun, so
            // the only report is the destructor's.
            static std::atomic<bool> inBody{false};
            Probe t("outlived", [](Probe&, void*&) -> bool {
                // Set once the body runs, so the main thread leaves the scope, and destroys the
                // probe, only after the thread's entry has finished with the object.
                inBody = true;
                for (;;) std::this_thread::sleep_for(1ms);
            });
            t.start();
            while (!inBody.load()) std::this_thread::sleep_for(1ms);
        },
        "Thread handle is not null");
    // An int matches none of the typed handlers, so it reaches the last one, whose report has no
    // details of the exception.
    EXPECT_DEATH(
        {
            Probe t("throws", [](Probe&, void*&) -> bool { throw 7; });
            t.start();
            std::this_thread::sleep_for(5s);
        },
        "Unhandled unknown exception");
    // A standard exception has a handler of its own, and the report must contain its text.
    EXPECT_DEATH(
        {
            Probe t("std", [](Probe&, void*&) -> bool { throw std::runtime_error("body failed"); });
            t.start();
            std::this_thread::sleep_for(5s);
        },
        "body failed");
}

} // namespace
