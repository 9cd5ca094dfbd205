// Connect property evaluation and the catalogue: what every connect adds,
// the settings read into the connection, empty values, time-out capping,
// server warnings to ignore and the user store key.
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyCatalogue.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::Connection;
using KELDOR::ConnectPropertyInfo;
using namespace Communication::Protocol;
using keldor::test::Ascii;

using keldor::test::alloc;

// A connection whose user store is scripted: it records the host it was
// asked on and answers with a user, or throws.
class StoreConnection : public Connection {
public:
    // The base constructor reports its outcome through ok, so the caller has to check it before
    // using the connection.
    StoreConnection(KELDOR::TraceController& c, KELDOR::Runtime& r, bool& ok) : Connection(c, r, alloc(), ok) {}
    // Stands in for the store inside evaluateKey. The call is counted and the host recorded before
    // anything is thrown, so both can be checked after a failing lookup. Only the key KNOWN is
    // found.
    bool getLoginInformation(const char* host, const char* key) override {
        ++lookups;
        // The host must not be null here, as a std::string cannot be assigned from null;
        // evaluateKey falls back to the runtime's name for that.
        askedHost = host;
        // The three failures take different ways out of evaluateKey: the library exception becomes
        // KELDOR_NO_DATA_FOUND, the standard std::bad_alloc passes through to the caller, and the
        // library's own shortage becomes KELDOR_NOT_OK.
        if (throwing) ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_INVALID_PROPKEY()));
        if (outOfMemory) throw std::bad_alloc();
        if (storeShortage) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "secure store", false));
        if (std::string(key) != "KNOWN") return false;
        // Writes straight into the connection's user name. An unknown key returns before this line
        // and so leaves the name as it was.
        KELDOR::ConnectionTesting::username(*this).set("STOREUSER", -3, Ascii);
        return true;
    }
    // What the connection reported, for assertion messages.
    std::string reported() { return keldor::test::allErrorTexts(getConnection()->applicationCheckError()); }
    // Stays at 0 when evaluateKey refuses a key without asking the store.
    int lookups = 0;
    std::string askedHost;
    // These switches stay on until a test turns them off, and are tested in the order of
    // declaration: while this one is set, the other two have no effect.
    bool throwing = false;
    bool outOfMemory = false;
    bool storeShortage = false;
};

// A test hands properties to evaluate and then looks at the connection's fields, at single
// properties through value, or at the whole set through traced.
class EvaluationTest : public ::testing::Test {
protected:
    // The order of these members matters: the connection is built from the runtime, the controller
    // and ok, so it has to be declared last, which also destroys it first.
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    // Initialised before the connection is built; declared after it, this initialiser would
    // overwrite the outcome the constructor reported.
    bool ok = true;
    StoreConnection c{controller, runtime, ok};

    // A connection that could not be built has reported why.
    void SetUp() override { ASSERT_TRUE(ok) << c.reported(); }

    // Evaluates `properties` as a connect would before and after its logon.
    // A first connect starts from the settings of a connection never
    // connected (the close before it resets them), a reconnect from those
    // it has, which it evaluates again.
    void evaluate(std::vector<std::pair<const char*, const char*>> properties, bool reconnect = false) {
        c.init(false, !reconnect, false);
        // Cleared each time, so a property added or forced by the previous evaluation cannot pass
        // for one the caller gave.
        KELDOR::ConnectionTesting::properties(c).clear();
        for (auto& kv : properties) KELDOR::ConnectionTesting::properties(c).setProperty(kv.first, kv.second, Ascii);
        // The flags are read from the set that checkProperties completes, so the two calls cannot
        // change places.
        c.checkProperties();
        c.setFlagsFromConnectionProperties(reconnect);
    }
    // Tells three states apart: the default comes back only for an absent key, while a key without
    // a value yields null even though a default was passed.
    std::string value(const char* key) {
        const char* v = KELDOR::ConnectionTesting::properties(c).getProperty(key, "(absent)");
        return v != nullptr ? v : "(no value)";
    }
    // The properties as the trace writes them; a stream whose buffer found
    // no memory marks itself bad and holds only part of them.
    std::string traced() {
        ubxc::basic_ostringstream<char> os(alloc());
        os << KELDOR::ConnectionTesting::properties(c);
        if (os.bad()) throw std::bad_alloc();
        return os.c_str();
    }
};

// Compares the complete text, so a property newly added to every connect fails here until it is
// listed.
TEST_F(EvaluationTest, EmptyConnectAddsWhatTheUrlMustCarry) {
    evaluate({});
    EXPECT_EQ("  CACHEDVIEWTS: 1\n  COMPLETEARRAYEXECUTION: 1\n  DISTRIBUTION: STATEMENT\n  ISOLATIONLEVEL: 1\n"
              "  LARGENUMBEROFPARAMETERSUPPORT: 1\n  RECONNECT: 1\n",
              traced());
    EXPECT_EQ(DistributionMode_Statement, c.getDistributionMode());
    EXPECT_TRUE(KELDOR::ConnectionTesting::isReconnect(c));
    // This setting has its default without any property being written, which is why the strategy
    // is not in the text above.
    EXPECT_EQ(Connection::STRATEGY_ROUNDROBIN, KELDOR::ConnectionTesting::partitionSelectionStrategy(c));
}

// Every catalogued key: the connect writes the added and forced ones with
// their default, leaves the others absent, and a forced one wins over a
// given value.
TEST_F(EvaluationTest, CatalogueMatchesTheEvaluation) {
    for (size_t i = 0; i < KELDOR::ConnectPropertyCatalogueSize; ++i) {
        const ConnectPropertyInfo& info = KELDOR::ConnectPropertyCatalogue[i];
        SCOPED_TRACE(info.key);
        if (i > 0) {
            // Strictly ascending keys, which also rules out a key catalogued twice.
            EXPECT_LT(std::string(KELDOR::ConnectPropertyCatalogue[i - 1].key), info.key);
        }
        // Compares addresses: the lookup has to return the catalogue's own entry.
        EXPECT_EQ(&info, KELDOR::findConnectProperty(info.key));
        evaluate({});
        // After an empty connect a NotSet key must still be missing; any other key must hold
        // exactly the default the catalogue names.
        if (info.absent == ConnectPropertyInfo::NotSet) {
            EXPECT_EQ("(absent)", value(info.key));
        } else {
            EXPECT_EQ(info.defaultValue, value(info.key));
        }
        if (info.absent == ConnectPropertyInfo::Forced && info.kind == ConnectPropertyInfo::Boolean) {
            // Only forced booleans are tried against a given value. With "0" given, the evaluation
            // has to put the catalogued default back.
            evaluate({{info.key, "0"}});
            // CACHEDVIEWTS is the exception: checkProperties writes back the value it read rather
            // than a constant, so a given "0" stays "0".
            EXPECT_EQ(std::string(info.key) == "CACHEDVIEWTS" ? "0" : info.defaultValue, value(info.key));
        }
    }
    // Keys the connection does not evaluate itself pass through unchanged,
    // lower-case ones included; the URL readers find them ignoring case.
    EXPECT_EQ(nullptr, KELDOR::findConnectProperty("distribution"));
    // Property keys are case-sensitive. The lower-case key is a separate entry, so STATEMENT is
    // still added under DISTRIBUTION, and the mode comes from there, not from "off".
    evaluate({{"distribution", "off"}, {"sslTrustStore", "x"}});
    EXPECT_EQ("off", value("distribution"));
    EXPECT_EQ("STATEMENT", value("DISTRIBUTION"));
    EXPECT_EQ(DistributionMode_Statement, c.getDistributionMode());
}

TEST_F(EvaluationTest, Qevk9Mode) {
    struct Case { const char* sqlmode; const char* dataformat; const char* compat; const char* disable; bool qevk9; };
    // The second row has a format above 2 and gets DISABLEDATETOCHARACTER; the third has exactly 2
    // and gets neither companion. The fourth shows that the mode name must match in case.
    const Case cases[] = {
        {"QEVK9", nullptr, "1", "(absent)", true},
        {"QEVK9", "4", "(absent)", "1", true},
        {"QEVK9", "2", "(absent)", "(absent)", true},
        {"qevk9", nullptr, "(absent)", "(absent)", false},
        {"INTERNAL", "4", "(absent)", "(absent)", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.sqlmode) + "/" + (k.dataformat ? k.dataformat : "-"));
        std::vector<std::pair<const char*, const char*>> p = {{"SQLMODE", k.sqlmode}};
        // Added only when the row has one, because the mere presence of the key already selects
        // the branch in checkProperties.
        if (k.dataformat) p.push_back({"DATAFORMATSUPPORT", k.dataformat});
        evaluate(p);
        EXPECT_EQ(k.compat, value("COMPATIBLEMETADATA"));
        EXPECT_EQ(k.disable, value("DISABLEDATETOCHARACTER"));
        // The last two rows follow rows in QEVK9 mode. As setFlagsFromConnectionProperties sets
        // the mode only for QEVK9, they also need the reset in init to bring INTERNAL back.
        EXPECT_EQ(k.qevk9 ? Connection::KELDOR_QEVK9 : Connection::KELDOR_INTERNAL, c.getClientSqlMode());
        EXPECT_EQ(k.qevk9, c.isChopBlanksInput());
        // The opposite of the line above: QEVK9 forces this property to "0", and without it the
        // default is true.
        EXPECT_EQ(!k.qevk9, c.isSimulateNoDataFound());
        EXPECT_EQ(k.qevk9 ? "1" : "(absent)", value("TABLEOUTPUTPARAMETERSUPPORT"));
    }
}

TEST_F(EvaluationTest, NumbersAndEmptyValues) {
    // The same text "0x10" goes to two readers: the time-out honours the prefix and gives 16, the
    // fetch size is decimal and gives 0. "010" is octal, hence 8, and with no communication
    // time-out given it is not capped.
    evaluate({{"CONNECTTIMEOUT", "0x10"}, {"FETCHSIZE", "0x10"}, {"SPLITBATCHTHRESHOLD", "12abc"},
              {"NODECONNECTTIMEOUT", "010"}, {"DECIMALPOINTSEPARATOR", ",;"}});
    EXPECT_EQ(16u, KELDOR::ConnectionTesting::connectTimeout(c));
    EXPECT_EQ(0, c.getFetchSize());
    EXPECT_EQ(12, c.getSplitBatchThreshold());
    EXPECT_EQ(8u, KELDOR::ConnectionTesting::nodeConnectTimeout(c));
    EXPECT_EQ(',', c.getDecimalSeparator());
    // Present without a value (empty or null): the defaults of an absent key.
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(empty ? "empty" : "null");
        evaluate({{"CONNECTTIMEOUT", empty}, {"FETCHSIZE", empty}, {"SPLITBATCHTHRESHOLD", empty},
                  {"COMMUNICATIONTIMEOUT", empty}, {"NODECONNECTTIMEOUT", empty}, {"DECIMALPOINTSEPARATOR", empty},
                  {"PARTITIONSELECTSTRATEGY", empty}, {"SQLMODE", empty}, {"DISTRIBUTION", empty}});
        EXPECT_EQ(0u, KELDOR::ConnectionTesting::connectTimeout(c));
        EXPECT_EQ(0u, KELDOR::ConnectionTesting::communicationTimeout(c));
        EXPECT_EQ(0, c.getFetchSize());
        EXPECT_EQ('.', c.getDecimalSeparator());
        EXPECT_EQ(Connection::STRATEGY_ROUNDROBIN, KELDOR::ConnectionTesting::partitionSelectionStrategy(c));
        // Here an empty value differs from an absent key. The key is present, so STATEMENT is not
        // added, and the missing text reads as Off.
        EXPECT_EQ(DistributionMode_Off, c.getDistributionMode());
        EXPECT_EQ(Connection::KELDOR_INTERNAL, c.getClientSqlMode());
    }
}

TEST_F(EvaluationTest, NodeTimeoutIsCappedByCommunicationTimeout) {
    struct Case { const char* node; unsigned expected; };
    // Without a node time-out the field is 0 and takes the 5000 of the communication time-out;
    // 3000 is below that and stays; 8000 is lowered to 5000.
    for (const Case& k : {Case{nullptr, 5000}, Case{"3000", 3000}, Case{"8000", 5000}}) {
        SCOPED_TRACE(k.node ? k.node : "absent");
        std::vector<std::pair<const char*, const char*>> p = {{"COMMUNICATIONTIMEOUT", "5000"}};
        if (k.node) p.push_back({"NODECONNECTTIMEOUT", k.node});
        evaluate(p);
        EXPECT_EQ(k.expected, KELDOR::ConnectionTesting::nodeConnectTimeout(c));
    }
}

TEST_F(EvaluationTest, DistributionAndStrategyNames) {
    struct Case { const char* distribution; DistributionMode mode; const char* strategy; int expected; };
    // Mixed case shows that names are matched ignoring case. The last row holds unknown names: the
    // distribution falls to Off and the strategy to SELECTONE, which is not the ROUNDROBIN of an
    // absent key.
    const Case cases[] = {{"all", DistributionMode_Statement_Connection, "firstfit", Connection::STRATEGY_FIRSTFIT},
                          {"Connection", DistributionMode_Connection, "RoundRobin", Connection::STRATEGY_ROUNDROBIN},
                          {"sometimes", DistributionMode_Off, "other", Connection::STRATEGY_SELECTONE}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.distribution);
        evaluate({{"DISTRIBUTION", k.distribution}, {"PARTITIONSELECTSTRATEGY", k.strategy}});
        EXPECT_EQ(k.mode, c.getDistributionMode());
        EXPECT_EQ(k.expected, KELDOR::ConnectionTesting::partitionSelectionStrategy(c));
    }
}

TEST_F(EvaluationTest, BooleansAndASecondConnectReadsThemAgain) {
    // Four spellings of a boolean, one for each property.
    evaluate({{"CACHEDVIEWTS", "no"}, {"CHOPBLANKS", "yes"}, {"AUTOCOMMIT", "TRUE"}, {"IGNORETOPOLOGY", "1"}});
    EXPECT_EQ("0", value("CACHEDVIEWTS"));
    EXPECT_FALSE(c.isCachedViewTs());
    EXPECT_TRUE(c.isChopBlanks() && c.isAutoCommit() && KELDOR::ConnectionTesting::isIgnoreTopology(c));
    evaluate({});
    EXPECT_EQ("1", value("CACHEDVIEWTS"));
    EXPECT_TRUE(c.isCachedViewTs());
    // Autocommit defaults to its current value when the property is absent, so it is false again
    // only because evaluate resets the connection for a first connect.
    EXPECT_FALSE(c.isChopBlanks() || KELDOR::ConnectionTesting::isIgnoreTopology(c) || c.isAutoCommit());
}

// The steps build on each other: the short key alone is used, the long key wins over it, a
// reconnect keeps MAIN although the property changed, and a first connect without either key
// empties the schema.
TEST_F(EvaluationTest, CurrentSchemaOnlyOnAFirstConnect) {
    evaluate({{"CS", "FALLBACK"}});
    EXPECT_STREQ("FALLBACK", KELDOR::ConnectionTesting::currentSchema(c).buffer());
    evaluate({{"CURRENTSCHEMA", "MAIN"}, {"CS", "FALLBACK"}});
    EXPECT_STREQ("MAIN", KELDOR::ConnectionTesting::currentSchema(c).buffer());
    evaluate({{"CURRENTSCHEMA", "CHANGED"}}, true);
    EXPECT_STREQ("MAIN", KELDOR::ConnectionTesting::currentSchema(c).buffer());
    evaluate({});
    EXPECT_EQ(0, KELDOR::ConnectionTesting::currentSchema(c).length());
}

TEST_F(EvaluationTest, IgnoredServerWarnings) {
    struct Case { const char* value; std::vector<int> list; std::string trace; };
    // Positions count from 1 over the whole value. In "1000, 2000" the blank is the sixth
    // character. In "5,2147483648" the nine digits up to 214748364 still fit, and the final 8, the
    // twelfth character, goes beyond 2147483647. An empty trace text means that the trace is not
    // checked.
    const Case cases[] = {
        {"1000,2000", {1000, 2000}, ""},
        {"1000, 2000", {1000}, "INVALID SQLCODE FOUND NEAR POSITION 6 IN THE IGNORESERVERWARNINGS"},
        {"0", {}, ""},
        {"TRUE", {0}, ""},
        {",,5", {5}, ""},
        {"", {}, ""},
        {"7,-3,7", {7, 7}, "POSITION 3 "},
        // A code beyond the 32-bit range is no code: it does not wrap round
        // to another one (2^32 + 1000 is not 1000).
        {"2147483647", {2147483647}, ""},
        {"4294968296,7", {7}, "POSITION 10 "},
        {"5,2147483648", {5}, "POSITION 12 "},
    };
    keldor::test::TraceCapture trace(runtime);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        // Tracing has to be on before the evaluation, since an invalid code is reported to the
        // trace alone and not as an error.
        trace.start("s:a");
        evaluate({{"IGNORESERVERWARNINGS", k.value}});
        const std::string text = trace.stop();
        EXPECT_EQ(k.list, std::vector<int>(KELDOR::ConnectionTesting::ignoredServerWarnings(c).begin(), KELDOR::ConnectionTesting::ignoredServerWarnings(c).end()));
        if (!k.trace.empty()) {
            EXPECT_NE(std::string::npos, text.find(k.trace)) << text;
        }
    }
    evaluate({{"IGNORESERVERWARNINGS", "TRUE"}});
    // TRUE is stored as the entry 0, which matches a code that was never listed.
    EXPECT_TRUE(c.isIgnoredServerWarning(1234));
    evaluate({{"IGNORESERVERWARNINGS", "10,20"}});
    EXPECT_TRUE(c.isIgnoredServerWarning(20));
    EXPECT_FALSE(c.isIgnoredServerWarning(30));
    // Without the property the list is cleared, so 10 from the previous evaluation is no longer
    // ignored.
    evaluate({});
    EXPECT_FALSE(c.isIgnoredServerWarning(10));
}

TEST_F(EvaluationTest, UserStoreKey) {
    // A name set beforehand shows below that a failed lookup leaves it in place.
    KELDOR::ConnectionTesting::username(c).set("GIVEN", -3, Ascii);
    EXPECT_EQ(KELDOR_NOT_OK, c.evaluateKey("SQLOPT"));
    EXPECT_EQ(-10104, c.getConnection()->applicationCheckError().getErrorCode());
    // The reserved key is refused before the store is asked.
    EXPECT_EQ(0, c.lookups);

    c.clearError();
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, c.evaluateKey("UNKNOWN")) << c.reported();
    // CURRENTUSER is written for an unknown key too, from the name the connection already had.
    EXPECT_EQ("GIVEN", value("CURRENTUSER"));
    EXPECT_EQ(KELDOR_OK, c.evaluateKey("KNOWN")) << c.reported();
    EXPECT_EQ("STOREUSER", value("CURRENTUSER"));

    // The host the store is asked on: environment, property, runtime.
    KELDOR::ConnectionTesting::properties(c).setProperty("VIRTUALHOSTNAME", "fromproperty", Ascii);
    {
        // Limited to this block, so that the variable does not hide the property in the next step.
        keldor::test::ScopedEnv env("QEVLOCALHOST", "fromenvironment");
        c.evaluateKey("KNOWN");
        EXPECT_EQ("fromenvironment", c.askedHost);
    }
    // Removes the variable for the rest of the test; one set on the machine would win over both
    // the property and the runtime's name.
    keldor::test::ScopedEnv unset("QEVLOCALHOST", nullptr);
    c.evaluateKey("KNOWN");
    EXPECT_EQ("fromproperty", c.askedHost);
    KELDOR::ConnectionTesting::properties(c).erase("VIRTUALHOSTNAME");
    c.evaluateKey("KNOWN");
    EXPECT_EQ(runtime.getVirtualHostName(), c.askedHost);

    c.throwing = true;
    c.clearError();
    // The same return code as for an unknown key, but here an error is recorded as well.
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, c.evaluateKey("KNOWN"));
    EXPECT_EQ(-10757, c.getConnection()->applicationCheckError().getErrorCode());

    // A store that found no memory says nothing about the key: the lookup
    // fails with the shortage, which the connect does not turn into an
    // invalid key.
    c.throwing = false;
    // Takes effect only because throwing was turned off first; the scripted store tests that
    // switch earlier.
    c.storeShortage = true;
    c.clearError();
    EXPECT_EQ(KELDOR_NOT_OK, c.evaluateKey("KNOWN"));
    EXPECT_EQ(-10760, c.getConnection()->applicationCheckError().getErrorCode());
}

// The user store's lock is given back on every way out of a key lookup,
// also when the store runs out of memory in the standard library.
TEST(UserStoreLock, IsReleasedWhateverTheStoreThrows) {
    // Counts the lock up and down around the real locking, so held tells how many acquisitions are
    // still open.
    struct CountingRuntime : keldor::test::TestRuntime {
        void lockSecureStore() override {
            ++held;
            TestRuntime::lockSecureStore();
        }
        void unlockSecureStore() override {
            --held;
            TestRuntime::unlockSecureStore();
        }
        int held = 0;
    } runtime;
    keldor::test::TestController controller{runtime};
    bool ok = true;
    StoreConnection c{controller, runtime, ok};
    ASSERT_TRUE(ok) << c.reported();
    struct Case { const char* name; bool throwing; bool outOfMemory; bool storeShortage; };
    // One case for each way out of evaluateKey: the normal return, the handler for library
    // exceptions, an exception no handler there catches, and the handler for shortages. The
    // handlers release the lock themselves; on the other two ways the scope does.
    for (const Case& k : {Case{"found", false, false, false}, Case{"library exception", true, false, false},
                          Case{"standard out of memory", false, true, false},
                          Case{"store shortage", false, false, true}}) {
        SCOPED_TRACE(k.name);
        // All three switches are set on each turn, so no failure carries over into the next case.
        c.throwing = k.throwing;
        c.outOfMemory = k.outOfMemory;
        c.storeShortage = k.storeShortage;
        try {
            c.evaluateKey("KNOWN");
        } catch (const std::bad_alloc&) {
            // Only the standard shortage may get this far; the other failures have to end as
            // return codes.
            EXPECT_TRUE(k.outOfMemory);
        }
        // Zero also rules out a double release: unlocking once in a handler and again when the
        // scope ends would leave -1.
        EXPECT_EQ(0, runtime.held);
    }
}

}  // namespace
