// The runtime's own services: counters, semaphores, errors, the
// single-threaded runtime, the session operations on missing sessions, and
// sessions across fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/SingleThreadClientRuntime.hpp"
#include "api/Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "crt/krn/thr/qevthr.h"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "ubx/base/exception.hpp"

namespace {

using KELDOR::Runtime;

using keldor::test::alloc;
KELDOR::EncodedString ascii(const char* s) { return KELDOR::EncodedString(s, KELDOR_StringEncodingType::Ascii, alloc()); }

TEST(RuntimeServicesTest, CountersCountFromOne) {
    keldor::test::TestRuntime runtime;
    // This allocator counts the blocks still in use. Zero after destroyCounter shows that the
    // counter went back to the allocator it was created from.
    keldor::test::FaultAllocator fa;
    Runtime::Error error;
    void* counter = nullptr;
    ASSERT_TRUE(runtime.createCounter(counter, fa, error)) << error.errortext;
    EXPECT_EQ(1u, runtime.nextCounter(counter));
    EXPECT_EQ(2u, runtime.nextCounter(counter));
    // Counting starts at 1, which leaves 0 free as the answer for a null handle; a caller can tell
    // the two apart.
    EXPECT_EQ(0u, runtime.nextCounter(nullptr));
    EXPECT_TRUE(runtime.destroyCounter(counter, fa, error));
    EXPECT_EQ(0u, fa.liveBlocks());
    EXPECT_FALSE(runtime.destroyCounter(nullptr, fa, error));
    EXPECT_EQ(-1, error.errorcode);
    EXPECT_STREQ("Invalid counter handle", error.errortext);
}

TEST(RuntimeServicesTest, SemaphoresStartAtZero) {
    keldor::test::TestRuntime runtime;
    keldor::test::FaultAllocator fa;
    Runtime::Error error;
    void* semaphore = nullptr;
    // Any start value but 0 is refused before a semaphore exists, so the handle stays null and
    // there is nothing to destroy.
    EXPECT_FALSE(runtime.createSemaphore(semaphore, 1, fa, error));
    EXPECT_EQ(-1, error.errorcode);
    EXPECT_STREQ("Invalid initial semaphore value (only 0 supported)", error.errortext);
    EXPECT_EQ(nullptr, semaphore);

    ASSERT_TRUE(runtime.createSemaphore(semaphore, 0, fa, error)) << error.errortext;
    // The signal has to come before the wait. This test has one thread, so a wait on a count of
    // zero would never return.
    EXPECT_TRUE(runtime.signalSemaphore(semaphore));
    EXPECT_TRUE(runtime.waitSemaphore(semaphore));  // the signal is there: no wait
    EXPECT_TRUE(runtime.destroySemaphore(semaphore, fa, error));
    EXPECT_EQ(0u, fa.liveBlocks());

    // A new error object is used so that the text checked below cannot be left over from the
    // refused creation above.
    Runtime::Error nullError;
    void* none = nullptr;
    EXPECT_FALSE(runtime.waitSemaphore(none));
    EXPECT_FALSE(runtime.signalSemaphore(none));
    EXPECT_FALSE(runtime.destroySemaphore(none, fa, nullError));
    EXPECT_STREQ("Invalid semaphore handle", nullError.errortext);
    void* noMutex = nullptr;
    // Null handles are treated differently here: destroying a null mutex counts as success, while
    // destroying a null semaphore fails with an error. Locking or releasing a null mutex still
    // fails.
    EXPECT_TRUE(runtime.destroyMutex(noMutex, fa));
    EXPECT_FALSE(runtime.lockMutex(nullptr));
    EXPECT_FALSE(runtime.releaseMutex(nullptr));
}

TEST(RuntimeServicesTest, ExceptionsBecomeRuntimeErrors) {
    Runtime::Error error;
    // The exception's error number and message text are copied into the plain error structure, so
    // they can be read after the temporary exception is gone.
    error.setFromException(ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_CONNECT_TIMEOUT()));
    EXPECT_EQ(200109, error.errorcode) << error.errortext;
    EXPECT_STREQ("Connect timeout", error.errortext);
    Runtime::Error unknown;
    // A default-constructed exception carries no message at all, which is the case the fallback
    // 99999 is meant for.
    unknown.setFromException(ubxc::exception());
    EXPECT_EQ(99999, unknown.errorcode);
    EXPECT_STREQ("Unknown error (no message)", unknown.errortext);
}

// A message whose argument found no memory keeps its placeholder and names
// the loss, as its printed line does, instead of passing for the whole text.
TEST(RuntimeServicesTest, AnArgumentLostToAShortageIsNamed) {
    keldor::test::FaultAllocator fa;
    Runtime::Error error;
    {
        // The second allocation from here on fails: the first one, for the message itself,
        // succeeds, and the one for the argument streamed in below does not. A value of 0 switches
        // the failures off again.
        fa.failAt(2);
        const ubxc::error_code refusal(300015, "validation failed: $ErrorText$", ubxc::generic_category());
        ubxc::exception e(fa, __FILE__, __LINE__, refusal, reinterpret_cast<const void*>(~uintptr_t(0)));
        e << ubxc::msgarg_text("ErrorText", "the reason");
        fa.failAt(0);
        // The conversion happens while the exception is alive. The inner block then destroys it,
        // so that the count of live blocks at the end includes its cleanup.
        error.setFromException(e);
    }
    EXPECT_EQ(300015, error.errorcode);
    EXPECT_STREQ("validation failed: $ErrorText$; \"Bad allocation in exception parameter\" (code:1)",
                 error.errortext);
    EXPECT_EQ(0u, fa.liveBlocks());
}

// An exception whose message found no memory keeps its number, and its
// fallback text names the loss: the error is the one raised (a shortage
// stays a shortage), never 99999 "Unknown error (no message)".
TEST(RuntimeServicesTest, AMessageLostToAShortageKeepsItsNumber) {
    keldor::test::FaultAllocator fa;
    // The second code is itself a memory shortage, so the loop covers both an ordinary error that
    // loses its message and a shortage that does.
    const ubxc::error_code codes[] = {KELDOR__ERR_KELDOR_SESSION_NOT_CONNECTED(), ubx__ERR_UBX_NOMEMORY()};
    for (const ubxc::error_code& code : codes) {
        SCOPED_TRACE(code.error_no());
        Runtime::Error error;
        {
            // Now the very first allocation fails, which is the one for the message, so the
            // exception is left without any.
            fa.failAt(1);
            ubxc::exception e(fa, __FILE__, __LINE__, code, nullptr);
            fa.failAt(0);
            // An empty range confirms that the message really was lost. If it were still there,
            // the checks below would not exercise the fallback text.
            ASSERT_EQ(e.begin(), e.end());
            error.setFromException(e);
        }
        EXPECT_EQ(code.error_no(), error.errorcode) << error.errortext;
        EXPECT_NE(nullptr, std::strstr(error.errortext, "No further info because of bad allocation in exception "
                                                        "object."))
            << error.errortext;
        EXPECT_EQ(0u, fa.liveBlocks());
    }
}

// The single-threaded runtime forwards, but its locks do nothing and every
// thread is thread 0.
TEST(RuntimeServicesTest, SingleThreadedRuntime) {
    KELDOR::SingleThreadClientRuntime* single = KELDOR::GetSingleThreadClientRuntime(nullptr, 0);
    ASSERT_NE(nullptr, single);
    // Repeated calls return the same object, so callers share one runtime and do not own the
    // pointer.
    EXPECT_EQ(single, KELDOR::GetSingleThreadClientRuntime(nullptr, 0));
    KELDOR::ClientRuntime* client = KELDOR::GetClientRuntime(nullptr, 0);
    EXPECT_STREQ("KELDOR::SingleThreadClientRuntime", single->getIdentifier());
    EXPECT_STREQ("KELDOR::ClientRuntime", client->getIdentifier());
    EXPECT_EQ(Runtime::CONCURRENCY_SINGLE_THREADED, single->getConcurrencyModel());
    EXPECT_EQ(Runtime::CONCURRENCY_MULTI_THREADED, client->getConcurrencyModel());
    EXPECT_EQ(0u, single->getCurrentThreadID());
    // The allocator is the very same object in both runtimes, and the fork count is passed through
    // as well, so a fork is seen alike through either one.
    EXPECT_EQ(&client->global_allocator(), &single->global_allocator());
    EXPECT_EQ(client->getForkCount(), single->getForkCount());

    keldor::test::FaultAllocator fa;
    Runtime::Spinlock* lock = single->createSpinlock(fa);
    // Locking again without an unlock, and then from a second thread, would hang with a real lock.
    // Here each call just returns true, and a single unlock after three locks is enough.
    EXPECT_TRUE(lock->lock());
    EXPECT_TRUE(lock->lock());
    std::thread([&] { EXPECT_TRUE(lock->lock()); }).join();  // nothing blocks
    EXPECT_TRUE(lock->unlock());
    EXPECT_TRUE(single->releaseSpinlock(fa, lock));
    EXPECT_EQ(0u, fa.liveBlocks());

    Runtime::Error error;
    void* counter = nullptr;
    // Only the locks are empty; the counter is a working one and starts at 1 as in the
    // multi-threaded runtime.
    ASSERT_TRUE(single->createCounter(counter, fa, error)) << error.errortext;
    EXPECT_EQ(1u, single->nextCounter(counter));
    EXPECT_TRUE(single->destroyCounter(counter, fa, error));
    // The call is expected to fail, so these variables merely fill the parameter list, and the
    // same ones are passed for several outputs.
    char node[8];
    size_t length = 0;
    int isolation = 0;
    KELDOR_StringEncodingType::Encoding encoding;
    EXPECT_FALSE(single->checkKeyOption("k", node, length, node, length, isolation, isolation, isolation, node,
                                        length, encoding, error));
}

// Starting the runtime makes the portable C runtime's thread library
// process-aware, so that its critical sections lock.
TEST(RuntimeServicesTest, StartMakesTheThreadLibraryProcessAware) {
    // The returned pointer is not needed; the call is made for its effect of starting the runtime.
    KELDOR::GetClientRuntime(nullptr, 0);
    EXPECT_NE(0, ThrIsThreaded());
}

TEST(RuntimeServicesTest, SessionOperationsWithoutASession) {
    keldor::test::TestRuntime runtime;
    // A default-constructed handle refers to no session. The operations below must notice that
    // before they use it or the null data pointer passed along with it.
    KELDOR::SessionHandle none;
    Runtime::Error error;
    void* piece = nullptr;
    size_t length = 0;
    int64_t when = 0;
    EXPECT_FALSE(runtime.request(none, &piece, &length, 1, 0, when, error));
    EXPECT_EQ(200102, error.errorcode) << error.errortext;
    EXPECT_STREQ("Session not connected", error.errortext);
    Runtime::Error received;
    EXPECT_FALSE(runtime.receive(none, &piece, length, alloc(), 0, when, received));
    EXPECT_EQ(200102, received.errorcode) << received.errortext;
    Runtime::Error released;
    EXPECT_FALSE(runtime.releaseSession(none, released));
    EXPECT_EQ(200102, released.errorcode) << released.errortext;
    Runtime::Error cancelled;
    // Cancelling without a session returns false but sets no error code, unlike request, receive
    // and releaseSession, which report 200102.
    EXPECT_FALSE(runtime.cancelCurrentCommand(none, cancelled));
    EXPECT_EQ(0, cancelled.errorcode);
    // The answer is true although no reply can come: a caller polling for one stops waiting and
    // then gets the definite error from receive.
    EXPECT_TRUE(runtime.isReplyAvailable(none));
    // These two calls return nothing, so the check is simply that they come back without harm on
    // an empty handle.
    runtime.abortCommunication(none);
    runtime.breakCommunication(none);
    // The outputs start as null and 1, so an empty name with length 0 can only come from the call.
    // The address further down is filled with "x" for the same reason.
    const char* name = nullptr;
    size_t nameLength = 1;
    KELDOR_StringEncodingType::Encoding encoding;
    runtime.getUserName(none, name, nameLength, encoding);
    EXPECT_STREQ("", name);
    EXPECT_EQ(0u, nameLength);
    ubxc::basic_string<char> address("x", alloc());
    runtime.getNetworkAddress(none, address);
    EXPECT_TRUE(address.empty());

    KELDOR::SessionHandle session;
    size_t packetsize = 0;
    KELDOR::ServerVersionInfo info;
    Runtime::Error opened;
    // The scheme is http, not the omra:remote that connection URLs are built with. The open is
    // refused with 200100, and the handle stays empty.
    EXPECT_FALSE(runtime.openSession("http://h:1/S", session, packetsize, info, nullptr, opened, 1000));
    EXPECT_EQ(200100, opened.errorcode) << opened.errortext;
    EXPECT_FALSE(session);
}

// The server is a member, so each test gets its own, already started when SetUp runs. The logon
// helper is used by parent and child alike; in a child it works on the child's copies of the
// manager and error.
class ForkedSessionTest : public ::testing::Test, protected keldor::test::SessionTestBed {
protected:
    void SetUp() override {
        // The process-wide runtime counts the forks.
        ASSERT_NE(nullptr, KELDOR::GetClientRuntime(nullptr, 0));
        ASSERT_TRUE(server.running());
        // The account must exist before logOn() runs, which uses the same name and password.
        server.control("\"cmd\": \"add_user\", \"user\": \"FORKUSER\", \"password\": \"Fork-Secret-3\"");
    }

    // A physical connection opened and logged on; KELDOR_OK or the failure.
    KELDOR_Retcode logOn(ubxc::smart_ptr<KELDOR::PhysicalConnection>& p) {
        KELDOR::ConnectProperties properties(alloc());
        std::string hosts = "127.0.0.1:" + std::to_string(server.ports[0]);
        unsigned system = manager.getSystemIndex(ascii(hosts.c_str()), ascii(""));
        KELDOR::LocationPtr location;
        manager.getAddressByIndex(system, 0, location);
        // The connection is stored in the caller's pointer before it is opened, so p is set even
        // if logOn() returns a failure. A non-null p alone therefore does not mean a usable
        // session.
        new (p, alloc()) KELDOR::PhysicalConnection(1, &connection, connection.getHostname(), manager,
                                                    static_cast<int>(system), location, error, services);
        KELDOR::ServerVersionInfo info;
        support::StopWatch sw(5000);
        if (p->open(ascii("KELDOR"), properties, info, error, sw) != KELDOR_OK) return KELDOR_NOT_OK;
        KELDOR::EncodedString user = ascii("FORKUSER");
        void* reply = nullptr;
        // A refused logon also returns KELDOR_OK here, because a reply did arrive. The refusal
        // shows only as an error part in that reply.
        if (p->authenticate(user, ascii("Fork-Secret-3"), nullptr, 0, 0, &reply, sw, error, nullptr) != KELDOR_OK)
            return KELDOR_NOT_OK;
        Communication::Protocol::ReplyPacket packet(static_cast<Communication::Protocol::RawPacket*>(reply));
        // The result is saved in a variable first, because the packet's memory is released on the
        // next line.
        const bool refused = !packet.GetFirstSegment().FindPart(Communication::Protocol::PartKind_Error).isEmpty();
        p->allocator().deallocate(reply);
        return refused ? KELDOR_NOT_OK : KELDOR_OK;
    }

    // One exchange the server answers before and after logon.
    static bool exchange(KELDOR::PhysicalConnection& p, Runtime::Error& error) {
        std::vector<unsigned char> message = keldor::test::tenantLookupRequest("KELDOR");
        void* piece = message.data();
        size_t length = message.size();
        if (!p.request(&piece, &length, 1, error)) return false;
        std::vector<unsigned char> buffer(4096);
        void* reply = buffer.data();
        size_t replyLength = buffer.size();
        const bool received = p.receive(&reply, replyLength, alloc(), error);
        // This runs after a failed receive as well, so a block handed out before the failure is
        // still returned.
        if (reply != buffer.data()) alloc().deallocate(reply);
        return received;
    }

    keldor::test::LoopbackServer server{1};
};

// A child process must not talk on its parent's sessions (their traffic
// would mix on one socket): refused with a definite error, while sessions
// of its own work. The parent's session is untouched.
TEST_F(ForkedSessionTest, ChildIsRefusedOnParentSessionsAndOpensItsOwn) {
    ubxc::smart_ptr<KELDOR::PhysicalConnection> parent;
    ASSERT_EQ(KELDOR_OK, logOn(parent)) << (error.getErrorText() ? error.getErrorText() : "");
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Inside the child nothing is asserted; four numbers go through the pipe, and _exit skips the
    // destructors, so the inherited server and parent session are left alone.
    if (child == 0) {
        Runtime::Error refusal;
        // Values in a braced list are evaluated from left to right, so exchange() has filled
        // refusal before its error code is read. The last two entries stay -1 until the child has
        // tried its own session.
        int results[4] = {exchange(*parent, refusal) ? 1 : 0, refusal.errorcode, -1, -1};
        ubxc::smart_ptr<KELDOR::PhysicalConnection> own;
        results[2] = logOn(own) == KELDOR_OK ? 1 : 0;
        Runtime::Error ownError;
        // The pointer is tested first because it is dereferenced in the call; a logon that failed
        // after creating the object makes the exchange fail and gives 0.
        results[3] = own && exchange(*own, ownError) ? 1 : 0;
        const ssize_t written = ::write(pipeFds[1], results, sizeof results);
        ::_exit(written == sizeof results ? 0 : 1);
    }
    int results[4] = {-1, -1, -1, -1};
    ASSERT_EQ(static_cast<ssize_t>(sizeof results), ::read(pipeFds[0], results, sizeof results));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // Exit status 0 means that the child wrote the complete array. A correct run delivers {0,
    // 200102, 1, 1}.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(0, results[0]) << "the child used the parent's session";
    EXPECT_EQ(200102, results[1]);
    EXPECT_EQ(1, results[2]) << "the child could not log on a session of its own";
    EXPECT_EQ(1, results[3]);

    Runtime::Error parentError;
    // This comes after the child has ended, so it covers anything the child's attempts or its exit
    // could have done to the shared socket.
    EXPECT_TRUE(exchange(*parent, parentError)) << parentError.errortext;
}

// A host that unloads the library tears the runtime down; the next request
// builds a new one that works. A request that runs out of memory while it
// builds the runtime gets none, and the one after builds it. (Last in this
// file: the single-threaded runtime must not be used after a detach.)
TEST(RuntimeDetachTest, DetachThenStartAgain) {
    KELDOR::ClientRuntime* first = KELDOR::GetClientRuntime(nullptr, 0);
    ASSERT_NE(nullptr, first);
    // From here on the pointer in first is stale and must not be used; the test does not touch it
    // again.
    KELDOR_DetachDynamicLibrary(nullptr);
    KELDOR::ClientRuntime* again = KELDOR::GetClientRuntime(nullptr, 0);
    // One null result is tolerated, for a request that ran out of memory while building the
    // runtime. The second request must then succeed.
    if (again == nullptr) again = KELDOR::GetClientRuntime(nullptr, 0);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(again, KELDOR::GetClientRuntime(nullptr, 0));
    Runtime::Error error;
    void* counter = nullptr;
    // A counter and a mutex are created, used and destroyed to show that the new runtime really
    // works and is not just a non-null pointer.
    ASSERT_TRUE(again->createCounter(counter, alloc(), error)) << error.errortext;
    EXPECT_EQ(1u, again->nextCounter(counter));
    EXPECT_TRUE(again->destroyCounter(counter, alloc(), error));
    void* mutex = nullptr;
    ASSERT_TRUE(again->createMutex(mutex, alloc()));
    EXPECT_TRUE(again->lockMutex(mutex));
    EXPECT_TRUE(again->releaseMutex(mutex));
    EXPECT_TRUE(again->destroyMutex(mutex, alloc()));
}

} // namespace
