// Test bed of the LOB tests against the loopback test server: a connected
// connection, LOB values seeded by the Python oracle (lob_oracle.py)
// straight into the server's database, their descriptors fetched with an
// execute-direct query, and the read-LOBs and LOB handles made from them
// and kept at the connection. Header-only, for this layer's LOB tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/ConnectionLOBServices.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBTesting.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace keldor::test {

struct LOBServerBed {
    static constexpr const char* User = "LOBUSER";
    static constexpr const char* Password = "Lob-Secret-1";

    // Adds the user, connects and switches auto-commit on (the seeded rows
    // are read in a fresh transaction each time).
    void connect() {
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(ok) << connecting.errorText();
        server.control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) + "\", \"password\": \"" +
                       Password + "\"");
        KELDOR::ConnectProperties p(alloc());
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        ASSERT_EQ(KELDOR_OK, c.connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password, -3,
                                       KELDOR_StringEncodingType::Ascii, p, nullptr))
            << connecting.errorText();
        c.setAutoCommit(true);
    }

    // How many bytes of each LOB ride inside the row: 0 none, -1 all.
    void setInline(int bytes) { server.control("\"cmd\": \"set\", \"lob_inline\": " + std::to_string(bytes)); }

    // Stores a value of kind ("blob", "clob", "nclob") and size; its key.
    int seed(const std::string& kind, long size) {
        const int key = ++m_lastkey;
        pythonRows("Interfaces/KELDOR/impl/lob", "lob_oracle",
                   "seed('" + server.database() + "', " + std::to_string(key) + ", '" + kind + "', " +
                       std::to_string(size) + ")");
        return key;
    }

    // The host form `form` of the value of kind and size, through Python's codecs.
    std::vector<unsigned char> expected(const std::string& kind, long size, const std::string& form) {
        const std::string name = kind + "-" + std::to_string(size) + "-" + form + ".bin";
        if (!std::filesystem::exists(scratch.path(name)))
            pythonRows("Interfaces/KELDOR/impl/lob", "lob_oracle",
                       "forms('" + scratch.path() + "', '" + kind + "', " + std::to_string(size) + ")");
        const std::string bytes = scratch.read(name);
        return {bytes.begin(), bytes.end()};
    }

    static unsigned char typeCode(const std::string& kind) {
        return kind == "blob" ? 27 : kind == "clob" ? 25 : 26;
    }

    // A request packet with one segment of type for the session target.
    Communication::Protocol::RequestSegment begin(KELDOR::RequestPacket& packet,
                                                  Communication::Protocol::MessageTypeEnum type, int target) {
        c.getRequestPacket(packet, execError, 0);
        return packet.addSegment(type, c.isAutoCommit(), false, c, target, true);
    }
    // Sends the packet on the session target and receives the reply.
    KELDOR_Retcode exchange(KELDOR::RequestPacket& packet, int target, KELDOR::ReplyPacket& reply) {
        bool receiveFailed = false;
        return c.sqlaexecute(target, packet, reply,
                             KELDOR::Connection::ExecutionFlags(KELDOR::Connection::EXECUTE_CONNECTIONBOUND),
                             execError, receiveFailed);
    }

    // Queries the LOB of key and makes its read-LOB under {1, lobindex}
    // from the row's descriptor (with the data that came with the row);
    // null when the query fails. The result set id is stored in resultset.
    KELDOR::Conversion::ReadLOB* queryLOB(const std::string& kind, int key, int64_t lobindex) {
        const std::string column = kind == "blob" ? "b" : kind == "clob" ? "c" : "n";
        const std::string sql = "SELECT " + column + " FROM lobs WHERE k = " + std::to_string(key);
        using namespace Communication::Protocol;
        KELDOR::RequestPacket packet(alloc());
        const int target = c.getPrimaryConnection();
        RequestSegment segment = begin(packet, MessageType_ExecuteDirect, target);
        Part command = segment.AddPart(PartKind_Command, 0);
        command.AddArgument(sql.c_str(), static_cast<int>(sql.size()));
        segment.ClosePart(command);
        KELDOR::ReplyPacket reply;
        if (exchange(packet, target, reply) != KELDOR_OK) {
            ADD_FAILURE() << "query failed: " << (execError.getErrorText() ? execError.getErrorText() : "");
            return nullptr;
        }
        ReplySegment first = reply.GetFirstSegment();
        Part id = first.FindPart(PartKind_ResultSetID);
        Part rows = first.FindPart(PartKind_ResultSet);
        if (id.isEmpty() || rows.isEmpty()) {
            ADD_FAILURE() << "no result set";
            return nullptr;
        }
        resultset = KELDOR::ResultSetID();
        id.getData(resultset.m_resultsetid, 0, 8);
        resultset.m_cstamp = target;
        void* block = c.allocator().allocate(sizeof(KELDOR::Conversion::ReadLOB));
        try {
            return new (block) KELDOR::Conversion::ReadLOB(1, lobindex, typeCode(kind), rows.getReadData(), target,
                                                           true, c, rows.getBufferLength());
        } catch (...) {
            c.allocator().deallocate(block);
            throw;
        }
    }

    // The connection's host of the LOBs kept alive.
    KELDOR::ConnectionLOBServices& lobs() { return KELDOR::ConnectionLOBServices::of(c); }

    // A LOB handle of host type for the read-LOB, kept alive at the connection.
    // The connection owns both once registered; a registration that fails
    // leaves them to the bed, which frees them at its end.
    KELDOR::LOB* keepAlive(KELDOR::Conversion::ReadLOB* readlob, KELDOR_HostType hosttype) {
        void* block = nullptr;
        try {
            block = c.allocator().allocate(sizeof(KELDOR::LOB));
        } catch (...) {
            unregistered.emplace_back(readlob, nullptr);
            throw;
        }
        auto* lob = new (block) KELDOR::LOB(1, readlob->getRow(), hosttype, true, readlob->getLocatorID(), c);
        KELDOR::LOBTesting::keepAlive(*readlob, resultset);
        const KELDOR_Retcode rc = lobs().registerKeepAliveLOB(readlob, lob, resultset, execError);
        if (rc != KELDOR_OK) unregistered.emplace_back(readlob, lob);
        EXPECT_EQ(KELDOR_OK, rc) << (execError.getErrorText() ? execError.getErrorText() : "");
        return lob;
    }

    ~LOBServerBed() {
        for (auto& [readlob, lob] : unregistered) {
            if (lob != nullptr) {
                lob->~LOB();
                c.allocator().deallocate(lob);
            }
            readlob->~ReadLOB();
            c.allocator().deallocate(readlob);
        }
    }

    // The [offset, length] of every read-LOB request the server logged since
    // the last clear.
    std::vector<std::pair<long, long>> readRequests() {
        std::vector<std::pair<long, long>> out;
        const std::string log = server.control("\"cmd\": \"log\"");
        const std::string marker = "\"kind_name\": \"ReadLOBRequest\"";
        for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
            size_t entries = log.find("\"entries\": [[", at);
            if (entries == std::string::npos) break;
            size_t comma = log.find(", ", entries);
            const long offset = std::stol(log.substr(comma + 2));
            comma = log.find(", ", comma + 2);
            const long length = std::stol(log.substr(comma + 2));
            out.emplace_back(offset, length);
        }
        return out;
    }
    void clearLog() { server.control("\"cmd\": \"clear_log\""); }
    // The server's number of the session that logged the last request.
    int lastSession() {
        const std::string log = server.control("\"cmd\": \"log\"");
        const size_t at = log.rfind("\"session\": ");
        return at == std::string::npos ? 0 : std::stoi(log.substr(at + 11));
    }

    LoopbackServer server{1};
    ConnectingTestBed connecting;
    bool& ok = connecting.ok;
    KELDOR::Connection& c = connecting.connection;
    KELDOR::Error execError{connecting.runtime.createSpinlock(alloc()), alloc()};
    KELDOR::ResultSetID resultset;
    ScratchDirectory scratch;
    // The read-LOBs and handles whose registration failed.
    std::vector<std::pair<KELDOR::Conversion::ReadLOB*, KELDOR::LOB*>> unregistered;

private:
    int m_lastkey = 0;
};

}  // namespace keldor::test
