// The client info: every change marks every physical connection of the
// connection, an erase marks none; the reader into a caller's buffer.
#include "Interfaces/KELDOR/impl/connection/ClientInfo.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"
#include "tests/support/SessionTestBed.hpp"

namespace {

constexpr auto Ascii = KELDOR_StringEncodingType::Ascii;

ubxc::allocator& alloc() { return ubxc::allocator::internal_global_allocator(); }

class ClientInfoTest : public ::testing::Test, protected keldor::test::SessionTestBed {
protected:
    KELDOR::PhysicalConnectionSet set{&connection, alloc()};
    KELDOR::ClientInfo info{alloc(), set};

    KELDOR::PhysicalConnectionPtr addSession(int id) {
        const char* host = "h";
        KELDOR::LocationPtr location;
        new (location, alloc()) KELDOR::Location(host, host + 1, static_cast<unsigned short>(id), alloc());
        location->setVolumeID(static_cast<unsigned>(id));
        KELDOR::PhysicalConnectionPtr p;
        new (p, alloc()) KELDOR::PhysicalConnection(id, &connection, connection.getHostname(), manager, 1, location, error, services);
        set.addConnection(p);
        return p;
    }
};

TEST_F(ClientInfoTest, EverySetMarksEverySessionEraseMarksNone) {
    auto a = addSession(1), b = addSession(2);
    a->m_sendClientInfo = b->m_sendClientInfo = false;
    info.setProperty("APPLICATION", "x", Ascii);
    EXPECT_TRUE(a->m_sendClientInfo && b->m_sendClientInfo);
    a->m_sendClientInfo = b->m_sendClientInfo = false;
    info.setProperty("APPLICATION", "x", -3, Ascii);  // the same value again
    EXPECT_TRUE(a->m_sendClientInfo && b->m_sendClientInfo);
    a->m_sendClientInfo = b->m_sendClientInfo = false;
    info.put("OTHER", "y");
    EXPECT_TRUE(a->m_sendClientInfo && b->m_sendClientInfo);
    a->m_sendClientInfo = b->m_sendClientInfo = false;
    info.erase("OTHER");
    EXPECT_FALSE(a->m_sendClientInfo || b->m_sendClientInfo);
    EXPECT_ANY_THROW(info.setProperty("", "v", Ascii));
    EXPECT_FALSE(a->m_sendClientInfo);
}

TEST_F(ClientInfoTest, BufferReader) {
    info.setProperty("NULL", nullptr, Ascii);
    info.setProperty("TEXT", "abc", Ascii);
    char buffer[16] = "untouched";
    long long length = 99;
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, info.getProperty("ABSENT", buffer, &length, 16, Ascii, true));
    EXPECT_STREQ("untouched", buffer);
    EXPECT_EQ(KELDOR_OK, info.getProperty("NULL", buffer, &length, 16, Ascii, true));
    EXPECT_EQ(-1, length);
    EXPECT_EQ(KELDOR_OK, info.getProperty("TEXT", buffer, &length, 16, Ascii, true));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(3, length);
    EXPECT_EQ(KELDOR_DATA_TRUNC, info.getProperty("TEXT", buffer, &length, 2, Ascii, true));
}

}  // namespace
