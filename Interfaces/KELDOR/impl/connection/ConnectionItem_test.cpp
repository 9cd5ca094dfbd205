// Connection items: their error lock, the open and reconnect checks.
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

namespace {

using namespace KELDOR;

// Exposes the protected error object, so that the test can read it without passing through
// applicationCheckError.
class Statement : public ConnectionItem {
public:
    explicit Statement(Connection* c) : ConnectionItem(c) {}
    Error& error() { return m_error; }
};

TEST(ConnectionItem, ChecksRecordTheirErrorsAndTheLocksGoBack) {
    keldor::test::TestRuntime runtime;
    keldor::test::FaultAllocator fa;
    {
        keldor::test::TestController controller(runtime);
        keldor::test::TestConnection connection(controller, runtime, fa);
        // Taken after the connection is built, so the difference below counts only what the
        // statement allocates.
        const auto connectionBlocks = fa.liveBlocks();
        Statement statement(&connection);
        EXPECT_EQ(fa.liveBlocks(), connectionBlocks + 1);  // the statement's error lock
        EXPECT_EQ(statement.getConnection(), &connection);
        EXPECT_EQ(connection.getConnection(), &connection);
        EXPECT_EQ(statement.getGetvalHost(), nullptr);
        EXPECT_EQ(statement.getPutvalHost(), nullptr);

        EXPECT_EQ(statement.assertOpen(), KELDOR_OK);
        EXPECT_EQ(statement.applicationCheckError().getErrorCount(), 0u);
        connection.connected = false;
        EXPECT_EQ(statement.assertOpen(), KELDOR_NOT_OK);
        EXPECT_EQ(statement.applicationCheckError().getErrorCode(), -10821);

        // Without this, the -10821 entry would remain and the count below would be 3 instead of 2.
        statement.clearError();
        EXPECT_EQ(statement.assertNotReconnected(), KELDOR_OK);
        statement.onReconnect();
        EXPECT_EQ(statement.assertNotReconnected(), KELDOR_NOT_OK);
        EXPECT_EQ(statement.assertOpenNotReconnected(), KELDOR_NOT_OK);
        // The two failed checks above each added an entry, as the mark stays set between them: 1 +
        // 1 = 2.
        EXPECT_EQ(statement.error().getErrorCount(), 2u);
        EXPECT_STREQ(statement.error().getErrorText(), "Session has been reconnected.");
        EXPECT_EQ(statement.error().getErrorCode(), -10108);
        statement.clearReconnectState();
        // Succeeds although connected has been false since the assertOpen failure above: this
        // check looks at the reconnect mark alone.
        EXPECT_EQ(statement.assertOpenNotReconnected(), KELDOR_OK);
    }
    // The allocator is declared outside the inner block, so it can still be asked once the
    // statement and the connection are destroyed.
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.foreignFrees(), 0u);
}

} // namespace
