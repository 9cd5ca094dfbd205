// The client info: every change marks every physical connection of the
// connection, an erase marks none; the reader into a caller's buffer; the
// snapshot a request carries, short of memory.
#include "Interfaces/KELDOR/impl/connection/ClientInfo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "ubx/base/new.hpp"

namespace {

using keldor::test::Ascii;

using keldor::test::alloc;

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

// Fails as the C++ runtime's heap does: a plain std::bad_alloc, as the
// snapshot's own containers raise it.
class RuntimeShortageAllocator : public keldor::test::FaultAllocator {
public:
    [[noreturn]] void throwBadAlloc(size_t, size_t, const char*, int, const void*) override {
        throw std::bad_alloc();
    }
};

// A snapshot that finds no memory leaves no name without its value and
// throws the library's shortage, whichever heap refused: the connection's
// callers (its destructor's close among them) know a shortage by that type.
TEST_F(ClientInfoTest, ASnapshotShortOfMemoryThrowsTheLibrarysShortage) {
    RuntimeShortageAllocator heap;
    KELDOR::ClientInfo entries(heap, set);
    entries.setProperty("APPLICATION", "x", Ascii);
    entries.setProperty("APPLICATIONUSER", "y", Ascii);
    std::vector<std::unique_ptr<KELDOR::EncodedString>> names;
    std::vector<KELDOR::ConnectProperties::Value> values;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        heap.failAt(n);
        bool refused = false;
        try {
            entries.snapshot(names, values);
        } catch (const ubxc::bad_alloc&) {
            refused = true;
        } catch (const std::bad_alloc&) {
            refused = true;
            ADD_FAILURE() << "the snapshot let the C++ runtime's shortage through";
        }
        heap.failAt(0);
        if (!refused) {
            EXPECT_EQ(2u, names.size());
            EXPECT_EQ(2u, values.size());
            break;
        }
        EXPECT_TRUE(names.empty() && values.empty()) << names.size() << " names, " << values.size() << " values";
    }
}

}  // namespace
