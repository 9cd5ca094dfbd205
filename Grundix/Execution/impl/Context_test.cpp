// Tests of execution contexts and the system-context free list.
#include "Grundix/Execution/Context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <barrier>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "Grundix/Execution/SystemContext.hpp"
#include "tests/support/CrashMessagesOnStderr.hpp"
#include "tests/support/OtherThread.hpp"

namespace {

using Execution::Context;
using Execution::ContextState;
using Execution::impl::SystemContext;

// Runs on a new thread because the main thread may already have a context from another test. The
// ID is 0 because the constructor sets it and nothing here changes it.
TEST(Context, FirstSelfMakesARunningSystemContext) {
    std::thread([] {
        Context& first = Context::self();
        EXPECT_STREQ(first.getExecutionContextName(), "<SYSTEM>");
        EXPECT_EQ(first.getContextType(), Context::Context_Unknown);
        EXPECT_EQ(&first.getState(), &ContextState::Running);
        EXPECT_TRUE(first.isCurrentExecutionContext());
        EXPECT_EQ(&Context::self(), &first);
        EXPECT_EQ(first.getContextID(), 0u);
    }).join();
}

// The helper's thread has ended when first is checked, so its exit callback has put the context at
// the head of the free list, and the next thread that asks pops that same object. System contexts
// are never freed, so first can still be read after its thread is gone.
TEST(Context, AnEndedThreadsContextIsReusedLastInFirstOut) {
    Context* first = keldor::test::onOtherThread([&] { return &Context::self(); });
    EXPECT_EQ(&first->getState(), &ContextState::Terminated);
    Context* second = nullptr;
    std::thread([&] {
        second = &Context::self();
        EXPECT_EQ(&second->getState(), &ContextState::Running);
        EXPECT_EQ(static_cast<SystemContext*>(second)->getThreadHandle(), pthread_self());
    }).join();
    EXPECT_EQ(second, first);
}

// recycleSystemContext nulls the pointer it is given, so taken keeps the address for the check of
// the state.
TEST(Context, RecycledContextGoesBackToTheFreeList) {
    Context* taken = nullptr;
    std::thread([&] {
        Context* mine = &Context::self();
        taken = mine;
        Context::recycleSystemContext(mine);
        EXPECT_EQ(mine, nullptr);
        EXPECT_EQ(&taken->getState(), &ContextState::Terminated);
    }).join();
}

// A thread that recycles its own context gets a running one at its next
// self(), not the recycled one that the free list may hand to another thread.
TEST(Context, RecyclingTheCurrentContextLetsTheThreadMakeAFreshOne) {
    std::thread([] {
        Context* mine = &Context::self();
        Context* recycled = mine;
        Context::recycleSystemContext(mine);
        Context& next = Context::self();
        EXPECT_EQ(&next.getState(), &ContextState::Running);
        EXPECT_TRUE(next.isCurrentExecutionContext());
        EXPECT_EQ(&next, recycled); // popped again, last in first out
        EXPECT_EQ(static_cast<SystemContext&>(next).getThreadHandle(), pthread_self());
    }).join();
}

// In a fresh process: five threads that hold contexts at once fill the four
// places of static room, and the fifth context comes from the heap.
TEST(ContextDeathTest, FourContextsInStaticRoomThenTheHeap) {
    // The threadsafe style runs the body in a newly started process, where the static room is
    // still unused and the free list empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::barrier<> together(5);
            std::vector<Context*> contexts(5);
            std::vector<std::thread> threads;
            for (int i = 0; i < 5; ++i)
                threads.emplace_back([&, i] {
                    contexts[i] = &Context::self();
                    // Keeps all five threads alive until each has its context. Without it an early
                    // thread could end and its context be reused from the free list, so fewer than
                    // five would be built.
                    together.arrive_and_wait();
                });
            for (std::thread& t : threads) t.join();
            int inStatic = 0;
            for (Context* c : contexts) inStatic += SystemContext::isInStaticRoom(c) ? 1 : 0;
            std::exit(inStatic == 4 && SystemContext::staticRoomUsed() == 4 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The state goes Running, NetworkRead, NetworkWrite, and back through NetworkRead to Running, as
// each destructor restores what its own constructor found.
TEST(ContextStateScope, SetsAndRestoresTheState) {
    Context& me = Context::self();
    {
        Execution::ContextStateScope scope(me, ContextState::NetworkRead);
        EXPECT_STREQ(me.getState().getName(), "Network Read");
        {
            Execution::ContextStateScope inner(me, ContextState::NetworkWrite);
            EXPECT_EQ(&me.getState(), &ContextState::NetworkWrite);
        }
        EXPECT_EQ(&me.getState(), &ContextState::NetworkRead);
    }
    EXPECT_EQ(&me.getState(), &ContextState::Running);
    // A disabled scope neither checks nor changes, even on a foreign context.
    Context* other = keldor::test::onOtherThread([&] { return &Context::self(); });
    {
        Execution::ContextStateScope disabled(*other, ContextState::NetworkConnect, false);
        EXPECT_EQ(&other->getState(), &ContextState::Terminated);
    }
}

// The helper's context belongs to a thread that has ended, so it is not the caller's current one,
// whether the caller has a context or null. The pattern is the asserted text, with its parentheses
// escaped for the regular expression.
TEST(ContextDeathTest, ScopeOnAForeignContextIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Context* other = keldor::test::onOtherThread([&] { return &Context::self(); });
            Execution::ContextStateScope scope(*other, ContextState::NetworkConnect);
        },
        "context.isCurrentExecutionContext\\(\\)");
}

// While the thread's context is being made or destroyed its pointer holds the
// all-ones mark; asking for the context then, or destroying a context, ends
// the process instead of recursing or reaching freed state.
class MarkedContext : public Context {
public:
    // The constructor does not look at the thread's pointer, so an object can be made under the
    // mark and the check is met only in the destructor.
    MarkedContext() : Context("marked", Context_Task) {}
    Execution::ContextID getContextID() const override { return 0; }
    void suspendForSynchronization(bool) override {}
    bool timedSuspendForSynchronization(uint64_t, bool) override { return false; }
    void resumeForSynchronization(Context&) override {}
    void resumeForSynchronizationShared(Context&) override {}
};

TEST(ContextDeathTest, UseWhileTheContextIsMadeOrDestroyedIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Captureless lambdas convert to plain function pointers, so one loop covers both ways into
    // the check: the call of self() and the destructor.
    void (*uses[])() = {
        [] { Context::self(); },
        [] { delete new MarkedContext; },
    };
    for (auto use : uses)
        EXPECT_DEATH(
            {
                std::thread([use] {
                    Context::self();
                    // Sets the mark by hand, because Context itself holds it only inside
                    // createSelf and its destructor.
                    Execution::impl::TLSInstance = Execution::impl::invalidContextMark();
                    use();
                }).join();
            },
            "accessing a destroyed Execution::Context");
}

// A context of one's own, made current and destroyed on its thread.
class TaskContext : public Context {
public:
    TaskContext() : Context("task", Context_Task) {}
    Execution::ContextID getContextID() const override { return 7; }
    void suspendForSynchronization(bool) override {}
    bool timedSuspendForSynchronization(uint64_t, bool) override { return false; }
    void resumeForSynchronization(Context&) override {}
    void resumeForSynchronizationShared(Context&) override {}
};

TEST(Context, DestroyingTheCurrentContextClearsTheThreadsPointer) {
    std::thread([] {
        auto* task = new TaskContext;
        // A new context is Initialized, and initializeExecutionContext asserts Starting.
        task->setState(ContextState::Starting);
        task->initializeExecutionContext();
        EXPECT_EQ(&Context::self(), task);
        Context* notSystem = task;
        Context::recycleSystemContext(notSystem); // left alone
        EXPECT_EQ(notSystem, task);
        // Deleting the current context leaves a null pointer, so the next self() goes through
        // createSelf rather than returning the freed task.
        delete task;
        Context& fresh = Context::self(); // a system context now
        EXPECT_STREQ(fresh.getExecutionContextName(), "<SYSTEM>");
    }).join();
}

// An empty handler is enough: a handled signal makes nanosleep return with EINTR, while the
// default action of SIGUSR1 would end the process.
void noteSignal(int) {}

TEST(MilliSleep, SleepsTheWholeTimeAcrossSignals) {
    auto start = std::chrono::steady_clock::now();
    Execution::milliSleep(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    struct sigaction action {}, previous{};
    action.sa_handler = &noteSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    // Taken on the test's own thread; inside the lambda pthread_self would name the interrupter.
    pthread_t sleeper = pthread_self();
    std::thread interrupter([&] {
        // The signals come about 30, 60 and 90 ms after the start, within the 150 ms sleep.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    start = std::chrono::steady_clock::now();
    Execution::milliSleep(150);
    auto slept = std::chrono::steady_clock::now() - start;
    // Joined before the old action is put back, so the interrupter sends no signal once noteSignal
    // is removed.
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    // A milliSleep that gave up at the first signal would measure about 30 ms here.
    EXPECT_GE(slept, std::chrono::milliseconds(150));
}

} // namespace
