// A physical connection reads its location's names (for a connect
// failure's error, its trace block, the session context of a request and
// the call trace of its URL) while a topology update that another
// connection of the same system received renames the location.
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>

#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::PhysicalConnection;

using keldor::test::alloc;

// Sessions that never open: the runtime reports a refused connect.
struct RefusingSessions : KELDOR::SessionServices {
    bool openSession(const char*, KELDOR::SessionHandle&, size_t&, KELDOR::ServerVersionInfo&,
                     KELDOR::Runtime::Error& error, unsigned) override {
        // A nonzero code makes the connection choose the error form that includes "(host:port)",
        // the part of the message this test checks.
        error.errorcode = 89006;
        std::snprintf(error.errortext, sizeof error.errortext, "connection refused");
        return false;
    }
    bool request(KELDOR::SessionHandle&, void**, size_t*, size_t, unsigned, int64_t&,
                 KELDOR::Runtime::Error&) override {
        return false;
    }
    bool receive(KELDOR::SessionHandle&, void**, size_t&, ubxc::allocator&, unsigned, int64_t&,
                 KELDOR::Runtime::Error&) override {
        return false;
    }
    // Not reached here, since no open succeeds; it exists because the interface requires it.
    bool authenticate(KELDOR::SessionHandle&, const KELDOR::EncodedString&, const KELDOR::EncodedString&, char*,
                      size_t, size_t, void*, size_t, void**, unsigned, ubxc::allocator&,
                      KELDOR::Runtime::TraceContext*, KELDOR::Runtime::Error&, const char*) override {
        return false;
    }
    bool releaseSession(KELDOR::SessionHandle&, KELDOR::Runtime::Error&) override { return true; }
    void abortCommunication(KELDOR::SessionHandle&) override {}
    void breakCommunication(KELDOR::SessionHandle&) override {}
    void getNetworkAddress(KELDOR::SessionHandle&, ubxc::basic_string<char>&) override {}
    // A constant count equals the one stored at construction, so the connection never takes itself
    // for one in a forked child.
    uint32_t getForkCount() override { return 0; }
};

struct Silent : KELDOR::HostPortUpdateCallback {
    void addHost(const KELDOR::HostPort&) override {}
    void removeHost(const KELDOR::HostPort&) override {}
};

// Whether text holds one of the two names, whole.
bool namesOneOf(const std::string& text, const std::string (&names)[2], const std::string& before,
                const std::string& after) {
    // The text around the name is part of the search, so a name cut short or joined with a piece
    // of the other one does not match where delimiters are given.
    for (const std::string& name : names)
        if (text.find(before + name + after) != std::string::npos) return true;
    return false;
}

// One thread keeps connecting and reading the names in four ways while the main thread renames the
// same location. Either name is a correct answer at any moment; a mixture or a damaged text is
// not. The first wrong text ends the reading loop and becomes the failure message.
TEST(PhysicalConnectionNames, AConnectFailureAndTheTracesReadNamesThatATopologyRowChanges) {
    keldor::test::SessionTestBed bed;
    RefusingSessions sessions;
    // Names long enough to live on the heap, of two lengths, so that each
    // rename gives the name new storage.
    const std::string names[2] = {std::string(48, 'a') + ".example", std::string(96, 'b') + ".example"};
    const std::string hostList = names[0] + ":30015";
    const unsigned system = bed.manager.getSystemIndex(
        KELDOR::EncodedString(hostList.c_str(), KELDOR_StringEncodingType::Ascii, alloc()),
        KELDOR::EncodedString("", KELDOR_StringEncodingType::Ascii, alloc()));
    KELDOR::LocationPtr location;
    bed.manager.getAddressByIndex(system, 0, location);
    ASSERT_TRUE(location);
    PhysicalConnection connection(1, &bed.connection, bed.connection.getHostname(), bed.manager,
                                  static_cast<int>(system), location, bed.error, sessions);

    // Written only by the reading thread and read by the main thread after the join, so it needs
    // no lock.
    std::string wrong;
    // Stopped and joined also when an update below throws.
    std::jthread connects([&](std::stop_token stop) {
        KELDOR::ConnectProperties properties(alloc());
        const KELDOR::EncodedString sid("KELDOR", KELDOR_StringEncodingType::Ascii, alloc());
        while (!stop.stop_requested() && wrong.empty()) {
            // A new error each round, so that the text checked below comes from this connect and
            // not from an earlier one.
            KELDOR::Error error(bed.runtime.createSpinlock(alloc()), alloc());
            KELDOR::ServerVersionInfo info{};
            support::StopWatch watch(1000);
            if (connection.open(sid, properties, info, error, watch) == KELDOR_OK) wrong = "the connect succeeded";
            const std::string text = error.getErrorText() != nullptr ? error.getErrorText() : "";
            // Expects the whole place as the connection formats it, for example "(", 48 times a,
            // ".example" and ":30015)".
            if (wrong.empty() && !namesOneOf(text, names, "(", ":30015)")) wrong = "error: " + text;
            ubxc::basic_ostringstream<char> block(alloc());
            connection.sqlTrace(block);
            // The newline after the name proves that the host line ends where the name does.
            if (wrong.empty() && !namesOneOf(block.c_str(), names, "NETWORK HOST        : ", "\n"))
                wrong = std::string("trace block: ") + block.c_str();
            // The endpoint may point into this string, so it must live until the comparison below
            // is done.
            ubxc::basic_string<char> host(alloc());
            const KELDOR::SessionEndpoint end = connection.endpoint(host);
            // The endpoint is the bare name with a length, so there are no delimiters to search
            // for.
            if (wrong.empty() && !namesOneOf(std::string(end.host, end.hostLength), names, "", ""))
                wrong = "session endpoint: " + std::string(end.host, end.hostLength);
            ubxc::basic_ostringstream<char> printed(alloc());
            // The same operator prints the location in the call trace of getConnectionURL.
            printed << *location;
            if (wrong.empty() && !namesOneOf(printed.c_str(), names, "", ":30015"))
                wrong = std::string("printed: ") + printed.c_str();
        }
    });
    Silent silent;
    // Even rounds set the name of 56 characters and odd rounds the one of 104. Round 0 repeats the
    // initial name; from round 1 on each update changes it. The port stays 30015, so the checks
    // can expect it as a constant.
    for (int i = 0; i < 20000; ++i) {
        const std::string& name = names[i % 2];
        location->update(reinterpret_cast<const unsigned char*>(name.c_str()), static_cast<int>(name.size()), 30015,
                         reinterpret_cast<const unsigned char*>("T1"), 2, true, false, 1.0,
                         Communication::Protocol::ServiceType_IndexServer, &silent);
    }
    // The stop request lets the reader finish its round; the join must come before wrong is read.
    connects.request_stop();
    connects.join();
    EXPECT_EQ("", wrong);
}

}  // namespace
