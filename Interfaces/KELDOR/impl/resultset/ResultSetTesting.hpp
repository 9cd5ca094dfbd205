// Test kit of the result set tests: a connection to the loopback test
// server with one owner of result sets, and result sets made from a
// hand-driven execute-direct of a query (its first chunk and its fetch information with
// column translators that only describe their columns), with the server's
// open-cursor count and request log. Test-only, header-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwnerTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "tests/support/AllocatorOwned.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "ubx/base/construct_in.hpp"

namespace keldor::test {

// A column translator that only describes its column: chunks walk their
// rows by its type code; the tests read values from the row data.
class DescribingTranslator : public KELDOR::Conversion::Translator {
public:
    using Translator::Translator;
    void traceReadData(const unsigned char*, KELDOR::ConnectionItem&) override {}
};

struct QueryOptions {
    KELDOR_Statement::ResultSetType type = KELDOR_Statement::FORWARD_ONLY;
    KELDOR_Statement::HoldabilityType holdability = KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT;
    int64_t fetchsize = 32767;  // sent with the execute and given to the result set
    int64_t maxrows = 0;
};

struct ResultSetDeleter {
    void operator()(KELDOR::ResultSet* resultset) const { delete resultset; }
};
using ResultSetPtr = std::unique_ptr<KELDOR::ResultSet, ResultSetDeleter>;

// A test fixture: tests drive its connection and statement directly.
struct QueryTestBed {
    static constexpr const char* User = "RSUSER";
    static constexpr const char* Password = "Rs-Secret-1";

    explicit QueryTestBed(LoopbackServer& server) : m_server(server) { open(); }
    // A connection that takes its memory from allocator (a failing one, say).
    QueryTestBed(LoopbackServer& server, ubxc::allocator& allocator) : bed(allocator), m_server(server) { open(); }
    ~QueryTestBed() {
        statement.reset();
        bed.connection.close(false, false, false);
    }

private:
    void open() {
        addServerUser(m_server, User, Password);
        KELDOR::ConnectProperties properties(alloc());
        const std::string host = "127.0.0.1:" + std::to_string(m_server.ports[0]);
        m_connected = bed.connection.connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password, -3,
                                             KELDOR_StringEncodingType::Ascii, properties, nullptr) == KELDOR_OK;
        if (!m_connected) m_failure = "no connection: " + bed.errorText();
        statement = std::make_unique<TestResultSetOwner>(bed.connection);
        const std::string entries = log();
        const size_t at = entries.rfind("\"session\": ");
        if (at != std::string::npos) m_session = std::stoi(entries.substr(at + 11));
    }

public:

    // false with the connection's error in failure() when the connect failed.
    bool connected() const { return m_connected; }
    KELDOR::Connection& connection() { return bed.connection; }
    ubxc::allocator& alloc() { return bed.connection.allocator(); }

    // Runs one statement that returns no result; false with the reason in
    // failure() when the server refuses it.
    bool execute(const std::string& sql) {
        KELDOR::ReplyPacket reply;
        return send(sql, QueryOptions(), reply);
    }
    bool commit() { return bed.connection.commit() == KELDOR_OK; }

    // Runs a query and makes its result set as the statement does; null
    // with the reason in failure() when that fails.
    ResultSetPtr query(const std::string& sql, const QueryOptions& options = QueryOptions()) {
        using namespace Communication::Protocol;
        KELDOR::ReplyPacket reply;
        if (!send(sql, options, reply)) return nullptr;
        ReplySegment segment = reply.GetFirstSegment();
        Part idPart = segment.FindPart(PartKind_ResultSetID);
        Part rowsPart = segment.FindPart(PartKind_ResultSet);
        ResultSetMetaDataPart metadata(segment.FindPart(PartKind_ResultSetMetadata));
        if (idPart.isEmpty() || rowsPart.isEmpty() || metadata.isEmpty() || idPart.getBufferLength() < 8) {
            m_failure = "the reply has no result set id, rows or metadata";
            return nullptr;
        }
        KELDOR::ResultSetID id;
        std::memcpy(id.m_resultsetid, idPart.getReadData(), 8);
        id.m_cstamp = reply.m_cstamp;
        Owned<KELDOR::Conversion::TranslatorCollection> translators = make<KELDOR::Conversion::TranslatorCollection>(alloc());
        for (int column = 0; column < metadata.getArgumentCount(); ++column) {
            Communication::Protocol::ResultSetMetaData entry;
            metadata.getColumnMetaData(column, entry);
            Owned<DescribingTranslator> translator =
                make<DescribingTranslator>(static_cast<unsigned>(column + 1), entry, *statement);
            translators->add(translator.get());
            static_cast<void>(translator.release());  // the collection's now
        }
        Owned<KELDOR::FetchInfo> fetchinfo = make<KELDOR::FetchInfo>(*statement, id, translators.get(), false);
        static_cast<void>(translators.release());  // the fetch information's now
        const unsigned char attributes = rowsPart.getAttributes();
        const bool empty = (attributes & (1u << PartAttr_Row_not_found)) != 0;
        const bool cursorclosed = (attributes & (1u << PartAttr_ResultSetClosed)) != 0;
        Owned<KELDOR::FetchChunk> first;
        if (!empty) {
            ResultSetPart rows(rowsPart);
            first = make<KELDOR::FetchChunk>(*statement, KELDOR::FetchChunk::TYPE_FIRST, int64_t(1), rows,
                                             reply.m_cstamp, options.maxrows, int64_t(-1),
                                             static_cast<KELDOR::FetchChunk*>(nullptr), statement->fetchedRowCounter(),
                                             statement->readSizeCounter(), fetchinfo.get(), int(options.type));
        }
        return resultSet(std::move(fetchinfo), std::move(first), options.type, options.fetchsize, options.maxrows,
                         empty, cursorclosed, options.holdability,
                         static_cast<int64_t>(bed.connection.getTransaction().getTransactionCount()));
    }

    // A result set without rows whose columns are estimated at `rowsize`
    // bytes a row, as the statement would make it with `fetchsize`; the
    // server cursor counts as closed.
    ResultSetPtr estimated(std::size_t rowsize, int64_t fetchsize) {
        Owned<KELDOR::Conversion::TranslatorCollection> translators = make<KELDOR::Conversion::TranslatorCollection>(alloc());
        translators->setRowSize(rowsize);
        Owned<KELDOR::FetchInfo> fetchinfo =
            make<KELDOR::FetchInfo>(*statement, KELDOR::ResultSetID(), translators.get(), false);
        static_cast<void>(translators.release());  // the fetch information's now
        return resultSet(std::move(fetchinfo), Owned<KELDOR::FetchChunk>(), KELDOR_Statement::FORWARD_ONLY, fetchsize,
                         0, false, true, KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT, 0);
    }

    // The INTEGER value of column 1 of the current row; -1 for NULL or none.
    static int64_t intValue(KELDOR::ResultSet& resultset) {
        KELDOR::FetchChunk* chunk = resultset.getCurrentChunk();
        if (chunk == nullptr) return -1;
        const unsigned char* data = chunk->getDataPart()->getColumnData(1);
        if (data == nullptr || data[0] == 0) return -1;
        int32_t value;
        std::memcpy(&value, data + 1, sizeof value);
        return value;
    }

    // The server's number of result sets its sessions hold open.
    int openCursors() {
        const std::string answer = m_server.control("\"cmd\": \"counters\"");
        const size_t at = answer.find("\"open_cursors\": ");
        return at == std::string::npos ? -1 : std::stoi(answer.substr(at + 16));
    }
    // The open cursors once the sessions the client dropped have ended on
    // the server (it notices a closed socket at its next read).
    int settledOpenCursors() {
        int open = openCursors();
        for (int tries = 0; open != 0 && tries < 100; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            open = openCursors();
        }
        return open;
    }
    std::string log() { return m_server.control("\"cmd\": \"log\""); }
    void clearLog() { m_server.control("\"cmd\": \"clear_log\""); }
    // How many requests of a message type (its name) the log holds.
    size_t requests(const std::string& messageTypeName) {
        const std::string text = log();
        const std::string what = "\"message_type_name\": \"" + messageTypeName + "\"";
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    size_t fetches() { return requests("FetchNext") + requests("FetchAbsolute") + requests("FetchFirst"); }
    const std::string& failure() const { return m_failure; }
    // Queues a fault for the running session, e.g. fault("error", "\"message_type\": 72").
    void fault(const std::string& action, const std::string& fields) {
        m_server.fault(action, "\"session\": " + std::to_string(m_session) + (fields.empty() ? "" : ", ") + fields);
    }

    ConnectingTestBed bed;
    std::unique_ptr<TestResultSetOwner> statement;

private:
    // The kit's objects in the connection's memory, owned until handed on,
    // so that a set-up that runs out of memory leaves nothing behind.
    template <class T>
    using Owned = keldor::test::AllocatorOwned<T>;
    template <class T, class... Arguments>
    Owned<T> make(Arguments&&... arguments) {
        return keldor::test::constructOwned<T>(alloc(), std::forward<Arguments>(arguments)...);
    }
    // The result set takes fetch information and chunk with its construction,
    // also when that fails.
    ResultSetPtr resultSet(Owned<KELDOR::FetchInfo> fetchinfo, Owned<KELDOR::FetchChunk> first,
                           KELDOR_Statement::ResultSetType type, int64_t fetchsize, int64_t maxrows, bool empty,
                           bool cursorclosed, KELDOR_Statement::HoldabilityType holdability, int64_t transactions) {
        void* storage = ::operator new(sizeof(KELDOR::ResultSet));
        try {
            return ResultSetPtr(new (storage) KELDOR::ResultSet(
                *statement, fetchinfo.release(), first.release(), type, KELDOR_Statement::CONCUR_READ_ONLY, fetchsize,
                maxrows, empty, cursorclosed, holdability, transactions, false, 0, 0, false, ubxc::string(alloc())));
        } catch (...) {
            ::operator delete(storage);
            throw;
        }
    }

    bool send(const std::string& sql, const QueryOptions& options, KELDOR::ReplyPacket& reply) {
        using namespace Communication::Protocol;
        KELDOR::Connection& c = bed.connection;
        KELDOR::Error error(bed.runtime.createSpinlock(alloc()), alloc());
        KELDOR::RequestPacket packet(alloc());
        c.getRequestPacket(packet, error, 0);
        const int target = c.getPrimaryConnection();
        RequestSegment segment = packet.addSegment(MessageType_ExecuteDirect, c.isAutoCommit(), false, c, target, true);
        if (options.type != KELDOR_Statement::FORWARD_ONLY) segment.setCommandOption(CommandOption_SCROLL_INSENSITIVE);
        if (options.holdability == KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT)
            segment.setCommandOption(CommandOption_HOLD_CURSORS_OVER_COMMIT);
        Part command = segment.AddPart(PartKind_Command, 0);
        command.AddArgument(sql.data(), static_cast<int>(sql.size()));
        segment.ClosePart(command);
        segment.addFetchSize(static_cast<int>(options.fetchsize));
        bool receiveFailed = false;
        const KELDOR_Retcode rc =
            c.sqlaexecute(target, packet, reply,
                          KELDOR::Connection::ExecutionFlags(KELDOR::Connection::EXECUTE_CONNECTIONBOUND), error,
                          receiveFailed);
        if (rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND) return true;
        const char* text = error.getErrorText();
        m_failure = text != nullptr ? text : "execute failed";
        return false;
    }

    LoopbackServer& m_server;
    bool m_connected = false;
    int m_session = 0;
    std::string m_failure;
};

}  // namespace keldor::test
