// Host ports, locations and the host dictionary.
#include "Interfaces/KELDOR/impl/transport/HostDictionary.hpp"
#include "Interfaces/KELDOR/impl/transport/Location.hpp"

#include <gtest/gtest.h>
#include <clocale>
#include <sched.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ubx/base/impl/locale/named_locale_testing.hpp"
#include "ubx/sstream.hpp"
#include "tests/support/GlobalAllocator.hpp"

namespace {

using KELDOR::HostPort;
using KELDOR::Location;

using keldor::test::alloc;
// The test allocator goes into the string, so a name passed to a location or the dictionary draws
// on the same allocator as the object under test.
ubxc::basic_string<char> str(const char* s) { return ubxc::basic_string<char>(s, alloc()); }
const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Records what a location reports, as "+name:port" and "-name:port".
struct Recorder : KELDOR::HostPortUpdateCallback {
    void addHost(const HostPort& h) override { record('+', h); }
    void removeHost(const HostPort& h) override { record('-', h); }
    // Events keep their order and sign, so a test can tell a removal followed by an addition from
    // the reverse. For host srv1 and port 30015 the addition reads "+srv1:30015".
    void record(char sign, const HostPort& h) {
        std::string e(1, sign);
        e.append(h.host.c_str()).append(":").append(std::to_string(h.port));
        events.push_back(e);
    }
    std::vector<std::string> events;
};

std::string text(const Location& l) {
    ubxc::basic_ostringstream<char> os(alloc());
    os << l;
    // The characters are copied into the returned string while the stream that owns them still
    // exists.
    return os.c_str();
}

std::string names(const Location& l) {
    ubxc::basic_string<char> s(alloc());
    l.getAlternativeHostNames(s);
    return s.c_str();
}

// Builds the baseline that the update tests measure against: volume 2, master, not standby, load
// 1.0. The constructor already reports the names to the recorder, so a test interested in later
// events clears the recorder first.
ubxc::smart_ptr<Location> topologyRow(Recorder& r, const char* host, unsigned short port, const char* tenant = "T1") {
    ubxc::smart_ptr<Location> l;
    new (l, alloc()) Location(2, bytes(host), bytes(host) + strlen(host), port, bytes(tenant), bytes(tenant) + strlen(tenant),
                              true, false, 1.0, Communication::Protocol::ServiceType_IndexServer, &r, alloc());
    return l;
}

TEST(HostPortTest, OrderIsPortFirstThenBytes) {
    struct Case { const char* a; unsigned short pa; const char* b; unsigned short pb; bool less; };
    // Port 1 sorts before port 2 although "zz" follows "aa". With equal ports a prefix sorts
    // first, capitals precede small letters, and 0xff counts as 255, so it does not sort before
    // "a". The last pair is equal and therefore not less.
    const Case cases[] = {
        {"zz", 1, "aa", 2, true}, {"aa", 2, "zz", 1, false}, {"ab", 1, "abc", 1, true},
        {"B", 1, "a", 1, true}, {"\xff", 1, "a", 1, false}, {"a", 1, "a", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(c.less, HostPort(c.a, c.pa, alloc()) < HostPort(c.b, c.pb, alloc()));
    }
    // Equality is exact about case, so host names have to be folded to one case before they become
    // part of a key.
    EXPECT_FALSE(HostPort("A", 1, alloc()) == HostPort("a", 1, alloc()));
}

TEST(LocationTest, ConnectStringHostIsLowerCased) {
    const char* host = "MyHost";
    // The host is a range whose end pointer lies one past the last character: "MyHost" has six,
    // hence host + 6.
    Location l(host, host + 6, 30015, alloc());
    EXPECT_STREQ("myhost", l.getHost().c_str());
    EXPECT_EQ("myhost:30015 [myhost]", text(l));
    EXPECT_EQ("myhost", names(l));
    // A location built from a connect string has no volume yet. That is what allows a topology
    // location to take it over in updateFromInitial.
    EXPECT_EQ(KELDOR::UnknownVolume, l.getVolumeID());
    KELDOR::EncodedString s(alloc());
    Location noPort(host, host + 6, 0, alloc());
    noPort.getPrimaryNetworkHost(s);
    // The length is taken from the buffer itself, so the comparison does not depend on a
    // terminator. With port 0 the result is the bare host name without a port part.
    EXPECT_EQ("myhost", std::string(s.buffer(), static_cast<size_t>(s.length())));
    // The host matches but the port does not; both are needed for the same target.
    EXPECT_FALSE(l.isSameTarget(HostPort("myhost", 30016, alloc())));
    EXPECT_TRUE(l.isSameTarget(HostPort("myhost", 30015, alloc())));
}

TEST(LocationTest, UpdateFromTopologyRows) {
    struct Case {
        const char* name; const char* host; int port; const char* tenant; bool master; bool standby; double load;
        bool stored; std::vector<std::string> events; const char* namesAfter;
    };
    // The update returns whether the row was stored. A differing standby flag alone does not count
    // as a change. "SRV1" differs from the stored "srv1" and is stored, but folds to the same
    // name, so nothing is reported. NaN compares unequal to any number, so that row is stored too.
    // A new host and port removes the old pair before adding the new one.
    const Case cases[] = {
        {"same values", "srv1", 30015, "T1", true, false, 1.0, false, {}, "srv1"},
        {"only standby differs", "srv1", 30015, "T1", true, true, 1.0, false, {}, "srv1"},
        {"other tenant", "srv1", 30015, "T2", true, false, 1.0, true, {}, "srv1"},
        {"host in capitals", "SRV1", 30015, "T1", true, false, 1.0, true, {}, "srv1"},
        {"NaN load never matches", "srv1", 30015, "T1", true, false, __builtin_nan(""), true, {}, "srv1"},
        {"new host and port", "srv2", 30115, "T1", true, false, 1.0, true, {"-srv1:30015", "+srv2:30115"}, "srv2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        auto l = topologyRow(r, "srv1", 30015);
        // Construction has already reported "+srv1:30015"; without the clear it would precede the
        // events of the update.
        r.events.clear();
        // Unlike the constructor, update takes each text as a pointer and a length, not as a begin
        // and an end.
        EXPECT_EQ(c.stored, l->update(bytes(c.host), int(strlen(c.host)), c.port, bytes(c.tenant), int(strlen(c.tenant)),
                                      c.master, c.standby, c.load, Communication::Protocol::ServiceType_IndexServer, &r));
        EXPECT_EQ(c.events, r.events);
        EXPECT_EQ(c.namesAfter, names(*l));
    }
}

TEST(LocationTest, NetworkAddressAndTakeOver) {
    Recorder r;
    auto l = topologyRow(r, "srv1", 30015);
    r.events.clear();
    l->updateNetworkAddress(str("10.0.0.1"), &r);
    l->updateNetworkAddress(str("10.0.0.1"), &r);
    l->updateNetworkAddress(str("10.0.0.2"), &r);
    EXPECT_EQ((std::vector<std::string>{"+10.0.0.1:30015", "-10.0.0.1:30015", "+10.0.0.2:30015"}), r.events);
    // The replaced address is no longer registered with the callback, yet it remains among the
    // alternative names of the location.
    EXPECT_EQ("10.0.0.1;10.0.0.2;srv1", names(*l));

    const char* user = "MyHost";
    Location initial(user, user + 6, 30015, alloc());
    r.events.clear();
    // Merging the connect string's location makes its host the name used for connecting and adds
    // it to the names, while srv1 and both addresses stay.
    l->updateFromInitial(initial, &r);
    EXPECT_EQ("myhost", std::string(l->getHostNameUsedForConnect().c_str()));
    EXPECT_EQ("10.0.0.1;10.0.0.2;myhost;srv1", names(*l));
    EXPECT_EQ(4u, r.events.size());
    // A location whose volume is known is never taken over.
    auto other = topologyRow(r, "srv3", 1);
    // The source here came from a topology row with volume 2, so the call leaves srv3 with its own
    // name alone.
    other->updateFromInitial(*l, &r);
    EXPECT_EQ("srv3", names(*other));
}

// An address that is already one of the location's names (its host name, or
// a name the host list gave) was never registered for the address: a later
// address leaves that name registered with the owner.
TEST(LocationTest, NetworkAddressThatIsAlreadyANameStaysRegistered) {
    struct Case { const char* name; const char* host; const char* hostListName; std::vector<std::string> events; };
    const Case cases[] = {
        {"the host name", "10.0.0.1", nullptr, {"+10.0.0.2:30015"}},
        {"a name of the host list, taken over after the address", "srv1", "10.0.0.1", {"+10.0.0.2:30015"}},
        {"an address of its own", "srv1", nullptr, {"-10.0.0.1:30015", "+10.0.0.2:30015"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        auto l = topologyRow(r, c.host, 30015);
        l->updateNetworkAddress(str("10.0.0.1"), &r);
        if (c.hostListName != nullptr) {
            Location initial(c.hostListName, c.hostListName + strlen(c.hostListName), 30015, alloc());
            // The merge runs without a callback, so it takes over the name but reports nothing.
            l->updateFromInitial(initial, nullptr);
        }
        r.events.clear();
        l->updateNetworkAddress(str("10.0.0.2"), &r);
        EXPECT_EQ(c.events, r.events);
    }
}

TEST(LocationTest, LocalMachineIsKnownAsLocalhost) {
    utsname u;
    ASSERT_EQ(0, uname(&u));
    Recorder r;
    auto l = topologyRow(r, u.nodename, 30015);
    // The location's own lower-cased host is used for the expectation, because the machine's node
    // name may contain capitals.
    std::string node = l->getHost().c_str();
    std::string expected("127.0.0.1;localhost;");
    expected.append(node);
    EXPECT_EQ(expected, names(*l));
    std::string nodeEvent("+");
    nodeEvent.append(node).append(":30015");
    EXPECT_EQ((std::vector<std::string>{"+127.0.0.1:30015", "+localhost:30015", nodeEvent}), r.events);
    EXPECT_TRUE(l->isSameTarget(HostPort("localhost", 30015, alloc())));
    // A location from a connect string does not gain the localhost names, even when it names this
    // very machine; the topology row above does.
    Location connectString(u.nodename, u.nodename + strlen(u.nodename), 30015, alloc());
    EXPECT_FALSE(connectString.isSameTarget(HostPort("localhost", 30015, alloc())));
}

// The C library's case mapping of the program's locale for the scope.
class ScopedCLocale {
public:
    // Passing a null name queries the current locale without changing it. The result is copied at
    // once, because a later setlocale call may overwrite the string it points to. If the requested
    // locale cannot be set, the old one stays in force and active() returns false.
    explicit ScopedCLocale(const char* name) : m_previous(std::setlocale(LC_ALL, nullptr)) {
        m_active = std::setlocale(LC_ALL, name) != nullptr;
    }
    // The locale belongs to the whole process, so tests that follow would inherit the Turkish
    // mapping if it were not restored.
    ~ScopedCLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    bool active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active = false;
};

// Host names fold case in ASCII only: a Turkish locale lowers 'I' to a byte
// outside ASCII (ISO-8859-9) or leaves it as it is (UTF-8), and a name so
// changed neither resolves nor matches the names the topology reports.
TEST(LocationTest, HostNamesAreLowerCasedInAsciiWhateverTheLocale) {
    for (const char* name : {"tr_TR.ISO-8859-9", "tr_TR.UTF-8"}) {
        SCOPED_TRACE(name);
        KELDOR_REQUIRE_LOCALE(name);
        ScopedCLocale turkish(name);
        // Without this check a failed switch would let the cases pass under the previous locale
        // and prove nothing.
        ASSERT_TRUE(turkish.active());
        const char* given = "DBI.EXAMPLE";
        Location connectString(given, given + strlen(given), 30015, alloc());
        Recorder r;
        auto row = topologyRow(r, "SRVI", 30015);
        auto renamed = topologyRow(r, "srv1", 30015);
        // Starts from "srv1", which has no letter I, so the folded I's in "srvii" can come only
        // from the update path and not from construction.
        renamed->update(bytes("SRVII"), 5, 30015, bytes("T1"), 2, true, false, 1.0,
                        Communication::Protocol::ServiceType_IndexServer, &r);
        KELDOR::HostDictionary d(alloc());
        d.addHost(str("hosti"));
        // The results are computed while the Turkish locale is active. The dictionary stored
        // "hosti" as its first host, so looking up "HOSTI" must find ID 1.
        const struct {
            const char* what;
            std::string got;
            std::string expected;
        } cases[] = {
            {"connect string", connectString.getHost().c_str(), "dbi.example"},
            {"connect string, network host", connectString.getHostNameUsedForConnect().c_str(), "dbi.example"},
            {"topology row", names(*row), "srvi"},
            {"topology update", names(*renamed), "srvii"},
            {"host dictionary", std::to_string(d.getHostID(str("HOSTI"))), "1"},
        };
        for (const auto& c : cases) EXPECT_EQ(c.expected, c.got) << c.what;
    }
}

// The node name of the machine matches a location's host name in ASCII
// without case, also in a Turkish locale. A UTS namespace of its own lets
// the child process choose a node name with a capital I.
TEST(LocationTest, TheLocalMachineIsKnownWhateverTheCaseOfItsNodeName) {
    KELDOR_REQUIRE_LOCALE("tr_TR.ISO-8859-9");
    enum { Known = 0, NotKnown = 1, NoNamespace = 2 };
    // The node name is changed in a child process, so the test process and the tests after it keep
    // the real one.
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // A UTS namespace alone needs privilege. The second attempt adds a user namespace, in
        // which an ordinary process gains the rights to set the node name. The child leaves
        // through _exit, so it neither runs the remaining tests nor flushes output buffers copied
        // from the parent.
        if (unshare(CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) _exit(NoNamespace);
        const char node[] = "BUILDHOST-I";
        if (sethostname(node, sizeof node - 1) != 0) _exit(NoNamespace);
        ScopedCLocale turkish("tr_TR.ISO-8859-9");
        Recorder r;
        auto l = topologyRow(r, "buildhost-i", 30015);
        // The loopback names appear only if "BUILDHOST-I" was recognised as "buildhost-i", so the
        // list of names shows whether the match succeeded. The exit status carries the answer to
        // the parent.
        _exit(names(*l) == "127.0.0.1;buildhost-i;localhost" ? Known : NotKnown);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // An exit status has meaning only after a normal exit; a child killed by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NoNamespace) GTEST_SKIP() << "no UTS namespace of its own for the node name";
    EXPECT_EQ(Known, WEXITSTATUS(status));
}

// A connect asks a location whether a host is its own and which name to
// connect with while a topology row renames the location and a host-list
// location is merged into it. Every name is read under the location's lock.
TEST(LocationTest, SameTargetWhileTopologyChangesTheLocation) {
    // Keeps no events, so 100000 rounds do not pile up strings.
    struct Silent : KELDOR::HostPortUpdateCallback {
        void addHost(const HostPort&) override {}
        void removeHost(const HostPort&) override {}
    } silent;
    // The names have 56 and 104 characters, so each switch between them changes the length as well
    // as the bytes a reader could see.
    const std::string names[2] = {std::string(48, 'a') + ".example", std::string(96, 'b') + ".example"};
    Recorder first;
    auto location = topologyRow(first, names[0].c_str(), 30015);
    const char* given = "given-by-the-application-for-this-connect.example";
    Location initial(given, given + strlen(given), 30015, alloc());
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // A read that finds no memory throws; the next round reads again.
        try {
            // The probes are built inside the outer try, because an exception that leaves a
            // thread's function ends the whole process.
            const HostPort probes[] = {HostPort(names[0].c_str(), 30015, alloc()),
                                       HostPort(names[1].c_str(), 30015, alloc()), HostPort(given, 30015, alloc())};
            while (!stop) {
                try {
                    // The answers are ignored: whether a topology name matches depends on the
                    // moment of the read. What counts is that the reads run alongside the updates.
                    for (const HostPort& probe : probes) location->isSameTarget(probe);
                    KELDOR::EncodedString url(alloc());
                    location->getPrimaryNetworkHost(url);
                    location->copyHostNameUsedForConnect(alloc());
                } catch (const std::bad_alloc&) {
                }
            }
        } catch (const std::bad_alloc&) {
        }
    });
    // The reader stops however the test ends: an update that finds no
    // memory throws out of the loop below.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } joiner{stop, reader};
    for (int i = 0; i < 100000; ++i) {
        const std::string& name = names[i % 2];
        location->update(bytes(name.c_str()), static_cast<int>(name.size()), 30015, bytes("T1"), 2, true, false, 1.0,
                         Communication::Protocol::ServiceType_IndexServer, &silent);
        // Follows the rename in each round, so after the last round the given name is certain to
        // be among the location's names.
        location->updateFromInitial(initial, &silent);
    }
    stop = true;
    // After this the joiner finds the thread no longer joinable and does nothing more.
    reader.join();
    EXPECT_TRUE(location->isSameTarget(HostPort(given, 30015, alloc())));
}

TEST(HostDictionaryTest, NamesShareIds) {
    KELDOR::HostDictionary d(alloc());
    EXPECT_EQ(0xFFFFFFFFu, d.getHostID(str("")));
    d.addHost(str("HOSTA"));
    d.addHost(str("hosta"));
    d.addHost(str("hostb"));
    // The name is attached to an existing ID instead of getting a new one: srv1 maps to 1. The
    // next call offers ID 2 for the same name in another case, and the first mapping stays.
    // Neither call uses up an ID, so hostc, added afterwards, gets 3.
    d.addHostnameOfTopology(1, str("Srv1"));
    d.addHostnameOfTopology(2, str("srv1"));
    d.addHost(str("hostc"));
    struct Case { const char* name; unsigned id; };
    // Lookups ignore case, and an unknown name yields 0xFFFFFFFF, which is therefore no valid ID.
    for (Case c : {Case{"hosta", 1}, Case{"HostA", 1}, Case{"hostb", 2}, Case{"SRV1", 1}, Case{"hostc", 3}, Case{"none", 0xFFFFFFFFu}})
        EXPECT_EQ(c.id, d.getHostID(str(c.name))) << c.name;
    ubxc::basic_ostringstream<char> os(alloc());
    d.dumpHostMap(os);
    // The dump is ordered by name, not by ID or insertion: srv1 comes last although it was added
    // before hostc.
    EXPECT_STREQ("HostDictionary map:\n    hosta maps to 1\n    hostb maps to 2\n    hostc maps to 3\n    srv1 maps to 1\n",
                 os.c_str());
}

}  // namespace
