// Trace levels, topics and the topic registry.
#include "Grundix/Diagnose/TraceTopic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Grundix/Crash.hpp"
#include "Grundix/Diagnose/Errors.hpp"
#include "tests/support/HostileLocale.hpp"
#include "ubx/ext/buffer_stream.hpp"
#include "tests/support/ScopedEnv.hpp"

namespace {

using namespace Diagnose;

// A topic built at run time and removed at the end of the test.
class RuntimeTopic {
public:
    // Registers the topic under key straight away, starting at level Fatal.
    explicit RuntimeTopic(const char* key) { m_topic.m_Topic.init(DiagTopic::Kind_Trace, key); }
    // The registry refers to the topic by address, so it must be taken out before the member goes
    // away. A test may have called destroy() already; a second call does nothing.
    ~RuntimeTopic() { m_topic.destroy(); }
    TraceTopic& operator*() { return m_topic; }
    TraceTopic* operator->() { return &m_topic; }

private:
    TraceTopic m_topic{};
};

// Checks the numeric values as well as the names. The order is easy to get wrong: Debug is 5 and
// lies between Interface, 4, and InterfaceFull, 6.
TEST(GrundixTraceLevels, NamesAndCharacters) {
    struct Case {
        int level;
        const char* name;
        char character;
    } cases[] = {
        {-3, "Default", '.'}, {-2, "None", 'n'},  {-1, "Undefined", '?'},     {0, "Fatal", 'f'},
        {1, "Error", 'e'},    {2, "Warning", 'w'}, {3, "Info", 'i'},          {4, "Interface", 'a'},
        {5, "Debug", 'd'},    {6, "InterfaceFull", 'A'}, {7, "DebugFull", 'D'},
    };
    for (const Case& c : cases) {
        const TraceLevel level = static_cast<TraceLevel>(c.level);
        EXPECT_STREQ(c.name, TraceTopic::levelToString(level));
        EXPECT_EQ(c.character, TraceTopic::levelToChar(level));
        EXPECT_EQ(level, TraceTopic::charToLevel(c.character));
        ubxc::buffer_stream<32> out(ubxc::impl::_S_goodbit);
        out.getStream() << level;
        EXPECT_STREQ(c.name, out.c_str());
    }
    // 8 and -4 lie just outside the range of -3 to 7 on either side.
    EXPECT_STREQ("Invalid Level", TraceTopic::levelToString(static_cast<TraceLevel>(8)));
    EXPECT_STREQ("Invalid Level", TraceTopic::levelToString(static_cast<TraceLevel>(-4)));
    try {
        TraceTopic::levelToChar(static_cast<TraceLevel>(8));
        ADD_FAILURE() << "no exception";
    } catch (const ubxc::exception& e) {
        EXPECT_TRUE(e.is_identified_by(Diagnose__ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_ERROR()));
        // The level was attached as a number and is read back by name as text.
        EXPECT_STREQ("8", e.get_msgarg_by_name("level"));
    }
    try {
        TraceTopic::charToLevel('x');
        ADD_FAILURE() << "no exception";
    } catch (const ubxc::exception& e) {
        EXPECT_TRUE(e.is_identified_by(Diagnose__ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_STR_ERROR()));
        EXPECT_STREQ("x", e.get_msgarg_by_name("level"));
    }
}

// Shows how prefix matching and search order work together. De fits Default, Debug and DebugFull,
// and Default is searched first; deb no longer fits Default. Debugger is longer than the part it
// shares with Debug, and differs from DebugFull at its sixth letter, so it matches nothing.
TEST(GrundixTraceLevels, LevelNamesAsPrefixes) {
    struct Case {
        const char* text;
        int level;
        int adjusted;
        bool valid;
    } cases[] = {
        {"deb", Trace_Debug, Trace_FullDebug, true},
        {"d", Trace_Default, Trace_Default, true},
        {"De", Trace_Default, Trace_Default, true},
        {"", Trace_Default, Trace_Default, true},
        {"Debugger", Trace_Undefined, Trace_Undefined, false},
        {"debug", Trace_Debug, Trace_FullDebug, true},
        {"DEBUGFULL", Trace_FullDebug, Trace_FullDebug, true},
        {"In", Trace_Info, Trace_Info, true},
        {"Int", Trace_Interface, Trace_Interface, true},
        {"interfacef", Trace_InterfaceFull, Trace_InterfaceFull, true},
        {"undefined", Trace_Undefined, Trace_Undefined, false},
        {"U", Trace_Undefined, Trace_Undefined, false},
        {"none", Trace_None, Trace_None, true},
        {"warn", Trace_Warning, Trace_Warning, true},
        {"verbose", Trace_Undefined, Trace_Undefined, false},
    };
    for (const Case& c : cases) {
        const size_t len = std::strlen(c.text);
        EXPECT_EQ(c.level, TraceTopic::stringToLevel(c.text, len)) << c.text;
        EXPECT_EQ(c.adjusted, TraceTopic::stringToLevelAdjustDebug(c.text, len)) << c.text;
        EXPECT_EQ(c.valid, TraceTopic::isValidTraceLevelString(c.text, len)) << c.text;
    }
    // The length bounds the comparison: "Fatality" read over 5 bytes is Fatal.
    EXPECT_EQ(Trace_Fatal, TraceTopic::stringToLevel("Fatality", 5));
}

// Level names are read alike in an application's Turkish locale, where the
// C library's case rules keep "i" and "I" apart.
TEST(GrundixTraceLevels, NamesReadTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    // Adds two numbers for each text, the level and then its validity. Index 0 is thus the level
    // of info, and index 6 that of interfacefull, the fourth text.
    const auto levels = [] {
        std::vector<int> out;
        for (const char* text : {"info", "INFO", "Info", "interfacefull", "INTERFACEFULL", "debugfull", "i", "Warn"}) {
            out.push_back(TraceTopic::stringToLevel(text, std::strlen(text)));
            out.push_back(TraceTopic::isValidTraceLevelString(text, std::strlen(text)));
        }
        return out;
    };
    const std::vector<int> c = keldor::test::inCLocale(levels);
    // Fixed expectations come first, since comparing the two locales alone would also pass if both
    // gave the same wrong answers.
    EXPECT_EQ(c[0], Trace_Info);
    EXPECT_EQ(c[6], Trace_InterfaceFull);
    EXPECT_EQ(c, keldor::test::inHostileLocale(levels));
}

// The argument is the fallback level. It is returned when the variable is unset, when its text is
// unknown, and for U, which matches the name Undefined.
TEST(GrundixTraceLevels, StartUpLevelFromEnvironment) {
    struct Case {
        const char* value;
        int level;
    } cases[] = {{"info", Trace_Info}, {"U", Trace_Error}, {"verbose", Trace_Error},
                 {"DebugFull", Trace_FullDebug}, {"", Trace_Default}, {nullptr, Trace_Error}};
    keldor::test::ScopedEnv variable("ZRN_BOOT_TRACE_LEVEL", nullptr);
    for (const Case& c : cases) {
        variable.set(c.value);
        EXPECT_EQ(c.level, impl::getStartUpTraceLevelFromEnv(Trace_Error)) << (c.value ? c.value : "(unset)");
    }
}

// The level is read once per process, so the check needs a process of its own; in this one an
// earlier test may have fixed the value already. The second setenv must have no effect, and the
// child reports the result through its exit code.
TEST(GrundixTraceLevelsDeathTest, DefaultLevelReadOnceFromEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("ZRN_BOOT_TRACE_LEVEL", "info", 1);
            const int first = DiagTopic::getDefaultTraceLevel();
            ::setenv("ZRN_BOOT_TRACE_LEVEL", "fatal", 1);
            std::exit(first == Trace_Info && DiagTopic::getDefaultTraceLevel() == Trace_Info ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A record is on when its level is not above the topic's. None is -2 and Default is -3, both below
// Fatal at 0, so such a topic stays silent even for Fatal records.
TEST(GrundixTraceTopics, RecordsOnByLevel) {
    RuntimeTopic topic("GrundixTestLevels");
    struct Case {
        int topicLevel;
        int recordLevel;
        bool on;
    } cases[] = {
        {0, Trace_Fatal, true},       {0, Trace_Error, false},        {Trace_None, Trace_Fatal, false},
        {Trace_Default, Trace_Fatal, false}, {7, Trace_FullDebug, true}, {7, Trace_Fatal, true},
        {3, Trace_Info, true},        {3, Trace_Interface, false},
    };
    for (const Case& c : cases) {
        topic->setGlobalTraceLevel(static_cast<TraceLevel>(c.topicLevel));
        EXPECT_EQ(c.on, topic->isTraceOn(static_cast<TraceLevel>(c.recordLevel)))
            << c.topicLevel << " / " << c.recordLevel;
    }
    TraceTopic keyless{};
    // Setting the level succeeds, but without a key the topic still stays off.
    keyless.setGlobalTraceLevel(Trace_FullDebug);
    EXPECT_FALSE(keyless.isTraceOn(Trace_Fatal));
    keyless.destroy();
}

TEST(GrundixTraceTopics, SetLevelInitialisesAndReturnsPrevious) {
    // Filling in the structure does not register the topic. The first setGlobalTraceLevel does,
    // and returns the 2 given here, which is Warning.
    static TraceTopic lazy = {{2, "GrundixTestLazy", "lazy", DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};
    EXPECT_EQ(nullptr, DiagTopic::findByKey("GrundixTestLazy"));
    EXPECT_EQ(Trace_Warning, lazy.setGlobalTraceLevel(Trace_Debug));
    EXPECT_EQ(Trace_Debug, lazy.setGlobalTraceLevel(Trace_None));
    EXPECT_EQ(&lazy.m_Topic, DiagTopic::findByKey("GrundixTestLazy"));
    lazy.m_Topic.init(); // a second init changes nothing
    int found = 0;
    for (DiagTopic::iterator it = DiagTopic::begin(); it != DiagTopic::end(); ++it)
        if (&*it == &lazy.m_Topic) ++found;
    EXPECT_EQ(1, found);
    // The walk above has let go of the registry. A count left behind would keep a later
    // unregistration waiting.
    EXPECT_EQ(0u, DiagTopicSingleton::registry().refCount());
    lazy.destroy();
    EXPECT_EQ(nullptr, DiagTopic::findByKey("GrundixTestLazy"));
    lazy.destroy(); // nothing for a topic no longer initialised
}

// Registrations of a topic in the registry, counting at most `limit` steps
// so that a list that runs in a circle still ends the walk.
int registrationsOf(const DiagTopic& topic, int limit = 10000) {
    int found = 0, steps = 0;
    // Compares addresses and not keys, because two topics may be registered under the same key.
    for (DiagTopic::iterator it = DiagTopic::begin(); it != DiagTopic::end() && steps < limit; ++it, ++steps)
        if (&*it == &topic) ++found;
    return found;
}

// A second init with another key moves the topic: the old key is no longer found, the new one is,
// and the level falls back from Info to Fatal.
TEST(GrundixTraceTopics, InitialisingARegisteredTopicAgainRegistersItOnce) {
    RuntimeTopic topic("GrundixTestRenamed");
    topic->setGlobalTraceLevel(Trace_Info);
    topic->m_Topic.init(DiagTopic::Kind_Trace, "GrundixTestRenamedAgain");
    ASSERT_EQ(1, registrationsOf(topic->m_Topic));
    EXPECT_EQ(nullptr, DiagTopic::findByKey("GrundixTestRenamed"));
    EXPECT_EQ(&topic->m_Topic, DiagTopic::findByKey("GrundixTestRenamedAgain"));
    EXPECT_EQ(Trace_Fatal, topic->getActiveLevel());
    EXPECT_EQ(0u, DiagTopicSingleton::registry().refCount());
}

// Every setup operation from every state of a topic leaves it registered
// once while it has a key, and not at all after destroy().
TEST(GrundixTraceTopics, EverySetupOperationFromEveryStateRegistersAtMostOnce) {
    // The values serve as indexes into registrations, so their order has to match the columns of
    // the table below.
    enum State { Fresh, Initialised, Destroyed };
    using Operation = void (*)(TraceTopic&);
    const struct {
        const char* name;
        Operation apply;
        // After destroy(), a plain init() or a level change registers nothing, hence the zeros in
        // the third column. init(kind, key) brings a key along and registers the topic again from
        // any state.
        int registrations[3]; // from Fresh, Initialised, Destroyed
    } operations[] = {
        {"init()", [](TraceTopic& t) { t.m_Topic.init(); }, {1, 1, 0}},
        {"init(kind, key)", [](TraceTopic& t) { t.m_Topic.init(DiagTopic::Kind_Trace, "GrundixTestStates"); },
         {1, 1, 1}},
        {"setGlobalTraceLevel", [](TraceTopic& t) { t.setGlobalTraceLevel(Trace_Info); }, {1, 1, 0}},
        {"destroy", [](TraceTopic& t) { t.destroy(); }, {0, 0, 0}},
    };
    for (const auto& operation : operations) {
        for (State state : {Fresh, Initialised, Destroyed}) {
            SCOPED_TRACE(std::string(operation.name) + " from state " + std::to_string(state));
            // Each combination starts with a new topic, so one result cannot influence the next.
            TraceTopic topic = {{0, "GrundixTestStates", "states", DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};
            if (state != Fresh) topic.m_Topic.init();
            if (state == Destroyed) topic.destroy();
            operation.apply(topic);
            ASSERT_EQ(operation.registrations[state], registrationsOf(topic.m_Topic));
            // Taken out of the registry again before the local topic goes out of scope, whatever
            // state the operation left it in.
            topic.destroy();
            ASSERT_EQ(0, registrationsOf(topic.m_Topic));
            EXPECT_EQ(nullptr, DiagTopic::findByKey("GrundixTestStates"));
        }
    }
}

// findByKey compares case exactly, while hasTraceTopic and getTraceTopicByName go through the
// search that ignores case.
TEST(GrundixTraceTopics, FindByName) {
    EXPECT_EQ(&TRACE_BASIS.m_Topic, DiagTopic::findByKey("Grundix"));
    EXPECT_EQ(nullptr, DiagTopic::findByKey("grundix"));
    EXPECT_EQ(&TRACE_BASIS.m_Topic, DiagTopic::findByKeyNoCase("grundix"));
    EXPECT_TRUE(TraceTopic::hasTraceTopic("GRUNDIX"));
    EXPECT_EQ(&TRACE_BASIS, &TraceTopic::getTraceTopicByName("gRUNDIX"));
    EXPECT_STREQ("Grundix operations", TRACE_BASIS.m_Topic.getDescription());
    EXPECT_FALSE(TraceTopic::hasTraceTopic("NoSuchTopic"));
    try {
        TraceTopic::getTraceTopicByName("NoSuchTopic");
        ADD_FAILURE() << "no exception";
    } catch (const ubxc::exception& e) {
        EXPECT_TRUE(e.is_identified_by(Diagnose__ERR_DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR()));
        EXPECT_STREQ("NoSuchTopic", e.get_msgarg_by_name("topic"));
    }
}

// Equal keys are allowed, and the topic registered last hides the earlier one until it is
// destroyed.
TEST(GrundixTraceTopics, SameKeyTwiceLaterFoundFirst) {
    RuntimeTopic first("GrundixTestTwice");
    RuntimeTopic second("GrundixTestTwice");
    EXPECT_EQ(&second->m_Topic, DiagTopic::findByKey("GrundixTestTwice"));
    second->destroy();
    EXPECT_EQ(&first->m_Topic, DiagTopic::findByKey("GrundixTestTwice"));
}

TEST(GrundixTraceTopics, UnregisterWaitsForReaders) {
    RuntimeTopic topic("GrundixTestWait");
    std::atomic<bool> destroyed{false};
    // Declared outside the block so that it can be joined after the reader is gone. Joining while
    // the reader lives would never end, because destroy() waits for that reader.
    std::thread writer;
    {
        DiagTopic::iterator reader = DiagTopic::begin(); // a reader inside the registry
        writer = std::thread([&] {
            topic->destroy();
            destroyed = true;
        });
        // Time for destroy() to return too early. The reader is alive until the closing brace, so
        // the flag must still be false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(destroyed.load());
    }
    writer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(nullptr, DiagTopic::findByKey("GrundixTestWait"));
    EXPECT_EQ(0u, DiagTopicSingleton::registry().refCount());
}

// The searched topic stays registered throughout, so each search must find it even while another
// topic is being linked in or taken out.
TEST(GrundixTraceTopics, ConcurrentSearchesAndLevelChanges) {
    std::atomic<bool> stop{false};
    std::thread searcher([&] {
        while (!stop) {
            EXPECT_NE(nullptr, DiagTopic::findByKeyNoCase("grundix"));
            (void)TRACE_BASIS.isTraceOn(Trace_Error);
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Created inside the loop so that each pass registers and unregisters it. The level runs
        // through 0 to 7, from Fatal to FullDebug.
        RuntimeTopic topic("GrundixTestChurn");
        topic->setGlobalTraceLevel(static_cast<TraceLevel>(i % 8));
    }
    stop = true;
    searcher.join();
    // Searches must leave no reader count behind, however they overlapped with the changes.
    EXPECT_EQ(0u, DiagTopicSingleton::registry().refCount());
}

void unregisterStrayTopic() {
    // Without a key, init() does not enter the topic in the registry, so the direct call below
    // looks for something that is not there. destroy() would not show this, as it accepts an
    // unregistered topic.
    static TraceTopic stray = {{0, nullptr, nullptr, DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};
    stray.m_Topic.init();
    Grundix::setDebugBreakActive(true);
    DiagTopic::unregisterDiagTopic(stray.m_Topic);
}

TEST(GrundixTraceTopicsDeathTest, UnregisteringUnknownTopicIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The addresses differ between runs, so the pattern accepts any hexadecimal digits for the
    // topic and the registry.
    EXPECT_EXIT(unregisterStrayTopic(),
        ::testing::KilledBySignal(SIGABRT), "Object 0x[0-9a-f]+ not found in registry 0x[0-9a-f]+");
}

} // namespace
