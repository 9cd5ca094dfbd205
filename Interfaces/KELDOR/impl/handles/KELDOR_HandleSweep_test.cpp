// Every public method of every exported handle, called on a live handle of
// a connection logged on to the loopback test server, with the outcome its
// interface gives: a table of rows, one or more per method. A last case
// reads the public headers and fails for any public method without a row,
// so that no method can answer "not implemented" unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/prepared/BatchPreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabChunkTesting.hpp"
#include "Interfaces/KELDOR/impl/handles/KeyTextRowsTesting.hpp"
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementStorage.hpp"
#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Itab.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ItabData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ParameterMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_WorkloadReplayContext.hpp"
#include "api/Communication/Protocol/FdaParts.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/Regex.hpp"

namespace {

// The account that SetUpTestSuite adds at the loopback server. SetUp and the rows log on with it;
// the row for a refused log-on keeps this user and sends another password.
constexpr const char* User = "SWEEPUSER";
constexpr const char* Password = "Sweep-Secret-1";
using keldor::test::Ascii;
using keldor::test::UTF8;

// ---------------------------------------------------------------- outcomes

// Outcomes as short texts, so that a row's expectation reads as its result.
std::string rc(KELDOR_Retcode code) {
    // The number, not a name, goes into the outcome, so the tables compare plain figures: 0 is
    // KELDOR_OK and 100 is what nextError answers as KELDOR_NO_DATA_FOUND.
    return std::to_string(static_cast<int>(code));
}
// The code and the error the called item holds afterwards.
std::string rc(KELDOR_Retcode code, KELDOR_ConnectionItem* item) {
    // The call has already run when it arrives here as the argument code, so item->error() reads
    // what that very call left. A refused log-on without properties reads "1 -10709": code 1, then
    // the error number.
    return rc(code) + " " + std::to_string(item->error().getErrorCode());
}
// Addresses differ from run to run, so a row can only expect that there is a handle or that there
// is none. Rows that care which handle it is compare the pointers themselves and add truth().
std::string object(const void* p) {
    return p != nullptr ? "object" : "null";
}
std::string truth(bool b) {
    return b ? "true" : "false";
}
template <class N>
std::string number(N n) {
    // Takes the integer types and the unscoped enumerations that promote to one. Where a row casts
    // to int first, it fixes which overload of std::to_string is used.
    return std::to_string(n);
}
std::string text(const char* t) {
    // The quotes keep an empty string, shown as '', apart from a null pointer, shown as null.
    // Several rows depend on that difference, for example eraseProperty, which must give null.
    return t != nullptr ? std::string("'") + t + "'" : "null";
}
// The outcome of a row whose method returns nothing and whose effect is checked by a later row, or
// inside the row itself, as setTableTypes does.
const std::string Done = "done";
// The pieces of an outcome joined in the order written: the calls in a
// braced list run left to right, unlike the operands of +.
std::string concat(std::initializer_list<std::string> pieces) {
    // The pieces arrive as finished strings. What matters is the list at the caller: in
    // concat({rc(rs->next()), " ", w.currentKey()}) the cursor moves before the key is read.
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    return joined;
}

// One call of a public method: its signature as the header declares it
// (parameter names left out), the outcome it must have, and the call.
struct Row {
    // Compared with the headers by EveryPublicMethodHasARow after normalized() has removed the
    // blanks, so a line break or space inside it does no harm, but a parameter name or a trailing
    // const would. Several rows may share one signature.
    std::string signature;
    // The complete outcome text, compared for equality by sweep(). Several results of one row are
    // separated by blanks, as in "0 2" for a code and a count.
    std::string expected;
    // Runs when sweep() reaches the row, not when the table is built. The completeness test builds
    // the tables over an empty World and reads the signatures alone, so handles may be used inside
    // the call but not while the table is being made.
    std::function<std::string()> call;
};
using Rows = std::vector<Row>;

// ---------------------------------------------------------------- the live world

// The table transfer rows: a 4-byte integer at 0 and 10 UTF-16 units at 4.
const KELDOR_FieldDescriptor kTableFields[] = {{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}};
// The two fields above end at byte 24: 4 bytes of integer, then 20 bytes for ten UTF-16 units. The
// line size is the one itabChunk uses, so that chunks built by the helper and chunks read back
// have the same layout.
constexpr std::uint32_t kTableLineSize = keldor::test::kItabChunkLineSize;

// What the rows of one scenario share: the environment, a logged-on
// connection and the handles and buffers the rows pass along.
struct World {
    // Set by SetUp to the server shared by the tests of the suite. World owns neither this nor the
    // environment and has no destructor of its own; the fixture releases what has to be released.
    keldor::test::LoopbackServer* server = nullptr;
    KELDOR_Environment* environment = nullptr;
    KELDOR_Connection* c = nullptr;

    // SetUp creates the statement, the prepared statement and the batch. The handles after them
    // stay null until a row fetches them, and later rows go on using what that row stored, so the
    // order of the rows is part of the test.
    KELDOR_Statement* s = nullptr;
    KELDOR_PreparedStatement* ps = nullptr;
    KELDOR_BatchPreparedStatement* batch = nullptr;
    KELDOR_ResultSet* rs = nullptr;
    // Belongs to the result set last stored in rs. query() replaces both together; the rows after
    // ResultSet::close() go on calling this handle on purpose, to see what it answers then.
    KELDOR_RowSet* rowset = nullptr;
    KELDOR_UpdatableRowSet* updatable = nullptr;
    KELDOR_ResultSetMetaData* columns = nullptr;
    KELDOR_ParameterMetaData* parameters = nullptr;
    KELDOR_WorkloadReplayContext* context = nullptr;
    KELDOR_ItabReader* reader = nullptr;
    KELDOR_ItabWriter* writer = nullptr;
    KELDOR_ResultSetShm* shm = nullptr;
    KELDOR_ClientInfo* info = nullptr;
    KELDOR_Profile* profile = nullptr;
    // One handle is filled by getObject for reading, the other is bound as a parameter and written
    // through. They are members because several rows in a row work on the same LOB and depend on
    // the position the row before left.
    KELDOR_LOB lob;
    KELDOR_LOB written;

    // Bound values and their indicators.
    int key = 0;
    // Target of bound output: the second parameter of add_one and the bound column 1 of a result
    // set. As a binding holds an address, values bound in one row and used by another have to live
    // here and not in a lambda.
    int out = 0;
    // The 4 is the size of the integer in key, given along with KELDOR_HOSTTYPE_INT4. It is a
    // member for the same reason as key: it is bound in one row and read by the execute of a later
    // one.
    KELDOR_Length keyLength = 4;
    KELDOR_Length outLength = 0;
    // Bound as the length of a parameter whose address is null. It makes execute answer 99 and
    // leaves the value to be delivered with nextParameter and putData.
    KELDOR_Length atExecution = KELDOR_IND_DATA_AT_EXEC;
    char buffer[64] = {};
    KELDOR_Length length = 0;
    int keys[3] = {31, 32, 33};
    KELDOR_Length keyLengths[3] = {4, 4, 4};
    // Points into keys of this same object, so a copied World would still send the keys of the
    // original. The fixture therefore passes its one World by reference.
    const void* keyAddresses[3] = {&keys[0], &keys[1], &keys[2]};
    // Both index variables and data are filled by nextParameter and nextParameterByIndex. There is
    // one of each width because the methods have overloads for short and for int.
    short index16 = 0;
    int index32 = 0;
    void* data = nullptr;

    // Table transfers.
    KELDOR_ItabDescriptor table{};
    // Describes the buffer area by address and size. Whenever area is assigned again its memory
    // may move, so tableArea and tableChunk rebuild this descriptor directly afterwards.
    KELDOR_ShmDescriptor memory{};
    std::vector<unsigned char> area;
    // Holds the addresses of table and memory, not copies of them, so it is usable once tableArea
    // has filled it in and as long as this World stays where it is.
    ExecuteReadParamData_v0_0 readParams{};
    // A copy of the header that tableChunk put in front of its rows, for the write overload that
    // takes the header separately from the memory.
    KELDOR_ItabChunkMetadata header{};

    // The errors a row's calls left before later calls cleared them, and
    // those of the handles it made and released again, in order.
    std::string noted;

    // Needs server, so it may be used in a row's call but not while a table is built. The
    // getConnectionFeatures row also compares this text with the server name the connection
    // reports.
    std::string host() const { return "127.0.0.1:" + std::to_string(server->ports[0]); }
    // The code of a call, keeping the error it left on item: the item's
    // next call clears it.
    std::string code(KELDOR_Retcode r, const char* name, KELDOR_ConnectionItem* item) {
        // Answers such as 99 or 100 come through here too, but they add nothing to noted unless
        // the item really holds an error, because errorText gives an empty string for error number
        // 0.
        if (r != KELDOR_OK) noted += errorOf(name, item);
        return rc(r);
    }
    // The code of a table writer's call: it reports on its prepared
    // statement, and what ended in an exception (a shortage) on itself.
    std::string writerCode(KELDOR_Retcode r, KELDOR_ConnectionItem* statement) {
        // The writer's own error goes into noted first, then code() adds the one of the prepared
        // statement. On success neither is read and the outcome is just "0".
        if (r != KELDOR_OK) noted += errorOf("writer", writer);
        return code(r, "write", statement);
    }
    // A step of a row whose code the outcome does not show.
    void step(KELDOR_Retcode r, const char* name, KELDOR_ConnectionItem* item) { (void)code(r, name, item); }
    // A handle a call made, keeping the error the call left on item when
    // it answered null.
    template <class Handle>
    Handle* made(Handle* handle, const char* name, KELDOR_ConnectionItem* item) {
        // Gives the handle back unchanged, so it can be wrapped around a call inside an
        // assignment. The error has to be read here, before the next call on item clears it.
        if (handle == nullptr) noted += errorOf(name, item);
        return handle;
    }
    // Releases a connection handle the row made, keeping its error; the
    // environment answers a connection it could not make with a bare null.
    void release(KELDOR_Connection* other) {
        // The error is read before the release, because releaseConnection destroys the handle. A
        // null connection may be passed on: the environment returns at once for it.
        noted += other != nullptr ? errorOf("other connection", other) : "; other connection: none made";
        environment->releaseConnection(other);
    }
    // The errors the handles hold after a row's calls, those of the
    // released ones first: a row whose outcome differs shows the error its
    // call left on its item. A LOB's calls report on its result set (the
    // keep-alive switch and the pattern search on the result set's row
    // set) or, kept alive, on the connection.
    std::string errors() {
        // Evaluated only for a failing row, as the operands streamed to EXPECT_EQ are. It reads
        // the errors the handles hold at that moment, after the noted ones, so the text is in the
        // order in which things happened.
        std::string all = noted;
        all += errorOf("connection", c) + errorOf("statement", s) + errorOf("prepared", ps);
        // The batch handle is not read through errorOf but through its storage, which may be
        // missing when the construction failed.
        if (batch != nullptr && batch->m_statement != nullptr)
            all += errorText("batch", batch->m_statement->applicationCheckError());
        // The cast gives both list elements the same pointer type. A statement without storage or
        // without a current result set has nothing further to report and is skipped.
        for (KELDOR_Statement* statement : {s, static_cast<KELDOR_Statement*>(ps)}) {
            if (statement == nullptr || statement->m_cstmt == nullptr) continue;
            KELDOR_ResultSet* current = statement->m_cstmt->currentResultSet();
            if (current == nullptr) continue;
            all += errorOf("result set", current);
            // Goes from the handle to the library's own result set, because the row set's error is
            // kept there. Another kind of item gives null in the cast, and the row set part is
            // then left out.
            auto* resultset = dynamic_cast<KELDOR::ResultSet*>(KELDOR::handles::itemOf(*current));
            KELDOR::RowSet* owner = resultset != nullptr ? resultset->getRowSet() : nullptr;
            if (owner != nullptr) all += errorText("row set", owner->error());
        }
        return all;
    }
    template <class E>
    static std::string errorText(const char* name, E& error) {
        // Works for the error handles as well as the library's error objects, since it needs just
        // the two getters. A text starts with "; " so that several can follow the signature: an
        // unprepared execute adds "; prepared: -10210" and the message.
        if (error.getErrorCode() == 0) return "";
        const char* text = error.getErrorText();
        return std::string("; ") + name + ": " + std::to_string(error.getErrorCode()) + " " +
               (text != nullptr ? text : "");
    }
    static std::string errorOf(const char* name, KELDOR_ConnectionItem* item) {
        // Accepts null so that errors() can be called however far SetUp or a row has come.
        return item != nullptr ? errorText(name, item->error()) : "";
    }
    // A fresh connection handle, logged on unless told otherwise.
    KELDOR_Connection* another(bool logOn = true) {
        // The handle is returned even when the log-on fails; the reason is then in noted and the
        // row's own outcome shows the difference. Whoever calls this has to give the handle back
        // through release().
        KELDOR_Connection* other = environment->createConnection();
        if (other != nullptr && logOn) step(other->connect(host().c_str(), "KELDOR", User, Password), "log-on", other);
        return other;
    }
    KELDOR::Connection& inner() {
        // Takes the same way from handle to library connection as
        // KELDOR_Environment::releaseConnection. Rows use it to see that a setting has reached the
        // connection itself and is not merely remembered by the handle.
        return *static_cast<KELDOR_ConnectionItemStorageForConnection*>(c->m_citem)
                    ->getConnection();
    }
    // The table's rows as "key:text" in key order, read with SQL.
    std::string rowsOf(const char* tableName) {
        // Reads with a statement of its own, so the result sets, bindings and errors of s and ps
        // are left alone. It uses the same connection, and so also sees rows that the open
        // transaction has not yet committed.
        KELDOR_Statement* q = c->createStatement();
        const std::string all = keldor::test::keyTextRows(q, tableName);
        c->releaseStatement(q);
        return all;
    }
    // A fresh query over sweep_keys on statement s, with its row set;
    // the code of its execution.
    std::string query() {
        // Executing again on s makes the earlier rs stale, so both handles are replaced here. When
        // no result set comes back, rowset becomes null as well instead of keeping the old one.
        const std::string executed = code(s->execute("SELECT k, t FROM sweep_keys ORDER BY k"), "execute", s);
        rs = made(s->getResultSet(), "getResultSet", s);
        rowset = rs != nullptr ? rs->getRowSet() : nullptr;
        return executed;
    }
    // Column 1 of the current row, or the code that refused it.
    std::string currentKey() {
        // Reads without moving the cursor, so it shows where the call before has left it. A
        // refusal appears as its code in the place of the key and makes the row differ.
        int k = 0;
        KELDOR_Length n = 0;
        const KELDOR_Retcode r = rs->getObject(1, KELDOR_HOSTTYPE_INT4, &k, &n, 4, false);
        return r == KELDOR_OK ? number(k) : rc(r);
    }
    // Table transfer memory of `rows` lines behind a chunk header.
    void tableArea(std::uint32_t rows) {
        // Starts from an empty descriptor so that nothing of an earlier transfer remains. For rows
        // = 3 the area holds the chunk header and three lines; for 0, as before the insert, it
        // holds the header alone.
        table = KELDOR_ItabDescriptor{};
        table.lsize = kTableLineSize;
        table.flist = kTableFields;
        // Has to equal the number of entries in kTableFields: the key and the text.
        table.fcnt = 2;
        // The zeros also clear the rows of an earlier chunk, so that chunkRows cannot find old
        // lines if a read writes nothing.
        area.assign(sizeof(Communication::Protocol::ChunkMetadata) + rows * kTableLineSize, 0);
        memory = KELDOR_ShmDescriptor{-1, area.data(), 0, area.size(), 0};
        // Refers to the members by address. Filling the two descriptors anew is therefore enough
        // for the next transfer, and this struct need not be changed along with them.
        readParams = ExecuteReadParamData_v0_0{{0, 0}, &table, &memory};
    }
    // A chunk of `count` rows from key `first`, header in front, into area.
    void tableChunk(int first, std::uint32_t count, bool last) {
        // The key and text of a line both follow from the row's key: tableChunk(100, 2, false)
        // holds 100:w100 and 101:w101. The flag marks the chunk that ends the transfer.
        area = keldor::test::itabChunk(first, count, last);
        // Copied byte by byte because area is a plain byte buffer; a cast would rely on its
        // alignment and on there being a header object at that place.
        std::memcpy(&header, area.data(), sizeof header);
        memory = KELDOR_ShmDescriptor{-1, area.data(), 0, area.size(), 0};
    }
    // The rows of the chunk in area, as "key:text".
    std::string chunkRows() const {
        // The same copy for reading: the header in area was written by the library, and the line
        // count and the start of the lines are taken from it and not from what the row asked for.
        KELDOR_ItabChunkMetadata h;
        std::memcpy(&h, area.data(), sizeof h);
        std::string all;
        for (std::uint32_t i = 0; i < h.row_cnt; ++i) {
            // Lines follow each other without gaps from table_seg_offset. For the third row i is
            // 2, so the line starts two line sizes after that offset.
            const unsigned char* line = area.data() + h.table_seg_offset + i * kTableLineSize;
            std::int32_t k;
            std::memcpy(&k, line, 4);
            std::string t;
            // Unit u lies at byte 4 + 2 * u, and its first byte is the low one, which is enough
            // for the ASCII texts used here. The blank that pads a short text ends it: 'w', '1',
            // blank gives "w1", and ten units without a blank are taken whole.
            for (std::size_t u = 0; u < 10 && line[4 + 2 * u] != ' '; ++u)
                t += static_cast<char>(line[4 + 2 * u]);
            // A comma goes in front of each row but the first, so a chunk without rows gives an
            // empty text and three rows give "1:w1,2:w2,3:w3".
            all += (all.empty() ? "" : ",") + std::to_string(k) + ":" + t;
        }
        return all;
    }
};

// ---------------------------------------------------------------- rows

Rows environmentRows(World& w) {
    // These rows change the state of the whole runtime: trace options, the trace writer and the
    // profile counters. They build on each other, so a row moved or left out changes the outcome
    // of the ones after it.
    return {
        {"KELDOR_Environment::getLibraryVersion()", "'libKELDORZRN 1.00.120.112.1538422909'",
         [&] { return text(KELDOR_Environment::getLibraryVersion()); }},
        {"KELDOR_Environment::getSupportedFdaVersions(VersionIdRanges*&)", "1 0.0-0",
         [&] {
             // The method writes into the record behind the pointer, which the caller has to
             // provide. It sets a count of 1 and points at a range of the library, whose three
             // zeros give "0.0-0".
             VersionIdRanges ranges{};
             VersionIdRanges* out = &ranges;
             w.environment->getSupportedFdaVersions(out);
             const KELDOR_VersionIdRange& r = ranges.versionIdRanges[0];
             return concat({number(ranges.count), " ", number(r.major), ".", number(r.minorMin),
                            "-", number(r.minorMax)});
         }},
        {"KELDOR_Environment::setTraceOptions(const KELDOR_ConnectProperties&)", Done,
         [&] {
             // The option stays set after the row. The next row reads it back, and the trace
             // writer row needs it to receive any text, before switching it off.
             KELDOR_ConnectProperties options;
             options.setProperty("SQL", "1");
             w.environment->setTraceOptions(options);
             return Done;
         }},
        {"KELDOR_Environment::getTraceOptions(KELDOR_ConnectProperties&)", "'1'",
         [&] {
             // Starts with an empty properties object, so the '1' can only come from the
             // environment.
             KELDOR_ConnectProperties options;
             w.environment->getTraceOptions(options);
             return text(options.getProperty("SQL"));
         }},
        {"KELDOR_Environment::setTracewriter(void(*)(const char*, unsigned long long))", "true",
         [&] {
             // Static because the callback is passed as a plain function pointer: a lambda
             // converts to one only without captures, and a static variable can be used without
             // capturing it. The text is cleared first in case the row runs again.
             static std::string traced;
             traced.clear();
             w.environment->setTracewriter(
                 [](const char* t, unsigned long long n) { traced.append(t, n); });
             // The commit is there to cause a trace line. SQL tracing is still on from the
             // setTraceOptions row, so the word COMMIT must reach the callback.
             w.c->commit();
             // The writer is removed before tracing is switched off, so the rows that follow
             // neither call the lambda nor write trace text.
             w.environment->setTracewriter(nullptr);
             KELDOR_ConnectProperties off;
             off.setProperty("SQL", "0");
             w.environment->setTraceOptions(off);
             return truth(traced.find("COMMIT") != std::string::npos);
         }},
        {"KELDOR_Environment::getProfile()", "object",
         [&] { return object(w.profile = w.environment->getProfile()); }},
        {"KELDOR_Profile::collectCounters()", "true",
         [&] {
             // The fixture's own connection is enough for the counter to be at least 1. An exact
             // number is not expected here because the counters belong to the process, not to this
             // environment.
             w.profile->collectCounters();
             return truth(w.profile->getCounter(KELDOR_CONNECTIONCOUNT) >= 1);
         }},
        {"KELDOR_Profile::resetCounters()", "0",
         [&] {
             // The commit of the trace writer row has been counted before; after the reset the
             // counter must read 0 without another collection. The next row needs this clean
             // start.
             w.profile->resetCounters();
             return number(w.profile->getCounter(KELDOR_COMMITCOUNT));
         }},
        {"KELDOR_Profile::getCounter(KELDOR_ProfileCountValues)", "1",
         [&] {
             // One commit after the reset gives exactly 1. It has to be collected before
             // getCounter can show it.
             w.c->commit();
             w.profile->collectCounters();
             return number(w.profile->getCounter(KELDOR_COMMITCOUNT));
         }},
        {"KELDOR_Environment::createConnection()", "object",
         [&] {
             // The connection is not logged on, as making the handle alone is the subject. The
             // outcome is formed first, because the handle no longer exists after the release.
             KELDOR_Connection* other = w.environment->createConnection();
             const std::string made = object(other);
             w.release(other);
             return made;
         }},
        {"KELDOR_Environment::releaseConnection(KELDOR_Connection*)", "0",
         [&] {
             // This second connection is logged on, so its release also has to end a live session.
             // The commit on the first connection then shows that the two do not share one.
             KELDOR_Connection* other = w.another();
             w.release(other);
             // The released connection's session is gone; this one goes on.
             return rc(w.c->commit());
         }},
    };
}

// Rows on a local properties object stand alone. The client info rows share w.info, and the error
// rows read one failed statement on w.s in turn, so no call that clears its error may come between
// them.
Rows propertyAndErrorRows(World& w) {
    return {
        {"KELDOR_ConnectProperties::setProperty(const char*, const char*)", "'on'",
         [&] {
             KELDOR_ConnectProperties p;
             p.setProperty("CHOPBLANKS", "on");
             return text(p.getProperty("CHOPBLANKS"));
         }},
        {"KELDOR_ConnectProperties::getProperty(const char*, const char*)", "'default'",
         [&] {
             // Names are compared with their case: the value is stored under chopblanks and asked
             // for under CHOPBLANKS, so the given default comes back and not 'on'.
             KELDOR_ConnectProperties p;
             p.setProperty("chopblanks", "on");
             return text(p.getProperty("CHOPBLANKS", "default"));
         }},
        {"KELDOR_ConnectProperties::eraseProperty(const char*)", "null",
         [&] {
             // Erasing a name that is not there must be harmless. Without a default getProperty
             // answers null for the erased one, which text() shows without quotes.
             KELDOR_ConnectProperties p;
             p.setProperty("A", "1");
             p.eraseProperty("A");
             p.eraseProperty("MISSING");
             return text(p.getProperty("A"));
         }},
        {"KELDOR_Connection::getClientInfo()", "object",
         [&] { return object(w.info = w.made(w.c->getClientInfo(), "getClientInfo", w.c)); }},
        {"KELDOR_ClientInfo::setProperty(const char*, const char*)", "'sweep'",
         [&] {
             // Also the value that the getProperty row with the caller's buffer reads further
             // down, so changing it changes the expected 'sweep' 5 there.
             w.info->setProperty("APPLICATION", "sweep");
             return text(w.info->getProperty("APPLICATION"));
         }},
        {"KELDOR_ClientInfo::setProperty(const char*, const char*, "
         "KELDOR_StringEncodingType::Encoding)",
         "'user 1'",
         [&] {
             w.info->setProperty("APPLICATIONUSER", "user 1", UTF8);
             return text(w.info->getProperty("APPLICATIONUSER"));
         }},
        {"KELDOR_ClientInfo::setProperty(const char*, const char*, long long, "
         "KELDOR_StringEncodingType::Encoding)",
         "'ab'",
         [&] {
             // The length counts instead of the terminator: of "abc" two characters are taken,
             // which gives 'ab'.
             w.info->setProperty("APPLICATIONVERSION", "abc", 2, Ascii);
             return text(w.info->getProperty("APPLICATIONVERSION"));
         }},
        {"KELDOR_ClientInfo::getProperty(const char*, char*, long long*, long long, "
         "KELDOR_StringEncodingType::Encoding, bool)",
         "0 'sweep' 5",
         [&] {
             // The value is copied into the caller's buffer and its length reported separately: 5
             // for "sweep", without the terminator. The buffer is filled with zeros, so text() has
             // an end to find.
             char value[16] = {};
             long long n = 0;
             const KELDOR_Retcode r =
                 w.info->getProperty("APPLICATION", value, &n, sizeof value, UTF8, true);
             return concat({rc(r), " ", text(value), " ", number(n)});
         }},
        {"KELDOR_ClientInfo::getProperty(const char*, const char*)", "'none'",
         [&] { return text(w.info->getProperty("NOT SET", "none")); }},
        // An error of the server through the error handle of its item.
        {"KELDOR_ConnectionItem::error()", "1 true",
         [&] {
             // The table must not exist. The error this leaves on s is what the next four rows
             // read, and its exact number is left to the server: the row checks just that there is
             // one.
             const KELDOR_Retcode r = w.s->execute("SELECT * FROM sweep_no_such_table");
             return concat({rc(r), " ", truth(w.s->error().getErrorCode() != 0)});
         }},
        {"KELDOR_ErrorHndl::operator bool()", "true",
         [&] { return truth(static_cast<bool>(w.s->error())); }},
        {"KELDOR_ErrorHndl::getErrorText()", "true",
         [&] {
             // A std::string can be built directly because getErrorText answers an empty string,
             // not null, when there is nothing. The name of the table shows that the text comes
             // from the server.
             return truth(std::string(w.s->error().getErrorText()).find("sweep_no_such_table") !=
                          std::string::npos);
         }},
        {"KELDOR_ErrorHndl::getSQLState()", "5",
         [&] { return number(std::strlen(w.s->error().getSQLState())); }},
        {"KELDOR_ErrorHndl::nextError()", "100 0",
         [&] {
             // The statement holds a single error, so the first step already leads past it. The
             // answer is 100, and from then on the code reads 0 although the error has not been
             // cleared.
             KELDOR_ErrorHndl& e = w.s->error();
             const KELDOR_Retcode r = e.nextError();
             return concat({rc(r), " ", number(e.getErrorCode())});
         }},
        {"KELDOR_ConnectionItem::clearError()", "0 false",
         [&] {
             // Fails a second time, because the row before has read past the earlier error and
             // clearError would have nothing left to show.
             w.s->execute("SELECT * FROM sweep_no_such_table");
             w.s->clearError();
             return concat({number(w.s->error().getErrorCode()), " ",
                            truth(static_cast<bool>(w.s->error()))});
         }},
        {"KELDOR_ErrorHndl::setMemoryAllocationFailed()",
         "-10760 'Memory allocation failed.' 'HY001'",
         [&] {
             // A handle of its own without an error object behind it, so the call must supply one:
             // it points the handle at the out-of-memory error of the library. That way it works
             // even when nothing can be allocated for an error.
             KELDOR_ErrorHndl e;
             e.setMemoryAllocationFailed();
             return concat({number(e.getErrorCode()), " ", text(e.getErrorText()), " ",
                            text(e.getSQLState())});
         }},
        {"KELDOR_ErrorHndl::getErrorCode()", "-10760",
         [&] {
             // Makes the handle again, since the one of the row before was local to that row.
             KELDOR_ErrorHndl e;
             e.setMemoryAllocationFailed();
             return number(e.getErrorCode());
         }},
    };
}

Rows connectionRows(World& w) {
    // Gives a row a connection of its own, so that refused log-ons, closing and disconnecting
    // leave w.c usable for the rows after it. The outcome is complete before the release, because
    // the callback reads the error and state of a handle that is then destroyed.
    const auto withAnother = [&w](bool logOn,
                                  const std::function<std::string(KELDOR_Connection*)>& use) {
        KELDOR_Connection* other = w.another(logOn);
        // Not every method checks for a null handle: without a connection
        // the row has nothing to call.
        const std::string outcome = other != nullptr ? use(other) : "no connection";
        w.release(other);
        return outcome;
    };
    // Strings and not the constants themselves, because the first row also passes their sizes. The
    // rows run after this function has returned, so they capture these and withAnother by copy; w
    // is captured by reference and refers to the fixture's World.
    const std::string user = User, password = Password;
    return {
        {"KELDOR_Connection::connect(const char*, long long, const char*, long long, const char*, "
         "long long, "
         "const char*, long long, KELDOR_StringEncodingType::Encoding, const "
         "KELDOR_ConnectProperties&)",
         "0 true",
         [=, &w] {
             // The connection comes without a log-on, as logging on is what the row tests. The
             // lengths are exact here, such as 6 for "KELDOR"; a later row passes a marker
             // instead.
             return withAnother(false, [&](KELDOR_Connection* o) {
                 KELDOR_ConnectProperties p;
                 const std::string h = w.host();
                 return concat({w.code(o->connect(h.c_str(), long(h.size()), "KELDOR", 6, user.c_str(),
                                                  long(user.size()), password.c_str(),
                                                  long(password.size()), Ascii, p),
                                       "connect", o),
                                " ", truth(o->isConnected())});
             });
         }},
        // Without texts the server, user and password come from the
        // properties; none given: refused by the connection.
        {"KELDOR_Connection::connect(const KELDOR_ConnectProperties&)", "1 -10709 false",
         [=] {
             // The error number is part of the expectation, so the error is read in the same step
             // as the code, while the handle still exists.
             return withAnother(false, [&](KELDOR_Connection* o) {
                 KELDOR_ConnectProperties p;
                 return concat({rc(o->connect(p), o), " ", truth(o->isConnected())});
             });
         }},
        {"KELDOR_Connection::connect(const char*, const char*, const char*, const char*, "
         "KELDOR_StringEncodingType::Encoding, const KELDOR_ConnectProperties&)",
         "0 true",
         [=, &w] {
             return withAnother(false, [&](KELDOR_Connection* o) {
                 KELDOR_ConnectProperties p;
                 return concat({w.code(o->connect(w.host().c_str(), "KELDOR", user.c_str(),
                                                  password.c_str(), UTF8, p),
                                       "connect", o),
                                " ", truth(o->isConnected())});
             });
         }},
        {"KELDOR_Connection::connect(const char*, const char*, const char*, const char*, "
         "const KELDOR_ConnectProperties&)",
         "0 true",
         [=, &w] {
             return withAnother(false, [&](KELDOR_Connection* o) {
                 KELDOR_ConnectProperties p;
                 // The property is checked by its effect: isScrollableCursorSupported must say
                 // true afterwards. SetUp uses the same property for the main connection, which
                 // the scrolling rows need.
                 p.setProperty("SCROLLABLERESULT", "TRUE");
                 return concat(
                     {w.code(o->connect(w.host().c_str(), "KELDOR", user.c_str(), password.c_str(), p),
                             "connect", o),
                      " ", truth(o->isScrollableCursorSupported())});
             });
         }},
        {"KELDOR_Connection::connect(const char*, long long, const char*, long long, const char*, "
         "long long, "
         "const char*, long long, KELDOR_StringEncodingType::Encoding)",
         "0 true",
         [=, &w] {
             return withAnother(false, [&](KELDOR_Connection* o) {
                 // In place of a length, -3 makes the library take the text up to its terminator.
                 // The cursor name rows show the same: "SWEEPCURSOR" set with -3 comes back whole.
                 const std::string h = w.host();
                 return concat({w.code(o->connect(h.c_str(), -3, "KELDOR", -3, user.c_str(), -3,
                                                  password.c_str(), -3, Ascii),
                                       "connect", o),
                                " ", truth(o->isConnected())});
             });
         }},
        {"KELDOR_Connection::connect(const char*, const char*, const char*, const char*, "
         "KELDOR_StringEncodingType::Encoding)",
         "0 true",
         [=, &w] {
             return withAnother(false, [&](KELDOR_Connection* o) {
                 return concat({w.code(o->connect(w.host().c_str(), "KELDOR", user.c_str(),
                                                  password.c_str(), UTF8),
                                       "connect", o),
                                " ", truth(o->isConnected())});
             });
         }},
        {"KELDOR_Connection::connect(const char*, const char*, const char*, const char*)",
         "1 true false",
         [=, &w] {
             return withAnother(false, [&](KELDOR_Connection* o) {
                 // Checks that there is an error but not which one, since the number comes from
                 // the server. The handle must also report that it is not connected.
                 return concat({rc(o->connect(w.host().c_str(), "KELDOR", user.c_str(), "wrong")),
                                " ", truth(o->error().getErrorCode() != 0), " ",
                                truth(o->isConnected())});
             });
         }},
        // The URL form is not offered, and says so.
        {"KELDOR_Connection::connect(const char*, long long, const char*, long long, "
         "KELDOR_StringEncodingType::Encoding, KELDOR_ConnectProperties&)",
         "1 -10808 Connect with a connect URL and command is not supported false",
         [=, &w] {
             return withAnother(false, [&](KELDOR_Connection* o) {
                 KELDOR_ConnectProperties p;
                 // The URL names the running server, so the refusal cannot come from an address
                 // that does not answer. It has to come from the method itself, with its own
                 // number and text.
                 const std::string url = "keldor://" + w.host();
                 return concat({rc(o->connect(url.c_str(), -3, "", 0, Ascii, p), o), " ",
                                o->error().getErrorText(), " ", truth(o->isConnected())});
             });
         }},
        {"KELDOR_Connection::connect()", "1 -10808",
         [=] {
             return withAnother(false, [&](KELDOR_Connection* o) { return rc(o->connect(), o); });
         }},
        {"KELDOR_Connection::checkConnection()", "true",
         [&] { return truth(w.c->checkConnection()); }},
        {"KELDOR_Connection::isConnected()", "true", [&] { return truth(w.c->isConnected()); }},
        {"KELDOR_Connection::isUnicodeDatabase()", "true",
         [&] { return truth(w.c->isUnicodeDatabase()); }},
        {"KELDOR_Connection::isScrollableCursorSupported()", "true",
         [&] { return truth(w.c->isScrollableCursorSupported()); }},
        // No reply carries a kernel version: a connected connection reports 0.
        {"KELDOR_Connection::getKernelVersion()", "0",
         [&] { return number(w.c->getKernelVersion()); }},
        {"KELDOR_Connection::getConnectionFeatures(KELDOR_ConnectProperties&)", "0 true",
         [&] {
             // The server name in the features must equal the host and port used for the log-on.
             // The empty default keeps the comparison valid if the property is missing.
             KELDOR_ConnectProperties features;
             const KELDOR_Retcode r = w.c->getConnectionFeatures(features);
             return concat(
                 {rc(r), " ",
                  truth(w.host() == features.getProperty("CURRENTLYCONNECTEDSERVER", ""))});
         }},
        {"KELDOR_Connection::getCurrentSchema(char*, KELDOR_StringEncodingType::Encoding, long "
         "long, long long*)",
         "'SWEEPSCHEMA' 11",
         [=, &w] {
             return withAnother(false, [&](KELDOR_Connection* o) {
                 KELDOR_ConnectProperties p;
                 p.setProperty("CURRENTSCHEMA", "SWEEPSCHEMA");
                 // The schema is given at log-on and must come back from the connection:
                 // "SWEEPSCHEMA" has 11 characters, and the reported length does not include the
                 // terminator. A separate connection keeps w.c on its own schema, where the sweep
                 // tables are.
                 w.step(o->connect(w.host().c_str(), "KELDOR", user.c_str(), password.c_str(), p), "connect", o);
                 char schema[32] = {};
                 long long n = 0;
                 o->getCurrentSchema(schema, UTF8, sizeof schema, &n);
                 return concat({text(schema), " ", number(n)});
             });
         }},
        {"KELDOR_Connection::setSQLMode(KELDOR_SQLMode)", "3",
         [&] {
             w.c->setSQLMode(KELDOR_ANSI);
             // Read from the library connection, to show that the mode has got past the handle.
             // The mode is then set to KELDOR_INTERNAL so that the later rows do not run under the
             // ANSI one.
             const int mode = static_cast<int>(w.inner().getClientSqlMode());
             w.c->setSQLMode(KELDOR_INTERNAL);
             return number(mode);
         }},
        {"KELDOR_Connection::setAutoCommit(bool)", "false",
         [&] {
             // Stays off for the rest of this sweep. The rows for the transaction status, rollback
             // and commit need it, as with auto-commit the insert would be finished before they
             // could act on it.
             w.c->setAutoCommit(false);
             return truth(w.inner().isAutoCommit());
         }},
        {"KELDOR_Connection::getAutoCommit()", "false",
         [&] { return truth(w.c->getAutoCommit()); }},
        {"KELDOR_Connection::getTransactionStatus()", "2",
         [&] {
             // The insert opens the transaction whose status is read here as 2. The rollback row
             // then ends it, so both have to stay in this order.
             w.s->execute("INSERT INTO sweep_keys VALUES (1, 'one')");
             return number(w.c->getTransactionStatus());
         }},
        {"KELDOR_Connection::isDistributedTransaction()", "false",
         [&] { return truth(w.c->isDistributedTransaction()); }},
        {"KELDOR_Connection::rollback()", "0 0 ''",
         [&] {
             // Undoes the insert of the transaction status row: the status goes from 2 back to 0
             // and the table is empty again.
             const KELDOR_Retcode r = w.c->rollback();
             return concat({rc(r), " ", number(w.c->getTransactionStatus()), " '",
                            w.rowsOf("sweep_keys"), "'"});
         }},
        {"KELDOR_Connection::commit()", "0 '1:one'",
         [&] {
             // Inserts the same key once more, which works because the rollback has removed it.
             // This time the row must still be there after the transaction has ended.
             w.s->execute("INSERT INTO sweep_keys VALUES (1, 'one')");
             const KELDOR_Retcode r = w.c->commit();
             return concat({rc(r), " '", w.rowsOf("sweep_keys"), "'"});
         }},
        {"KELDOR_Connection::setTransactionIsolation(unsigned)", "0",
         [&] { return rc(w.c->setTransactionIsolation(3)); }},
        {"KELDOR_Connection::getTransactionIsolation()", "3",
         [&] { return number(w.c->getTransactionIsolation()); }},
        // Nothing runs that could be cancelled.
        {"KELDOR_Connection::cancel()", "100", [&] { return rc(w.c->cancel()); }},
        {"KELDOR_Connection::cancel(bool)", "100", [&] { return rc(w.c->cancel(true)); }},
        {"KELDOR_Connection::setTableTypes(void*)", Done,
         [&] {
             // The connection keeps the pointer, and the next row asks for it, so the variables
             // must outlive this lambda. The first pointer stays: a second call does not replace
             // it, and the row fails with "second stored" if it does.
             static int first, second;
             w.c->setTableTypes(&first);
             w.c->setTableTypes(&second);
             return truth(w.c->getTableTypes() == &first) == "true" ? Done : "second stored";
         }},
        {"KELDOR_Connection::getTableTypes()", "object",
         [&] { return object(w.c->getTableTypes()); }},
        {"KELDOR_Connection::close()", "0 false",
         [=, &w] {
             // The code of the call is taken before isConnected is asked. The handle itself
             // remains and is released afterwards by withAnother, although its session has already
             // ended.
             return withAnother(true, [&](KELDOR_Connection* o) {
                 return concat({w.code(o->close(), "close", o), " ", truth(o->isConnected())});
             });
         }},
        {"KELDOR_Connection::commitWorkRelease()", "0 false",
         [=, &w] {
             // Differs from the close row in ending the transaction as well; for the handle the
             // result is the same, a connection that is no longer connected.
             return withAnother(true, [&](KELDOR_Connection* o) {
                 return concat({w.code(o->commitWorkRelease(), "commitWorkRelease", o), " ", truth(o->isConnected())});
             });
         }},
        {"KELDOR_Connection::disconnect()", "0 false",
         [=, &w] {
             return withAnother(true, [&](KELDOR_Connection* o) {
                 return concat({w.code(o->disconnect(), "disconnect", o), " ", truth(o->isConnected())});
             });
         }},
        {"KELDOR_Connection::createStatement()", "object",
         [&] {
             // The outcome is formed before the release, since afterwards the pointer refers to
             // nothing. When no statement is made, the reason is read from the connection, which
             // is the item that was called.
             KELDOR_Statement* made = w.made(w.c->createStatement(), "createStatement", w.c);
             const std::string outcome = object(made);
             w.c->releaseStatement(made);
             return outcome;
         }},
        {"KELDOR_Connection::createPreparedStatement()", "object",
         [&] {
             KELDOR_PreparedStatement* made =
                 w.made(w.c->createPreparedStatement(), "createPreparedStatement", w.c);
             const std::string outcome = object(made);
             w.c->releaseStatement(made);
             return outcome;
         }},
        {"KELDOR_Connection::createBatchPreparedStatement()", "object",
         [&] {
             // A batch is released by its own overload of releaseStatement, chosen by the pointer
             // type; it is not a KELDOR_Statement that could go through the general one.
             KELDOR_BatchPreparedStatement* made =
                 w.made(w.c->createBatchPreparedStatement(), "createBatchPreparedStatement", w.c);
             const std::string outcome = object(made);
             w.c->releaseStatement(made);
             return outcome;
         }},
        // A prepared statement given as a statement goes as one; the
        // connection goes on.
        {"KELDOR_Connection::releaseStatement(KELDOR_Statement*)", "0",
         [&] {
             w.c->releaseStatement(w.c->createStatement());
             // Without the cast the overload for prepared statements would be chosen and this case
             // would go untested. The commit after it shows that the connection has survived both
             // releases.
             w.c->releaseStatement(static_cast<KELDOR_Statement*>(w.c->createPreparedStatement()));
             return rc(w.c->commit());
         }},
        {"KELDOR_Connection::releaseStatement(KELDOR_PreparedStatement*)", "0",
         [&] {
             // Released while its result set is still open and nothing has been fetched, which is
             // the harder case for the release than a statement that has just been made.
             KELDOR_PreparedStatement* p = w.c->createPreparedStatement();
             p->prepare("SELECT k FROM sweep_keys");
             p->execute();
             w.c->releaseStatement(p);
             return rc(w.c->commit());
         }},
        {"KELDOR_Connection::releaseStatement(KELDOR_BatchPreparedStatement*)", "0",
         [&] {
             w.c->releaseStatement(w.c->createBatchPreparedStatement());
             return rc(w.c->commit());
         }},
    };
}

// Most rows work on w.s and on the statement executed last, and the table sweep_keys grows along
// the way: 10 and 11 first, then 20 and 21 by the batch. The batch rows of the same test still
// expect these keys.
Rows statementRows(World& w) {
    using S = KELDOR_Statement;
    return {
        {"KELDOR_Statement::execute(const char*, KELDOR_Length, "
         "KELDOR_StringEncodingType::Encoding)",
         "0 1",
         [&] {
             // The length cuts the text after the closing bracket: "INSERT INTO sweep_keys VALUES
             // (10, 'ten')" has 41 characters, so the comment behind it is not part of the
             // command.
             const char sql[] = "INSERT INTO sweep_keys VALUES (10, 'ten') -- cut";
             const KELDOR_Retcode r = w.s->execute(sql, 41, UTF8);
             return concat({rc(r), " ", number(w.s->getRowsAffected())});
         }},
        {"KELDOR_Statement::execute(const char*, KELDOR_StringEncodingType::Encoding)", "0",
         [&] { return rc(w.s->execute("INSERT INTO sweep_keys VALUES (11, 'eleven')", UTF8)); }},
        {"KELDOR_Statement::execute(const char*)", "0 true",
         [&] {
             // The rows from here to getTableName describe this query, so nothing else may be
             // executed on s between them.
             const KELDOR_Retcode r = w.s->execute("SELECT k, t FROM sweep_keys ORDER BY k");
             return concat({w.code(r, "execute", w.s), " ", truth(w.s->isQuery())});
         }},
        {"KELDOR_Statement::isQuery()", "true", [&] { return truth(w.s->isQuery()); }},
        {"KELDOR_Statement::isQueryCall()", "true", [&] { return truth(w.s->isQueryCall()); }},
        {"KELDOR_Statement::isDML()", "false", [&] { return truth(w.s->isDML()); }},
        {"KELDOR_Statement::isUpdateCall()", "false", [&] { return truth(w.s->isUpdateCall()); }},
        {"KELDOR_Statement::isProcedureCall()", "false",
         [&] { return truth(w.s->isProcedureCall()); }},
        {"KELDOR_Statement::isQUIBStreamRequest()", "false",
         [&] { return truth(w.s->isQUIBStreamRequest()); }},
        {"KELDOR_Statement::getResultSet()", "object true",
         [&] {
             // Asking twice must give the same handle and not a second one over the same result.
             // The handle stays in w.rs.
             w.rs = w.s->getResultSet();
             if (w.rs == nullptr) w.noted += World::errorOf("no result set", w.s);
             return concat({object(w.rs), " ", truth(w.rs == w.s->getResultSet())});
         }},
        {"KELDOR_Statement::getServerProcessingTime()", "true",
         [&] { return truth(w.s->getServerProcessingTime() >= 0); }},
        {"KELDOR_Statement::getKernelVersion()", "0",
         [&] { return number(w.s->getKernelVersion()); }},
        {"KELDOR_Statement::getConnection()", "true",
         [&] { return truth(w.s->getConnection() == w.c); }},
        {"KELDOR_Statement::getWorkloadReplayContext()", "object true",
         [&] {
             // The same rule as for the result set: the statement has one context handle and gives
             // it out again on the next call.
             w.context = w.made(w.s->getWorkloadReplayContext(), "workload replay context", w.s);
             return concat(
                 {object(w.context), " ", truth(w.context == w.s->getWorkloadReplayContext())});
         }},
        // The metadata keeps no table literal name: refused without an error.
        {"KELDOR_Statement::getTableName(char*, KELDOR_StringEncodingType::Encoding, "
         "KELDOR_Length, KELDOR_Length*)",
         "1 0",
         [&] {
             // The error is 0 beside the code 1, so a caller can tell the missing name just by the
             // code. The row fixes both, so that neither a success nor an error slips in.
             char name[64] = {};
             KELDOR_Length n = 0;
             return rc(w.s->getTableName(name, UTF8, sizeof name, &n), w.s);
         }},
        {"KELDOR_Statement::setCursorName(const char*, KELDOR_Length, "
         "KELDOR_StringEncodingType::Encoding)",
         "0", [&] { return rc(w.s->setCursorName("SWEEPCURSOR", -3, Ascii)); }},
        {"KELDOR_Statement::getCursorName(char*, KELDOR_StringEncodingType::Encoding, "
         "KELDOR_Length, KELDOR_Length*)",
         "0 'SWEEPCURSOR'",
         [&] {
             // Reads the name the row before has set. The zeros in the buffer give text() its end.
             char name[32] = {};
             KELDOR_Length n = 0;
             const KELDOR_Retcode r = w.s->getCursorName(name, UTF8, sizeof name, &n);
             return concat({rc(r), " ", text(name)});
         }},
        {"KELDOR_Statement::setCommandInfo(const char*, KELDOR_Length, int)", "0",
         [&] { return rc(w.s->setCommandInfo("sweep.cpp", -3, 42)); }},
        // Asked by its interface to answer "not implemented".
        {"KELDOR_Statement::getLastInsertedKey(int, KELDOR_HostType, void*, KELDOR_Length*, "
         "KELDOR_Length, bool)",
         "1 -10808",
         [&] {
             int value = 0;
             KELDOR_Length n = 0;
             return rc(w.s->getLastInsertedKey(1, KELDOR_HOSTTYPE_INT4, &value, &n, 4, false), w.s);
         }},
        {"KELDOR_Statement::setResultSetType(ResultSetType)", "3",
         [&] {
             // The type is put back to FORWARD_ONLY before the row ends. The next row expects that
             // value, 1, and the later queries on s should not ask for a scrollable cursor.
             w.s->setResultSetType(S::SCROLL_INSENSITIVE);
             const int type = w.s->getResultSetType();
             w.s->setResultSetType(S::FORWARD_ONLY);
             return number(type);
         }},
        {"KELDOR_Statement::getResultSetType()", "1",
         [&] { return number(static_cast<int>(w.s->getResultSetType())); }},
        // An updatable result is refused by the execution that asks for it.
        {"KELDOR_Statement::setResultSetConcurrencyType(ConcurrencyType)", "10 1 -10808",
         [&] {
             // Uses a statement of its own because the setting makes its queries fail. The setter
             // accepts the type, which reads back as 10, and the refusal comes with execute; s
             // keeps its 11 for the next row.
             KELDOR_Statement* u = w.c->createStatement();
             u->setResultSetConcurrencyType(S::CONCUR_UPDATABLE);
             const int type = u->getResultSetConcurrencyType();
             const std::string outcome =
                 concat({number(type), " ", rc(u->execute("SELECT k FROM sweep_keys"), u)});
             w.c->releaseStatement(u);
             return outcome;
         }},
        {"KELDOR_Statement::getResultSetConcurrencyType()", "11",
         [&] { return number(static_cast<int>(w.s->getResultSetConcurrencyType())); }},
        {"KELDOR_Statement::setResultSetHoldability(HoldabilityType)", "20",
         [&] {
             // Changes s for good, and the next row reads the 20 again through the getter alone.
             w.s->setResultSetHoldability(S::CURSOR_HOLD_OVER_COMMIT);
             return number(static_cast<int>(w.s->getResultSetHoldability()));
         }},
        {"KELDOR_Statement::getResultSetHoldability()", "20",
         [&] { return number(static_cast<int>(w.s->getResultSetHoldability())); }},
        {"KELDOR_Statement::setMaxRows(unsigned int)", "1",
         [&] {
             // The table holds the keys 10 and 11 at this point, so without the limit the loop
             // would count 2 rows. The limit is set on a separate statement and must be set before
             // the execute.
             KELDOR_Statement* limited = w.c->createStatement();
             limited->setMaxRows(1);
             w.step(limited->execute("SELECT k FROM sweep_keys ORDER BY k"), "execute", limited);
             KELDOR_ResultSet* r = limited->getResultSet();
             if (r == nullptr) w.noted += World::errorOf("no result set", limited);
             int rows = 0;
             while (r != nullptr && r->next() == KELDOR_OK) ++rows;
             if (r != nullptr) w.noted += World::errorOf("its result set", r);
             w.c->releaseStatement(limited);
             return number(rows);
         }},
        {"KELDOR_Statement::getMaxRows()", "7",
         [&] {
             // Set, read and put back to 0 in one row, so the later executions on s run without
             // the 7.
             w.s->setMaxRows(7);
             const unsigned rows = w.s->getMaxRows();
             w.s->setMaxRows(0);
             return number(rows);
         }},
        {"KELDOR_Statement::setResultSetFetchSize(int)", "0 17",
         [&] {
             KELDOR_Statement* sized = w.c->createStatement();
             sized->setResultSetFetchSize(17);
             w.step(sized->execute("SELECT k FROM sweep_keys"), "execute", sized);
             std::int32_t fetchsize = 0;
             KELDOR_Length n = 0;
             KELDOR_ResultSet* sizedResult = sized->getResultSet();
             if (sizedResult == nullptr) w.noted += World::errorOf("no result set", sized);
             // Asking for column -10 gives the fetch size of the result set instead of data, so
             // the 17 shows that the statement's setting has reached the result set it made.
             const KELDOR_Retcode r = sizedResult->getObject(-10, KELDOR_HOSTTYPE_INT4, &fetchsize, &n, 4, false);
             w.c->releaseStatement(sized);
             return concat({rc(r), " ", number(fetchsize)});
         }},
        {"KELDOR_Statement::addBatch(const char*, KELDOR_Length, "
         "KELDOR_StringEncodingType::Encoding)",
         "0",
         [&] {
             // First of three commands collected on s. The rows after it add to the same batch,
             // and executeBatch, getBatchSize and getRowStatus expect exactly these three in this
             // order.
             return rc(w.s->addBatch("INSERT INTO sweep_keys VALUES (20, 'twenty')", -3, UTF8));
         }},
        {"KELDOR_Statement::addBatch(const char*, KELDOR_StringEncodingType::Encoding)", "0",
         [&] {
             return rc(w.s->addBatch("INSERT INTO sweep_keys VALUES (21, 'twenty-one')", UTF8));
         }},
        {"KELDOR_Statement::addBatch(const char*)", "0",
         [&] { return rc(w.s->addBatch("UPDATE sweep_keys SET t = 'x' WHERE k >= 20")); }},
        {"KELDOR_Statement::executeBatch()", "0 0 null",
         [&] {
             // The outcome shows the code, the error number and the missing result set: commands
             // run as a batch leave no result set to read.
             const KELDOR_Retcode r = w.s->executeBatch();
             return concat({rc(r, w.s), " ", object(w.s->getResultSet())});
         }},
        {"KELDOR_Statement::getBatchSize()", "3", [&] { return number(w.s->getBatchSize()); }},
        {"KELDOR_Statement::getRowStatus()", "1 1 2",
         [&] {
             // A batch that lost rows to a shortage has fewer statuses.
             const int* status = w.s->getRowStatus();
             // The statuses are the rows each command has touched: 1 for key 20, 1 for key 21, and
             // 2 for the update, which finds both. The size is checked first so that index 2 is
             // read only when it exists.
             if (status == nullptr || w.s->getBatchSize() < 3)
                 return concat({"batch of ", number(w.s->getBatchSize())});
             return concat({number(status[0]), " ", number(status[1]), " ", number(status[2])});
         }},
        {"KELDOR_Statement::getRowsAffected()", "true",
         [&] { return truth(w.s->getRowsAffected() >= 0); }},
        // No batch left: nothing is sent.
        {"KELDOR_Statement::clearBatch()", "100 '10:ten,11:eleven,20:x,21:x'",
         [&] {
             // The deleted batch would empty the table. As clearBatch has removed it, executeBatch
             // has nothing to do and answers 100, and the four rows are still there, 20 and 21
             // with the 'x' of the update.
             w.step(w.s->addBatch("DELETE FROM sweep_keys"), "addBatch", w.s);
             w.s->clearBatch();
             return concat({w.code(w.s->executeBatch(), "executeBatch", w.s), " '",
                            w.rowsOf("sweep_keys"), "'"});
         }},
        {"KELDOR_Statement::getMoreResults(MultipleResultSetIterationMode, bool)",
         "0 object 100 null",
         [&] {
             // The call gives two result sets. Keeping the current one means that first and next
             // are two live handles when they are compared, so a different address really means
             // another result set.
             w.step(w.s->execute("CALL result_sets(2, ?)"), "execute", w.s);
             KELDOR_ResultSet* first = w.s->getResultSet();
             const KELDOR_Retcode second = w.s->getMoreResults(S::KEEP_CURRENT_RESULT, false);
             KELDOR_ResultSet* next = w.s->getResultSet();
             // After the second result set there is none left: the code is 100 and getResultSet
             // answers null from then on.
             const KELDOR_Retcode end = w.s->getMoreResults(S::CLOSE_ALL_RESULTSETS, false);
             return concat({rc(second), " ", object(next != first ? next : nullptr), " ", rc(end),
                            " ", object(w.s->getResultSet())});
         }},
        {"KELDOR_Statement::clearResultSet()", "true",
         [&] {
             // The check is that the statement can still give a result set after clearResultSet
             // without being executed again. Whether it is the same handle as before is left open.
             w.step(w.s->execute("SELECT k FROM sweep_keys"), "execute", w.s);
             KELDOR_ResultSet* before = w.made(w.s->getResultSet(), "getResultSet", w.s);
             w.s->clearResultSet();
             KELDOR_ResultSet* after = w.made(w.s->getResultSet(), "getResultSet", w.s);
             return truth(after != nullptr && w.s->m_cstmt != nullptr && before != nullptr);
         }},
    };
}

Rows preparedRows(World& w) {
    // A reference to the member and not a copy of the pointer, so the rows use the statement that
    // is there when they run. The completeness test calls this function while the member is still
    // null.
    KELDOR_PreparedStatement*& ps = w.ps;
    return {
        // The statement holds no prepared text.
        {"KELDOR_PreparedStatement::execute()", "1 -10210", [&] { return rc(ps->execute(), ps); }},
        {"KELDOR_PreparedStatement::prepare(const char*, KELDOR_Length, "
         "KELDOR_StringEncodingType::Encoding)",
         "0",
         [&] {
             // The first 44 characters are the whole insert up to the bracket after the second
             // question mark. Had the length been ignored, the word behind it would have made the
             // command invalid.
             const char sql[] = "INSERT INTO sweep_pairs (k, t) VALUES (?, ?) trailing";
             return rc(ps->prepare(sql, 44, UTF8));
         }},
        {"KELDOR_PreparedStatement::prepare(const char*, KELDOR_StringEncodingType::Encoding)", "0",
         [&] { return rc(ps->prepare("INSERT INTO sweep_pairs (k, t) VALUES (?, ?)", UTF8)); }},
        {"KELDOR_PreparedStatement::prepare(const char*)", "0",
         [&] { return rc(ps->prepare("INSERT INTO sweep_pairs (k, t) VALUES (?, ?)")); }},
        // No data-at-execution dialogue runs.
        {"KELDOR_PreparedStatement::nextParameter(short&, void*&)", "1 -10200",
         [&] { return rc(ps->nextParameter(w.index16, w.data), ps); }},
        {"KELDOR_PreparedStatement::putData(void*, KELDOR_Length*)", "1 -10201",
         [&] {
             // Removes the -10200 of the row before, so that the -10201 in the outcome can only
             // come from this putData.
             ps->clearError();
             KELDOR_Length n = 1;
             return rc(ps->putData(w.buffer, &n), ps);
         }},
        {"KELDOR_PreparedStatement::getParameterMetaData()", "object 2",
         [&] {
             // The -1 stands for missing metadata, so a null handle gives a readable difference
             // and not a crash of the test.
             w.parameters = ps->getParameterMetaData();
             return concat({object(w.parameters), " ",
                            number(w.parameters ? w.parameters->getParameterCount() : -1)});
         }},
        {"KELDOR_PreparedStatement::bindParameter(unsigned int, KELDOR_HostType, void*, "
         "KELDOR_Length*, "
         "KELDOR_Length, int, int, bool)",
         "0",
         [&] {
             // The value may change after the binding too, because execute reads it from this
             // address. Later rows use that: they set w.key and execute again without binding
             // anew.
             w.key = 40;
             return rc(
                 ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, 10, 0, false));
         }},
        {"KELDOR_PreparedStatement::bindParameter(unsigned int, KELDOR_HostType, void*, "
         "KELDOR_Length*, "
         "KELDOR_Length, bool)",
         "0",
         [&] {
             // KELDOR_IND_NTS as the length tells the library to find the end of the text by its
             // terminator, so "forty" goes in with 5 characters and not with the 64 of the buffer.
             std::strcpy(w.buffer, "forty");
             w.length = KELDOR_IND_NTS;
             return rc(ps->bindParameter(2, KELDOR_HOSTTYPE_UTF8, w.buffer, &w.length,
                                         sizeof w.buffer, false));
         }},
        {"KELDOR_PreparedStatement::execute()", "0 '40:forty'",
         [&] {
             // First execution with both parameters bound, by the two rows before. The table was
             // empty, so its whole content is this one row.
             const KELDOR_Retcode r = ps->execute();
             return concat({rc(r), " '", w.rowsOf("sweep_pairs"), "'"});
         }},
        {"KELDOR_PreparedStatement::clearParameters()", "0 1 -10304",
         [&] {
             // The statement stays prepared and loses just its bindings, so the execute is refused
             // for the missing parameter with -10304 and not for a missing command with -10210.
             const KELDOR_Retcode r = ps->clearParameters();
             return concat({rc(r), " ", rc(ps->execute(), ps)});
         }},
        // Three rows through an array of addresses.
        {"KELDOR_PreparedStatement::setBatchSize(KELDOR_Length)", "0",
         [&] { return rc(ps->setBatchSize(3)); }},
        {"KELDOR_PreparedStatement::bindParameterAddr(unsigned int, KELDOR_HostType, void*, "
         "KELDOR_Length*, "
         "KELDOR_Length, bool)",
         "0",
         [&] {
             // The parameter takes an array of pointers, one per row, and not an array of values:
             // row 0 reads the key at keyAddresses[0], which is 31. Three entries are needed
             // because the batch size has just been set to 3.
             return rc(ps->bindParameterAddr(1, KELDOR_HOSTTYPE_INT4, w.keyAddresses, w.keyLengths,
                                             4, false));
         }},
        {"KELDOR_PreparedStatement::bindParameterAddrWorkloadReplay(unsigned int, KELDOR_HostType, "
         "void*, "
         "KELDOR_Length*, KELDOR_Length, bool, bool)",
         "0 '31:a,32:a,33:a,40:forty'",
         [&] {
             // All three rows point at the same text, which is allowed as each row has its own
             // address and length. With the keys of the row before, one execute inserts 31, 32 and
             // 33.
             static const char a[] = "a";
             static const void* texts[3] = {a, a, a};
             static KELDOR_Length lengths[3] = {1, 1, 1};
             const KELDOR_Retcode r = ps->bindParameterAddrWorkloadReplay(
                 2, KELDOR_HOSTTYPE_ASCII, texts, lengths, 1, false, false);
             w.step(ps->execute(), "execute", ps);
             return concat({rc(r), " '", w.rowsOf("sweep_pairs"), "'"});
         }},
        {"KELDOR_PreparedStatement::setBindingType(size_t)",
         "0 '31:a,32:a,33:a,40:forty,51:b,52:b'",
         [&] {
             // Binding by row: both parameters are bound to the first line, and for the next row
             // the library adds sizeof(Line) to the addresses of value and length. Row 1 so finds
             // key 52 and its text in lines[1].
             struct Line {
                 int k;
                 KELDOR_Length kLength;
                 char t[4];
                 KELDOR_Length tLength;
             };
             static Line lines[2] = {{51, 4, "b", 1}, {52, 4, "b", 1}};
             // Drops the address arrays of the rows before, which are bound for three rows and in
             // the other way, before the batch size and the binding type change.
             ps->clearParameters();
             ps->setBatchSize(2);
             const KELDOR_Retcode r = ps->setBindingType(sizeof(Line));
             w.step(ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &lines[0].k, &lines[0].kLength, 4, false),
                    "bindParameter", ps);
             w.step(ps->bindParameter(2, KELDOR_HOSTTYPE_ASCII, lines[0].t, &lines[0].tLength, 4, false),
                    "bindParameter", ps);
             w.step(ps->execute(), "execute", ps);
             // Both settings are put back. Otherwise the single values bound by later rows would
             // be read as two rows at a distance of one Line.
             ps->setBindingType(0);
             ps->setBatchSize(1);
             return concat({rc(r), " '", w.rowsOf("sweep_pairs"), "'"});
         }},
        {"KELDOR_PreparedStatement::getObject(int, KELDOR_HostType, void*, KELDOR_Length*, "
         "KELDOR_Length, bool)",
         "0 8",
         [&] {
             // The procedure adds one to its input, so 7 gives 8 in parameter 2. The value is read
             // with getObject into a variable of its own, to show that the statement can hand it
             // out besides writing it to the bound w.out.
             ps->clearParameters();
             w.step(ps->prepare("CALL add_one(?, ?)"), "prepare", ps);
             w.key = 7;
             w.step(ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, false),
                    "bindParameter", ps);
             w.step(ps->bindParameter(2, KELDOR_HOSTTYPE_INT4, &w.out, &w.outLength, 4, false),
                    "bindParameter", ps);
             w.step(ps->execute(), "execute", ps);
             int read = 0;
             KELDOR_Length n = 0;
             const KELDOR_Retcode r = ps->getObject(2, KELDOR_HOSTTYPE_INT4, &read, &n, 4, false);
             return concat({rc(r), " ", number(read)});
         }},
        // The server hashes the output parameters it sends.
        {"KELDOR_PreparedStatement::hasWorkloadReplayOutputParameterHash()", "true",
         [&] { return truth(ps->hasWorkloadReplayOutputParameterHash()); }},
        {"KELDOR_PreparedStatement::getWorkloadReplayOutputParameterHash()", "32",
         [&] { return number(std::strlen(ps->getWorkloadReplayOutputParameterHash())); }},
        {"KELDOR_PreparedStatement::getResultSetMetaData()", "object 2",
         [&] {
             // The query is prepared but not executed. Its column metadata must be there already,
             // and w.columns keeps the handle.
             w.step(ps->prepare("SELECT k, t FROM sweep_pairs ORDER BY k"), "prepare", ps);
             w.columns = ps->getResultSetMetaData();
             return concat(
                 {object(w.columns), " ", number(w.columns ? w.columns->getColumnCount() : -1)});
         }},
        // Data at execution: the text of parameter 2 in two pieces; a piece
        // before any parameter is named is refused, the dialogue goes on.
        {"KELDOR_PreparedStatement::nextParameter(short&, void*&)", "99 1 -10201 99 2",
         [&] {
             w.step(ps->clearParameters(), "clearParameters", ps);
             w.step(ps->prepare("INSERT INTO sweep_pairs (k, t) VALUES (?, ?)"), "prepare", ps);
             // The key is bound as usual and travels with the execute; just the second parameter
             // is delivered later. The later rows of this dialogue use the same bindings again
             // with new keys.
             w.key = 60;
             w.step(ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, false), "bindParameter",
                    ps);
             w.step(ps->bindParameter(2, KELDOR_HOSTTYPE_ASCII, nullptr, &w.atExecution, 32, false),
                    "bindParameter", ps);
             const std::string executed = w.code(ps->execute(), "execute", ps);
             KELDOR_Length n = 1;
             // Too early on purpose: execute has answered 99 for missing data, but no parameter
             // has been named yet. The refusal must not end the dialogue, which the nextParameter
             // after it proves by answering 99 with index 2.
             const std::string early = rc(ps->putData(w.buffer, &n), ps);
             ps->clearError();
             w.index16 = 0;
             const std::string named = w.code(ps->nextParameter(w.index16, w.data), "nextParameter", ps);
             return concat({executed, " ", early, " ", named, " ", number(w.index16)});
         }},
        {"KELDOR_PreparedStatement::putData(void*, KELDOR_Length*)", "0 0",
         [&] {
             // The pieces are joined in the order given: "six" and "ty!" become "sixty!". n is set
             // again before the second call, because it is passed by address and the call may have
             // changed it.
             KELDOR_Length n = 3;
             const KELDOR_Retcode first = ps->putData(const_cast<char*>("six"), &n);
             n = 3;
             const KELDOR_Retcode second = ps->putData(const_cast<char*>("ty!"), &n);
             return concat({rc(first), " ", rc(second)});
         }},
        {"KELDOR_PreparedStatement::nextParameterByIndex(int&, void*&)",
         "0 '31:a,32:a,33:a,40:forty,51:b,52:b,60:sixty!'",
         [&] {
             // With both pieces sent and no further parameter waiting, this call completes the
             // execution and answers 0. The row with key 60 is in the table from then on.
             w.index32 = 0;
             const KELDOR_Retcode r = ps->nextParameterByIndex(w.index32, w.data);
             return concat({rc(r), " '", w.rowsOf("sweep_pairs"), "'"});
         }},
        {"KELDOR_PreparedStatement::nextParameterByIndex(short&, void*&)", "99 99 2 0 0",
         [&] {
             // Executes again without preparing or binding, with key 61 and the text still to be
             // delivered. The five figures are execute 99, named 99, its index 2, the piece taken
             // 0 and the execution completed 0.
             w.key = 61;
             const KELDOR_Retcode executed = ps->execute();
             short index = 0;
             const KELDOR_Retcode named = ps->nextParameterByIndex(index, w.data);
             KELDOR_Length n = 1;
             const KELDOR_Retcode put = ps->putData(const_cast<char*>("z"), &n);
             const KELDOR_Retcode done = ps->nextParameterByIndex(index, w.data);
             return concat(
                 {rc(executed), " ", rc(named), " ", number(index), " ", rc(put), " ", rc(done)});
         }},
        // Parameter 1 is bound, not given at execution: the dialogue ends.
        {"KELDOR_PreparedStatement::nextParameterByIndex(int&, void*&)", "99 1 -10300 1 -10200",
         [&] {
             // Asks by index for parameter 1, which has its value already. That is refused with
             // -10300 and gives up the execution, so the nextParameter after it finds no dialogue
             // and answers -10200.
             w.key = 62;
             const KELDOR_Retcode executed = ps->execute();
             int bound = 1;
             const std::string wrong = rc(ps->nextParameterByIndex(bound, w.data), ps);
             ps->clearError();
             return concat(
                 {rc(executed), " ", wrong, " ", rc(ps->nextParameter(w.index16, w.data), ps)});
         }},
        // Not offered: the invalid-object answer on a live handle.
        {"KELDOR_PreparedStatement::startBatch()", "-10909", [&] { return rc(ps->startBatch()); }},
        {"KELDOR_PreparedStatement::endBatch()", "-10909", [&] { return rc(ps->endBatch()); }},
        {"KELDOR_PreparedStatement::addBatchParameters(KELDOR_Length)", "-10909",
         [&] { return rc(ps->addBatchParameters(2)); }},
    };
}

Rows batchRows(World& w) {
    return {
        {"KELDOR_BatchPreparedStatement::addForPreparation(const char*, KELDOR_Length, "
         "KELDOR_StringEncodingType::Encoding)",
         "0",
         [&] {
             // The texts are numbered in the order they are added: this one becomes index 0 and
             // the insert of the next row index 1. The rows that fetch the statements depend on
             // it.
             return rc(
                 w.batch->addForPreparation("SELECT k FROM sweep_keys WHERE k > ?", -3, Ascii));
         }},
        {"KELDOR_BatchPreparedStatement::addForExecution(const char*, KELDOR_Length, "
         "KELDOR_StringEncodingType::Encoding)",
         "0",
         [&] {
             return rc(w.batch->addForExecution("INSERT INTO sweep_keys VALUES (70, 'seventy')", -3,
                                                UTF8));
         }},
        {"KELDOR_BatchPreparedStatement::execute()", "0 '10:ten,11:eleven,20:x,21:x,70:seventy'",
         [&] {
             // The insert runs and the query is merely prepared. The other four keys in the
             // outcome were left by the statement rows, so this table must be swept after them in
             // the same test.
             const KELDOR_Retcode r = w.batch->execute();
             return concat({rc(r), " '", w.rowsOf("sweep_keys"), "'"});
         }},
        {"KELDOR_BatchPreparedStatement::getPreparedStatement(unsigned int)", "object 1 null",
         [&] {
             // The statement passes to the caller when it is taken: a second request for index 0
             // answers null, and the row has to release what it got. The one parameter of the
             // query shows that it was prepared.
             KELDOR_PreparedStatement* p = w.batch->getPreparedStatement(0);
             // A text whose prepare failed is an unprepared result with the error on it.
             w.noted += World::errorOf("taken prepared statement", p);
             const std::string outcome = concat(
                 {object(p), " ", number(p ? p->getParameterMetaData()->getParameterCount() : -1),
                  " ", object(w.batch->getPreparedStatement(0))});
             w.c->releaseStatement(p);
             return outcome;
         }},
        {"KELDOR_BatchPreparedStatement::getStatement(unsigned int)", "object true null",
         [&] {
             // Index 1 is the executed insert, therefore a DML statement. An index beyond the two
             // texts, such as 7, answers null.
             KELDOR_Statement* s = w.batch->getStatement(1);
             const std::string outcome = concat(
                 {object(s), " ", truth(s && s->isDML()), " ", object(w.batch->getStatement(7))});
             w.c->releaseStatement(s);
             return outcome;
         }},
        {"KELDOR_BatchPreparedStatement::close()", "0", [&] { return rc(w.batch->close()); }},
    };
}

Rows resultSetRows(World& w) {
    // Refers to the member, which query() replaces several times during this sweep, so the rows
    // use the current result set and not the one that was there when the table was built.
    KELDOR_ResultSet*& rs = w.rs;
    return {
        {"KELDOR_ResultSet::next()", "0 1",
         [&] {
             // The table holds the keys 1, 2 and 3 with the texts one, two and three, inserted by
             // the test before the sweep. The rows after this move about in this one query, and
             // the cursor position passes from row to row.
             w.query();
             return concat({rc(rs->next()), " ", w.currentKey()});
         }},
        // Asked to answer a refusal without an error: the cursor stays.
        {"KELDOR_ResultSet::last()", "1 0 1",
         [&] {
             // The key read afterwards is still 1, so the refused call has not moved the cursor,
             // and the error number 0 shows that no error was set.
             return concat({rc(rs->last(), rs), " ", w.currentKey()});
         }},
        {"KELDOR_ResultSet::absolute(long)", "0 3",
         [&] {
             // Positions count from 1, so 3 is the last row. The next rows walk back from here:
             // previous gives 2, first gives 1.
             return concat({rc(rs->absolute(3)), " ", w.currentKey()});
         }},
        {"KELDOR_ResultSet::previous()", "0 2",
         [&] {
             return concat({rc(rs->previous()), " ", w.currentKey()});
         }},
        {"KELDOR_ResultSet::first()", "0 1",
         [&] {
             return concat({rc(rs->first()), " ", w.currentKey()});
         }},
        {"KELDOR_ResultSet::relative(long)", "0 2",
         [&] {
             // Moves by a distance and not to a position: from row 1, where first() has left the
             // cursor, one further is row 2. The data rows below read "two" from it.
             return concat({rc(rs->relative(1)), " ", w.currentKey()});
         }},
        {"KELDOR_ResultSet::getRowNumber()", "2", [&] { return number(rs->getRowNumber()); }},
        {"KELDOR_ResultSet::getResultCount()", "3", [&] { return number(rs->getResultCount()); }},
        {"KELDOR_ResultSet::getObject(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, "
         "bool)",
         "0 'two' 3",
         [&] {
             // The buffer is larger than the text, so the value arrives whole with a terminator,
             // and the length reports its 3 characters.
             char t[16] = {};
             KELDOR_Length n = 0;
             const KELDOR_Retcode r = rs->getObject(2, KELDOR_HOSTTYPE_UTF8, t, &n, sizeof t, true);
             return concat({rc(r), " ", text(t), " ", number(n)});
         }},
        {"KELDOR_ResultSet::getObject(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, "
         "KELDOR_Length*, "
         "bool)",
         "2 'tw' 0 'o'",
         [&] {
             // Room for two characters and the terminator. The first read from position 1 is cut
             // to 'tw' and answers 2; the second from position 3 gets the remaining 'o' and
             // answers 0. Positions count from 1.
             char t[3] = {};
             KELDOR_Length n = 0, start = 1;
             const KELDOR_Retcode cut =
                 rs->getObject(2, KELDOR_HOSTTYPE_UTF8, t, &n, sizeof t, &start, true);
             const std::string first = text(t);
             start = 3;
             const KELDOR_Retcode rest =
                 rs->getObject(2, KELDOR_HOSTTYPE_UTF8, t, &n, sizeof t, &start, true);
             return concat({rc(cut), " ", first, " ", rc(rest), " ", text(t)});
         }},
        {"KELDOR_ResultSet::isUpdatable()", "false", [&] { return truth(rs->isUpdatable()); }},
        {"KELDOR_ResultSet::getRecordFormat()", "1",
         [&] { return number(static_cast<int>(rs->getRecordFormat())); }},
        {"KELDOR_ResultSet::getStatement()", "true",
         [&] { return truth(rs->getStatement() == w.s); }},
        {"KELDOR_ResultSet::getServerProcessingTime()", "true",
         [&] { return truth(rs->getServerProcessingTime() >= 0); }},
        {"KELDOR_ResultSet::getWorkloadReplayContext()", "object true",
         [&] {
             // A result set gives out one context handle like the statement does; the second call
             // must return the same pointer.
             KELDOR_WorkloadReplayContext* ctx = w.made(rs->getWorkloadReplayContext(), "workload replay context", rs);
             return concat({object(ctx), " ", truth(ctx == rs->getWorkloadReplayContext())});
         }},
        {"KELDOR_ResultSet::hasWorkloadReplayResultHash()", "true",
         [&] { return truth(rs->hasWorkloadReplayResultHash()); }},
        {"KELDOR_ResultSet::getWorkloadReplayResultHash()", "32",
         [&] {
             // The length is checked and not the value, which depends on the data. Null is looked
             // after first, because strlen must not be given one.
             const char* hash = rs->getWorkloadReplayResultHash();
             return hash != nullptr ? number(std::strlen(hash)) : std::string("null");
         }},
        {"KELDOR_ResultSet::clearWorkloadReplayResultHash()", "false ''",
         [&] {
             // Once cleared, the hash reads as an empty string and not as null, which the quotes
             // in the expected text make visible.
             rs->clearWorkloadReplayResultHash();
             return concat({truth(rs->hasWorkloadReplayResultHash()), " ",
                            text(rs->getWorkloadReplayResultHash())});
         }},
        {"KELDOR_ResultSet::getResultSetMetaData()", "object true",
         [&] {
             w.columns = rs->getResultSetMetaData();
             return concat(
                 {object(w.columns), " ", truth(w.columns == rs->getResultSetMetaData())});
         }},
        // The later row set rows read this query.
        {"KELDOR_ResultSet::setRowSetSize(unsigned int)", "0 2",
         [&] {
             // Starts again in front of the first row, because the earlier rows have moved the
             // cursor and cleared the hash.
             const std::string executed = w.query();
             rs->setRowSetSize(2);
             return concat({executed, " ", number(rs->getRowSetSize())});
         }},
        {"KELDOR_ResultSet::getRowSetSize()", "2", [&] { return number(rs->getRowSetSize()); }},
        {"KELDOR_ResultSet::getRowSet()", "object true",
         [&] {
             w.rowset = rs->getRowSet();
             return concat({object(w.rowset), " ", truth(w.rowset == rs->getRowSet())});
         }},
        {"KELDOR_RowSet::fetch()", "0 2",
         [&] {
             // next() makes row 1 the current one, and fetch() takes the row set from there: with
             // the size 2 it covers the keys 1 and 2, hence 2 rows.
             rs->next();
             const KELDOR_Retcode r = w.rowset->fetch();
             return concat({rc(r), " ", number(w.rowset->getRowsAffected())});
         }},
        {"KELDOR_RowSet::getRowsAffected()", "2",
         [&] { return number(w.rowset->getRowsAffected()); }},
        {"KELDOR_RowSet::getRowStatus()", "object",
         [&] { return object(w.rowset->getRowStatus()); }},
        // The row set of rows 1 and 2 is filled; the current row is row 1.
        {"KELDOR_RowSet::getObject(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, "
         "bool)",
         "0 1",
         [&] {
             // Reads from the filled row set and not through the result set, and must find the
             // same current row, key 1.
             int k = 0;
             KELDOR_Length n = 0;
             const KELDOR_Retcode r =
                 w.rowset->getObject(1, KELDOR_HOSTTYPE_INT4, &k, &n, 4, false);
             return concat({rc(r), " ", number(k)});
         }},
        {"KELDOR_RowSet::getObject(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, "
         "KELDOR_Length*, bool)",
         "2 'on'",
         [&] {
             // The same cut as with the result set: "one" in a buffer for two characters gives
             // 'on' and the code 2.
             char t[3] = {};
             KELDOR_Length n = 0, start = 1;
             const KELDOR_Retcode r =
                 w.rowset->getObject(2, KELDOR_HOSTTYPE_UTF8, t, &n, sizeof t, &start, true);
             return concat({rc(r), " ", text(t)});
         }},
        // Moving inside a row set is not offered (the refusal stays on the
        // library's row set, which no handle reads); 0 is no position.
        {"KELDOR_RowSet::setPos(unsigned int)", "1 0 1 -10504",
         [&] {
             // Two refusals reported in different places. For position 2 the handle shows the code
             // 1 without an error number; for 0 the number -10504 is on the result set, which is
             // why rs is asked there.
             const KELDOR_Retcode inside = w.rowset->setPos(2);
             const std::string first =
                 concat({rc(inside), " ", number(w.rowset->error().getErrorCode())});
             w.rowset->clearError();
             const KELDOR_Retcode zero = w.rowset->setPos(0);
             return concat({first, " ", rc(zero, rs)});
         }},
        {"KELDOR_ResultSet::getUpdatableRowSet()", "object 0",
         [&] {
             // A handle is given out even though the result set cannot be changed, and without an
             // error. The four rows after it show that its methods then answer -10909.
             w.updatable = rs->getUpdatableRowSet();
             return concat({object(w.updatable), " ", number(rs->error().getErrorCode())});
         }},
        {"KELDOR_UpdatableRowSet::insertRow(unsigned int)", "-10909",
         [&] { return rc(w.updatable->insertRow(1)); }},
        {"KELDOR_UpdatableRowSet::updateRow(unsigned int)", "-10909",
         [&] { return rc(w.updatable->updateRow(1)); }},
        {"KELDOR_UpdatableRowSet::deleteRow(unsigned int)", "-10909",
         [&] { return rc(w.updatable->deleteRow(1)); }},
        {"KELDOR_UpdatableRowSet::putData(void*, KELDOR_Length*)", "-10909",
         [&] {
             KELDOR_Length n = 1;
             return rc(w.updatable->putData(w.buffer, &n));
         }},
        {"KELDOR_ResultSet::bindColumn(unsigned int, KELDOR_HostType, void*, KELDOR_Length*, "
         "KELDOR_Length, bool)",
         "0 0 2",
         [&] {
             // A new query, as the column must be bound before the rows are moved over. Two next()
             // calls lead to key 2, and it is the fetch of the row set that writes the value to
             // w.out.
             w.query();
             const KELDOR_Retcode r =
                 rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, &w.out, &w.outLength, 4, false);
             const std::string bound = w.code(r, "bindColumn", rs);
             rs->next();
             rs->next();
             return concat({bound, " ", rc(rs->getRowSet()->fetch()), " ", number(w.out)});
         }},
        {"KELDOR_ResultSet::clearColumns()", "0 0",
         [&] {
             // The cursor goes on to the third row and fetches it. w.out was set to 0 before, so a
             // binding that is still active would show up as 3.
             const KELDOR_Retcode r = rs->clearColumns();
             w.out = 0;
             rs->next();
             rs->getRowSet()->fetch();
             return concat({rc(r), " ", number(w.out)});
         }},
        {"KELDOR_ResultSet::bindColumn(unsigned int, KELDOR_HostType, void*, KELDOR_Length*, "
         "KELDOR_Length*, "
         "KELDOR_Length, bool)",
         // A start position other than 1 is refused for a non-LOB column.
         "0 1 -10808",
         [&] {
             w.query();
             // Static because the addresses stay bound to the result set after this lambda has
             // ended; the next row clears them.
             static char t[3];
             static KELDOR_Length n, start;
             start = 2;
             const KELDOR_Retcode r =
                 rs->bindColumn(2, KELDOR_HOSTTYPE_UTF8, t, &n, &start, sizeof t, true);
             // The binding itself is accepted with 0. The start position is looked at when the row
             // set is fetched, and there the refusal comes with -10808.
             const std::string bound = w.code(r, "bindColumn", rs);
             w.step(rs->next(), "next", rs);
             return concat({bound, " ", rc(rs->getRowSet()->fetch(), rs)});
         }},
        {"KELDOR_ResultSet::setBindingType(size_t)", "0",
         [&] {
             // Removes the bound column with its bad start position first, so that the change of
             // the binding type meets a result set without columns.
             rs->clearColumns();
             return rc(rs->setBindingType(8));
         }},
        {"KELDOR_ResultSet::setFetchSize(int)", "0 2",
         [&] {
             w.query();
             rs->setFetchSize(2);
             std::int32_t fetchsize = 0;
             KELDOR_Length n = 0;
             // Reads the size back through column -10, as the statement's fetch size row does, but
             // here it was set on the result set after the query had been executed.
             const KELDOR_Retcode r =
                 rs->getObject(-10, KELDOR_HOSTTYPE_INT4, &fetchsize, &n, 4, false);
             return concat({rc(r), " ", number(fetchsize)});
         }},
        {"KELDOR_ResultSet::close()", "true null -10500",
         [&] {
             rs->close();
             // The order counts: getRowSet() is called on the closed result set and leaves the
             // -10500 that is read after it.
             return concat({truth(rs->isClosed()), " ", object(rs->getRowSet()), " ",
                            number(rs->error().getErrorCode())});
         }},
        {"KELDOR_ResultSet::isClosed()", "true", [&] { return truth(rs->isClosed()); }},
        // A closed result set has no row set for its row set handle.
        {"KELDOR_RowSet::fetch()", "-10909 -10500", [&] { return rc(w.rowset->fetch(), rs); }},
        {"KELDOR_RowSet::getObject(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, "
         "bool)",
         "-10909 -10500",
         [&] {
             // The handle in w.rowset was taken before the close and still exists. It must answer
             // with the invalid-object code, while the reason can be read from the result set.
             int k = 0;
             KELDOR_Length n = 0;
             return rc(w.rowset->getObject(1, KELDOR_HOSTTYPE_INT4, &k, &n, 4, false), rs);
         }},
    };
}

Rows metadataRows(World& w) {
    // Column 2 of "SELECT k, t AS label FROM sweep_keys": t NVARCHAR(20).
    const auto name = [&w](KELDOR_Retcode (KELDOR_ResultSetMetaData::*get)(
                          int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*)) {
        char t[32] = {};
        long long n = 0;
        // Calls the getter it was given for column 2. The four name getters have the same
        // parameters, so one helper serves them and their rows differ just in the member pointer.
        const KELDOR_Retcode r = (w.columns->*get)(2, t, UTF8, sizeof t, &n);
        return concat({rc(r), " ", text(t)});
    };
    return {
        {"KELDOR_ResultSetMetaData::getColumnCount()", "2",
         [&] {
             // The alias makes the column's name differ from the table's t: name and label must
             // both read 'label', while the table is still reported as sweep_keys.
             w.step(w.s->execute("SELECT k, t AS label FROM sweep_keys"), "execute", w.s);
             KELDOR_ResultSet* result = w.made(w.s->getResultSet(), "getResultSet", w.s);
             w.columns = w.made(result->getResultSetMetaData(), "getResultSetMetaData", result);
             return number(w.columns->getColumnCount());
         }},
        {"KELDOR_ResultSetMetaData::getColumnType(int)", "3 11",
         [&] {
             return concat(
                 {number(w.columns->getColumnType(1)), " ", number(w.columns->getColumnType(2))});
         }},
        {"KELDOR_ResultSetMetaData::isNullable(int)", "0 1",
         [&] {
             // Follows from the CREATE TABLE in SetUp: k is NOT NULL and gives 0, t may be null
             // and gives 1.
             return concat(
                 {number(w.columns->isNullable(1)), " ", number(w.columns->isNullable(2))});
         }},
        {"KELDOR_ResultSetMetaData::getPrecision(int)", "20",
         [&] { return number(w.columns->getPrecision(2)); }},
        {"KELDOR_ResultSetMetaData::getScale(int)", "0",
         [&] { return number(w.columns->getScale(2)); }},
        {"KELDOR_ResultSetMetaData::getColumnLength(int)", "20",
         [&] { return number(w.columns->getColumnLength(2)); }},
        {"KELDOR_ResultSetMetaData::getPhysicalLength(int)", "true",
         [&] { return truth(w.columns->getPhysicalLength(2) > 0); }},
        {"KELDOR_ResultSetMetaData::isIdentity(int)", "false",
         [&] { return truth(w.columns->isIdentity(1)); }},
        {"KELDOR_ResultSetMetaData::isWritable(int)", "false",
         [&] { return truth(w.columns->isWritable(1)); }},
        {"KELDOR_ResultSetMetaData::getColumnName(int, char*, KELDOR_StringEncodingType::Encoding, "
         "long long, "
         "long long*)",
         "0 'label'", [=] { return name(&KELDOR_ResultSetMetaData::getColumnName); }},
        {"KELDOR_ResultSetMetaData::getColumnLabel(int, char*, "
         "KELDOR_StringEncodingType::Encoding, long long, "
         "long long*)",
         "0 'label'", [=] { return name(&KELDOR_ResultSetMetaData::getColumnLabel); }},
        {"KELDOR_ResultSetMetaData::getTableName(int, char*, KELDOR_StringEncodingType::Encoding, "
         "long long, "
         "long long*)",
         "0 'sweep_keys'", [=] { return name(&KELDOR_ResultSetMetaData::getTableName); }},
        {"KELDOR_ResultSetMetaData::getSchemaName(int, char*, KELDOR_StringEncodingType::Encoding, "
         "long long, "
         "long long*)",
         "0 ''", [=] { return name(&KELDOR_ResultSetMetaData::getSchemaName); }},
        // The parameters of "CALL add_one(?, ?)": a INT IN, b INT OUT.
        {"KELDOR_ParameterMetaData::getParameterCount()", "2",
         [&] {
             // From here on the rows ask about a procedure's parameters. The metadata is there
             // after prepare, so the call is not executed.
             w.step(w.ps->prepare("CALL add_one(?, ?)"), "prepare", w.ps);
             w.parameters = w.ps->getParameterMetaData();
             return number(w.parameters->getParameterCount());
         }},
        {"KELDOR_ParameterMetaData::getParameterType(int)", "3",
         [&] { return number(w.parameters->getParameterType(2)); }},
        {"KELDOR_ParameterMetaData::getParameterMode(int)", "1 4",
         [&] {
             // Parameter 1 is the input with mode 1 and parameter 2 the output with mode 4, which
             // also shows that the index reaches the right parameter.
             return concat({number(w.parameters->getParameterMode(1)), " ",
                            number(w.parameters->getParameterMode(2))});
         }},
        {"KELDOR_ParameterMetaData::isNullable(int)", "1",
         [&] { return number(w.parameters->isNullable(1)); }},
        {"KELDOR_ParameterMetaData::getPrecision(int)", "10",
         [&] { return number(w.parameters->getPrecision(1)); }},
        {"KELDOR_ParameterMetaData::getScale(int)", "0",
         [&] { return number(w.parameters->getScale(1)); }},
        {"KELDOR_ParameterMetaData::getParameterLength(int)", "10",
         [&] { return number(w.parameters->getParameterLength(1)); }},
        {"KELDOR_ParameterMetaData::getPhysicalLength(int)", "true",
         [&] { return truth(w.parameters->getPhysicalLength(1) > 0); }},
        {"KELDOR_ParameterMetaData::isIdentity(int)", "false",
         [&] { return truth(w.parameters->isIdentity(1)); }},
        {"KELDOR_ParameterMetaData::getParameterName(int, char*, "
         "KELDOR_StringEncodingType::Encoding, long long, "
         "long long*)",
         "0 'b'",
         [&] {
             char t[16] = {};
             long long n = 0;
             // The names come from the procedure's declaration, as the call itself contains
             // question marks. The second parameter there is b.
             const KELDOR_Retcode r = w.parameters->getParameterName(2, t, UTF8, sizeof t, &n);
             return concat({rc(r), " ", text(t)});
         }},
    };
}

Rows lobRows(World& w) {
    // A BLOB of 3000 bytes 'a'..'z' repeated, read through the handle getObject fills.
    const auto read = [&w] {
        // Makes a new result set on s with each call, so a row can start with an untouched LOB
        // after an earlier one was read, kept alive or closed.
        w.step(w.s->execute("SELECT b FROM sweep_lobs WHERE k = 1"), "execute", w.s);
        w.rs = w.made(w.s->getResultSet(), "getResultSet", w.s);
        w.step(w.rs->next(), "next", w.rs);
        KELDOR_Length indicator = 0;
        // Puts an empty handle in place of the old one, so nothing of an earlier LOB is left if
        // getObject fails. getObject is given the handle itself as the target, with its size as
        // the buffer length.
        w.lob = KELDOR_LOB();
        const KELDOR_Retcode r = w.rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &w.lob, &indicator, sizeof w.lob, false);
        w.step(r, "getObject", w.rs);
        return r;
    };
    return {
        {"KELDOR_LOB::getLength()", "0 3000",
         [=, &w] {
             // The length is known without reading the data: 3000, as inserted by the LOB test
             // before the sweep.
             const KELDOR_Retcode r = read();
             return concat({rc(r), " ", number(w.lob.getLength())});
         }},
        {"KELDOR_LOB::getData(void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length, bool)",
         "2 'cde' 6",
         [&] {
             // Positions count from 1, so three bytes from position 3 are 'cde' of 'abcdef...',
             // and the LOB then stands at 6. The code is 2 because more data follows. The fourth
             // byte of the buffer stays zero and ends the text.
             char piece[4] = {};
             KELDOR_Length n = 0;
             const KELDOR_Retcode r = w.lob.getData(piece, &n, 3, 3, false);
             return concat({rc(r), " ", text(piece), " ", number(w.lob.getPosition())});
         }},
        {"KELDOR_LOB::getPosition()", "6", [&] { return number(w.lob.getPosition()); }},
        {"KELDOR_LOB::getData(void*, KELDOR_Length*, KELDOR_Length, bool)", "2 'fgh'",
         [&] {
             // Without a start position the read goes on where the last one has stopped, at 6, and
             // gives 'fgh'.
             char piece[4] = {};
             KELDOR_Length n = 0;
             const KELDOR_Retcode r = w.lob.getData(piece, &n, 3, false);
             return concat({rc(r), " ", text(piece)});
         }},
        {"KELDOR_LOB::getData(void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length, void*, "
         "KELDOR_Length, "
         "KELDOR_Length*, bool)",
         "2 'xyz' 24",
         [&] {
             // Searches from position 1 for a pattern and reads from where it is found. In the
             // repeated alphabet x is the 24th byte, so the data is 'xyz' and the position 24.
             char piece[4] = {};
             KELDOR_Length n = 0, found = 0;
             const KELDOR_Retcode r =
                 w.lob.getData(piece, &n, 3, 1, const_cast<char*>("xyz"), 3, &found, false);
             return concat({rc(r), " ", text(piece), " ", number(found)});
         }},
        {"KELDOR_LOB::getPreferredDataSize()", "1047552",
         [&] { return number(w.lob.getPreferredDataSize()); }},
        {"KELDOR_LOB::setKeepAlive(bool)", "0 3000",
         [&] {
             const KELDOR_Retcode r = w.lob.setKeepAlive(true);
             // A LOB that is not kept alive must not be used once its result
             // set is gone: the switch's error stays on the row set.
             if (r != KELDOR_OK) return rc(r);
             // Another query on s takes the place of the result set the LOB came from. The LOB has
             // been detached from it by the switch and still gives its length.
             w.step(w.s->execute("SELECT 1 AS one"), "execute", w.s);
             return concat({rc(r), " ", number(w.lob.getLength())});
         }},
        // Read again, then left behind by the cursor: its host holds it no more.
        {"KELDOR_LOB::getLength()", "-1 -10318",
         [=, &w] {
             // Reads the LOB and then moves off its row without keeping it alive. The length is
             // then -1, and the reason is found on the result set.
             read();
             w.step(w.rs->next(), "next", w.rs);
             const KELDOR_Length length = w.lob.getLength();
             return concat({number(length), " ", number(w.rs->error().getErrorCode())});
         }},
        {"KELDOR_LOB::setKeepAlive(bool)", "1 -10318",
         [=, &w] {
             // The same situation for the switch: it has to be used while the cursor is still on
             // the row. Afterwards it is refused with the same number as the length.
             read();
             w.step(w.rs->next(), "next", w.rs);
             const KELDOR_Retcode r = w.lob.setKeepAlive(true);
             return rc(r, w.rs);
         }},
        {"KELDOR_LOB::close()", "0 -10909",
         [=, &w] {
             // The second close is the point of the row: the handle refers to nothing any more and
             // answers with the invalid-object code, without harm to the caller.
             read();
             const KELDOR_Retcode r = w.lob.close();
             return concat({rc(r), " ", rc(w.lob.close())});
         }},
        // A LOB parameter written in pieces through its handle.
        {"KELDOR_LOB::putData(void*, KELDOR_Length*)", "0 0",
         [&] {
             w.step(w.ps->prepare("INSERT INTO sweep_lobs (k, b) VALUES (?, ?)"), "prepare", w.ps);
             w.key = 2;
             // The handle is bound like a value, and execute connects it with the parameter. It
             // must therefore stay in place until the data is written, which later rows do.
             w.written = KELDOR_LOB();
             w.step(w.ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, false),
                    "bindParameter", w.ps);
             w.step(w.ps->bindParameter(2, KELDOR_HOSTTYPE_BLOB, &w.written, nullptr,
                                        sizeof w.written, false),
                    "bindParameter", w.ps);
             const KELDOR_Retcode executed = w.ps->execute();
             w.step(executed, "execute", w.ps);
             // The execute has already answered 0, and the data follows through the handle. The
             // next row adds to these four bytes, so it has to come directly after.
             KELDOR_Length n = 4;
             return concat(
                 {rc(executed), " ", rc(w.written.putData(const_cast<char*>("abcd"), &n))});
         }},
        {"KELDOR_LOB::putData(void*, KELDOR_Length*, KELDOR_StringEncodingType::Encoding)",
         "0 0 'abcdef'",
         [&] {
             KELDOR_Length n = 2;
             // A written LOB's calls report on its prepared statement.
             const std::string put = w.code(w.written.putData(const_cast<char*>("ef"), &n, Ascii), "putData", w.ps);
             // The value is complete with the close, and so it has to come before the query that
             // reads it back. The pieces "abcd" and "ef" together give 'abcdef'; the zeros in the
             // buffer end the text.
             const std::string closed = w.code(w.written.close(), "close", w.ps);
             w.step(w.s->execute("SELECT b FROM sweep_lobs WHERE k = 2"), "execute", w.s);
             KELDOR_ResultSet* back = w.made(w.s->getResultSet(), "getResultSet", w.s);
             w.step(back->next(), "next", back);
             char value[16] = {};
             KELDOR_Length length = 0;
             w.step(back->getObject(1, KELDOR_HOSTTYPE_BINARY, value, &length, sizeof value, false), "getObject",
                    back);
             return concat({put, " ", closed, " ", text(value)});
         }},
        // A written LOB once closed takes no more data.
        {"KELDOR_LOB::putData(void*, KELDOR_Length*)", "-10909 0",
         [&] {
             KELDOR_Length n = 2;
             // The handle itself gives the answer, so the prepared statement shows no error: the
             // outcome ends in 0.
             const KELDOR_Retcode r = w.written.putData(const_cast<char*>("gh"), &n);
             return rc(r, w.ps);
         }},
    };
}

Rows tableRows(World& w) {
    // As in preparedRows, a reference to the member, read when a row runs.
    KELDOR_PreparedStatement*& ps = w.ps;
    return {
        // Wrong parameter data, then a read into the caller's memory: a
        // chunk of 3 rows, then the last 2.
        {"KELDOR_PreparedStatement::executeItab(void*, bool)", "1 -10305",
         [&] {
             // The command is valid, so the refusal with -10305 can only be about the missing
             // parameter data. The statement stays prepared, and the next row executes it.
             ps->prepare("SELECT k, t FROM sweep_table ORDER BY k");
             return rc(ps->executeItab(nullptr, false), ps);
         }},
        {"KELDOR_PreparedStatement::executeItab(void*, bool)", "0 0 object",
         [&] {
             // Room for three rows of a table that has five, so the reader has to deliver more
             // than one chunk.
             w.tableArea(3);
             const KELDOR_Retcode r = ps->executeItab(&w.readParams, false);
             w.reader = ps->getItabReader();
             return concat({rc(r, ps), " ", object(w.reader)});
         }},
        {"KELDOR_PreparedStatement::getItabReader()", "true",
         [&] { return truth(ps->getItabReader() == w.reader); }},
        {"KELDOR_ItabReader::read(unsigned int)", "2 '1:w1,2:w2,3:w3' 0 '4:w4,5:w5' 100",
         [&] {
             // The first read answers 2 because rows remain, the second 0 with the last two, the
             // third 100 with none. The rows are copied out after each read, since the next one
             // writes over the same area.
             const KELDOR_Retcode first = w.reader->read(3);
             const std::string firstRows = w.chunkRows();
             const KELDOR_Retcode last = w.reader->read(3);
             const std::string lastRows = w.chunkRows();
             return concat({rc(first), " '", firstRows, "' ", rc(last), " '", lastRows, "' ",
                            rc(w.reader->read(3))});
         }},
        {"KELDOR_ItabReader::getServerProcessingTime()", "true",
         [&] { return truth(w.reader->getServerProcessingTime() >= 0); }},
        {"KELDOR_ItabReader::hasWorkloadReplayResultHash()", "false",
         [&] { return truth(w.reader->hasWorkloadReplayResultHash()); }},
        {"KELDOR_ItabReader::getWorkloadReplayResultHash()", "''",
         [&] { return text(w.reader->getWorkloadReplayResultHash()); }},
        {"KELDOR_ItabReader::clearWorkloadReplayResultHash()", "false",
         [&] {
             // There is no hash to begin with, as the rows before have shown. Clearing must be
             // possible all the same and leave it so.
             w.reader->clearWorkloadReplayResultHash();
             return truth(w.reader->hasWorkloadReplayResultHash());
         }},
        {"KELDOR_ItabReader::getWorkloadReplayContext()", "object true",
         [&] {
             KELDOR_WorkloadReplayContext* ctx =
                 w.made(w.reader->getWorkloadReplayContext(), "workload replay context", w.reader);
             return concat({object(ctx), " ", truth(ctx == w.reader->getWorkloadReplayContext())});
         }},
        // A closed reader has given up its memory area.
        {"KELDOR_ItabReader::close()", "1 -10688",
         [&] {
             // Executes again to get a reader that has not come to its end, so that the refusal is
             // due to the close alone. The error is reported on the prepared statement.
             ps->executeItab(&w.readParams, false);
             w.reader = ps->getItabReader();
             w.reader->close();
             return rc(w.reader->read(3), ps);
         }},
        // The descriptor-only read goes through memory named on each read.
        {"KELDOR_PreparedStatement::executeItab(KELDOR_ItabDescriptor&, bool)", "0 0 object",
         [&] {
             ps->prepare("SELECT k, t FROM sweep_table ORDER BY k");
             // Prepares the area again for the same query. Here execute gets the description of
             // the lines alone, and the memory is passed with each read.
             w.tableArea(3);
             const KELDOR_Retcode r = ps->executeItab(w.table, false);
             w.reader = ps->getItabReader();
             return concat({rc(r, ps), " ", object(w.reader)});
         }},
        {"KELDOR_ItabReader::read(KELDOR_ShmDescriptor&, unsigned int)",
         "2 '1:w1,2:w2,3:w3' 0 '4:w4,5:w5'",
         [&] {
             const KELDOR_Retcode first = w.reader->read(w.memory, 3);
             const std::string firstRows = w.chunkRows();
             const KELDOR_Retcode last = w.reader->read(w.memory, 3);
             return concat({rc(first), " '", firstRows, "' ", rc(last), " '", w.chunkRows(), "'"});
         }},
        {"KELDOR_ItabReader::getResultMetadata()", "2",
         [&] {
             // Describes the chunk read last: it held the keys 4 and 5, so the count is 2.
             KELDOR_ItabChunkMetadata* m = w.reader->getResultMetadata();
             return m != nullptr ? number(m->row_cnt) : "null";
         }},
        // A read into shared memory: the first chunk comes with the execute.
        {"KELDOR_PreparedStatement::executeItab(KELDOR_ShmDescriptor&, KELDOR_ItabDescriptor&, "
         "unsigned int, bool)",
         "2 '1:w1,2:w2'",
         [&] {
             ps->prepare("SELECT k, t FROM sweep_table ORDER BY k");
             // Two lines per chunk this time, so the five rows need three chunks. The next rows
             // fetch the second one and close before the third.
             w.tableArea(2);
             // Set after tableArea, which writes the whole descriptor anew and would remove it.
             w.memory.shmId = 999;
             const KELDOR_Retcode r = ps->executeItab(w.memory, w.table, 2, false);
             return concat({rc(r), " '", w.chunkRows(), "'"});
         }},
        {"KELDOR_PreparedStatement::getResultSetShm()", "object true",
         [&] {
             w.shm = ps->getResultSetShm();
             return concat({object(w.shm), " ", truth(w.shm == ps->getResultSetShm())});
         }},
        {"KELDOR_ResultSetShm::nextChunk(KELDOR_ShmDescriptor&, unsigned int, bool)",
         "2 '3:w3,4:w4'",
         [&] {
             // Goes on behind the rows that execute has delivered, into the same memory. The code
             // is 2 again, as the fifth row is still to come.
             const KELDOR_Retcode r = w.shm->nextChunk(w.memory, 2, false);
             return concat({rc(r), " '", w.chunkRows(), "'"});
         }},
        {"KELDOR_ResultSetShm::getResultMetadata()", "object",
         [&] { return object(w.shm->getResultMetadata()); }},
        {"KELDOR_ResultSetShm::close()", "1",
         [&] {
             // The fifth row has not been read, so the code 1 comes from the close and not from
             // the end of the data, which would be 100.
             w.shm->close();
             return rc(w.shm->nextChunk(w.memory, 2, false));
         }},
        // Writes: the descriptor-only insert takes its chunks from the writer.
        {"KELDOR_PreparedStatement::executeInsertItab(KELDOR_ItabDescriptor&, bool)", "0 0 object",
         [&] {
             // Starts one insert that is filled in by several rows below and ended by the close of
             // the writer. Until then ps may not be prepared for anything else.
             w.step(ps->prepare("INSERT INTO sweep_written (k, t) VALUES (?, ?)"), "prepare", ps);
             // Just the line description is wanted here, so there is no room for lines; the chunks
             // to be written come from tableChunk.
             w.tableArea(0);
             const KELDOR_Retcode r = ps->executeInsertItab(w.table, false);
             w.writer = ps->getItabWriter();
             return concat({rc(r, ps), " ", object(w.writer)});
         }},
        {"KELDOR_PreparedStatement::executeInsertItab(KELDOR_ItabDescriptor&, bool)", "1 -10696",
         [&] {
             // Uses another statement, because ps has the insert of the row before open. A command
             // that is not an insert is refused with -10696.
             KELDOR_PreparedStatement* other = w.c->createPreparedStatement();
             other->prepare("DELETE FROM sweep_written WHERE k < 0");
             const std::string outcome = rc(other->executeInsertItab(w.table, false), other);
             w.c->releaseStatement(other);
             return outcome;
         }},
        {"KELDOR_PreparedStatement::getItabWriter()", "true",
         [&] { return truth(ps->getItabWriter() == w.writer); }},
        {"KELDOR_ItabWriter::write(KELDOR_ShmDescriptor&)", "0",
         [&] {
             // First chunk with the keys 100 and 101. It is not marked as the last one, so the
             // writer expects more.
             w.tableChunk(100, 2, false);
             return w.writerCode(w.writer->write(w.memory), ps);
         }},
        {"KELDOR_ItabWriter::write(KELDOR_ShmDescriptor&, KELDOR_ItabChunkMetadata&)", "0",
         [&] {
             w.tableChunk(102, 2, false);
             // The header is passed apart from the rows, so the memory begins behind it. The
             // offset to the lines counted from the start of the header before and has to be 0
             // now.
             KELDOR_ItabChunkMetadata h = w.header;
             h.table_seg_offset = 0;
             KELDOR_ShmDescriptor rows{-1, w.area.data() + sizeof h, 0, w.area.size() - sizeof h,
                                       0};
             return w.writerCode(w.writer->write(rows, h), ps);
         }},
        // The descriptor-only writer has no memory of its own to write from.
        {"KELDOR_ItabWriter::write()", "1 -10688 0",
         [&] {
             // The refusal must leave the writer usable: after clearing the error, the last chunk
             // with key 104 is still accepted by it.
             const std::string refused = rc(w.writer->write(), ps);
             ps->clearError();
             w.tableChunk(104, 1, true);
             return concat({refused, " ", w.writerCode(w.writer->write(w.memory), ps)});
         }},
        {"KELDOR_ItabWriter::getServerProcessingTime()", "true",
         [&] { return truth(w.writer->getServerProcessingTime() >= 0); }},
        {"KELDOR_ItabWriter::close()", "'100:w100,101:w101,102:w102,103:w103,104:w104'",
         [&] {
             // The three chunks of 2, 2 and 1 rows must have arrived together. The writer's error
             // is read before anything else is called, and the commit ends the transaction ahead
             // of the check.
             w.writer->close();
             w.noted += World::errorOf("writer", w.writer);
             w.step(w.c->commit(), "commit", w.c);
             return "'" + w.rowsOf("sweep_written") + "'";
         }},
        // Not offered.
        {"KELDOR_PreparedStatement::executeInsertItab(KELDOR_ShmDescriptor&, "
         "KELDOR_ItabDescriptor&, "
         "KELDOR_ItabChunkMetadata&, bool)",
         "1", [&] { return rc(ps->executeInsertItab(w.memory, w.table, w.header, false)); }},
    };
}

Rows workloadRows(World& w) {
    // The getters have the same form, so the rows pass a pointer to the one they test. It uses
    // w.context, which the first row has to fetch before.
    const auto figure = [&w](int64_t (KELDOR_WorkloadReplayContext::*get)()) {
        return number((w.context->*get)());
    };
    return {
        {"KELDOR_WorkloadReplayContext::getCpuTime()", "0",
         [=, &w] {
             // Taken from a statement that has run its commands in SetUp but nothing for workload
             // replay. The figures are all expected to be 0.
             w.context = w.s->getWorkloadReplayContext();
             return figure(&KELDOR_WorkloadReplayContext::getCpuTime);
         }},
        {"KELDOR_WorkloadReplayContext::getWaitTime()", "0",
         [=] { return figure(&KELDOR_WorkloadReplayContext::getWaitTime); }},
        {"KELDOR_WorkloadReplayContext::getMemoryUsed()", "0",
         [=] { return figure(&KELDOR_WorkloadReplayContext::getMemoryUsed); }},
        {"KELDOR_WorkloadReplayContext::getNetworkSendingTime()", "0",
         [=] { return figure(&KELDOR_WorkloadReplayContext::getNetworkSendingTime); }},
        {"KELDOR_WorkloadReplayContext::getNetworkReceivingTime()", "0",
         [=] { return figure(&KELDOR_WorkloadReplayContext::getNetworkReceivingTime); }},
        {"KELDOR_WorkloadReplayContext::getLockWaitDuration()", "0",
         [=] { return figure(&KELDOR_WorkloadReplayContext::getLockWaitDuration); }},
        {"KELDOR_WorkloadReplayContext::getCompileTime()", "0",
         [=] { return figure(&KELDOR_WorkloadReplayContext::getCompileTime); }},
        {"KELDOR_WorkloadReplayContext::getStatementDependencyWaitTime()", "0",
         [=] { return figure(&KELDOR_WorkloadReplayContext::getStatementDependencyWaitTime); }},
        {"KELDOR_WorkloadReplayContext::clear()", "0",
         [=, &w] {
             // The figures were 0 before, so this row shows that clear can be called and does not
             // disturb them.
             w.context->clear();
             return figure(&KELDOR_WorkloadReplayContext::getCpuTime);
         }},
    };
}

// Every scenario in the order the sweep runs them.
const std::vector<std::pair<const char*, Rows (*)(World&)>> kScenarios = {
    {"environment", environmentRows},
    {"properties and errors", propertyAndErrorRows},
    {"connection", connectionRows},
    {"statement", statementRows},
    {"prepared statement", preparedRows},
    {"batch", batchRows},
    {"result set", resultSetRows},
    {"metadata", metadataRows},
    {"LOB", lobRows},
    {"table transfer", tableRows},
    {"workload replay", workloadRows},
};

// ---------------------------------------------------------------- the sweep

class HandleSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One server for the tests of this suite, since starting it for each would take longer.
        // What one test writes is therefore still there for the next, and SetUp has to make the
        // tables afresh.
        s_server = new keldor::test::LoopbackServer(1);
        // The user must exist before the first SetUp logs on with it. It stays for the life of the
        // server, so this is done once.
        s_server->control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) +
                          "\", \"password\": \"" + Password + "\"");
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_server->running());
        // Filled in before anything else is used, as host() reads the port from the server and
        // another() needs the environment.
        w.server = s_server;
        w.environment = &environment;
        w.c = environment.createConnection();
        ASSERT_NE(nullptr, w.c);
        KELDOR_ConnectProperties properties;
        // Needed on the main connection by the row for isScrollableCursorSupported and by the rows
        // that move backwards through a result set.
        properties.setProperty("SCROLLABLERESULT", "TRUE");
        ASSERT_EQ(KELDOR_OK, w.c->connect(w.host().c_str(), "KELDOR", User, Password, properties))
            << w.c->error().getErrorText();
        // A handle the connection could not make leaves its error there,
        // until the next call clears it.
        const auto connectionError = [&] {
            return std::to_string(w.c->error().getErrorCode()) + " " + w.c->error().getErrorText();
        };
        w.s = w.c->createStatement();
        ASSERT_NE(nullptr, w.s) << connectionError();
        w.ps = w.c->createPreparedStatement();
        ASSERT_NE(nullptr, w.ps) << connectionError();
        w.batch = w.c->createBatchPreparedStatement();
        ASSERT_NE(nullptr, w.batch) << connectionError();
        // The tables are dropped first because an earlier test on the same server may have left
        // them with rows. The rows expect complete table contents, so each test has to begin with
        // empty tables, apart from the five rows w1 to w5 in sweep_table.
        for (const char* sql :
             {"DROP TABLE IF EXISTS sweep_keys", "DROP TABLE IF EXISTS sweep_pairs",
              "DROP TABLE IF EXISTS sweep_lobs", "DROP TABLE IF EXISTS sweep_table",
              "DROP TABLE IF EXISTS sweep_written",
              "CREATE TABLE sweep_keys (k INTEGER NOT NULL, t NVARCHAR(20))",
              "CREATE TABLE sweep_pairs (k INTEGER NOT NULL, t NVARCHAR(20))",
              "CREATE TABLE sweep_lobs (k INTEGER, b BLOB)",
              "CREATE TABLE sweep_table (k INTEGER, t NVARCHAR(10))",
              "CREATE TABLE sweep_written (k INTEGER, t NVARCHAR(10))",
              "INSERT INTO sweep_table WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
              "FROM n WHERE i < 5) SELECT i, 'w' || i FROM n"})
            ASSERT_EQ(KELDOR_OK, w.s->execute(sql)) << sql << ": " << w.s->error().getErrorText();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even if SetUp has stopped at a failed assertion, so there may
        // be no connection to release.
        if (w.c == nullptr) return;
        // Not listed with the connection: released on its own.
        w.c->releaseStatement(w.batch);
        // Comes last, because releasing the batch needs the connection. The statements s and ps
        // are left to the connection.
        environment.releaseConnection(w.c);
    }
    // Runs the rows in order; each names its method when it fails.
    void sweep(const Rows& rows) {
        for (const Row& row : rows) {
            // Errors noted by the row before must not appear in the message of this one.
            w.noted.clear();
            const std::string outcome = row.call();
            // Reports a difference and goes on, so one run shows as many failing rows as possible.
            // As the rows build on each other, the first failure is the one to look at.
            EXPECT_EQ(row.expected, outcome) << row.signature << w.errors();
        }
    }

    inline static keldor::test::LoopbackServer* s_server = nullptr;
    // The order of these members matters: the environment uses the runtime and its allocator in
    // its destructor, so the runtime has to be declared before it and is destroyed after it.
    keldor::test::TestRuntime runtime;
    KELDOR_Environment environment{&runtime};
    World w;
};

TEST_F(HandleSweep, EnvironmentProfileAndConnectionHandles) {
    // The three tables share the connection, and connectionRows comes last because it switches
    // auto-commit off and leaves it off.
    sweep(environmentRows(w));
    sweep(propertyAndErrorRows(w));
    sweep(connectionRows(w));
}

TEST_F(HandleSweep, StatementAndBatchHandles) {
    // Must run before batchRows, which expects the keys 10, 11, 20 and 21 that these rows leave in
    // sweep_keys.
    sweep(statementRows(w));
    sweep(batchRows(w));
}

TEST_F(HandleSweep, PreparedStatementHandle) {
    sweep(preparedRows(w));
}

TEST_F(HandleSweep, ResultSetRowSetAndMetadataHandles) {
    // The scrolling rows need exactly these three rows, in sweep_keys, in key order: absolute(3)
    // is 'three' and getResultCount is 3.
    for (const char* sql :
         {"INSERT INTO sweep_keys VALUES (1, 'one')", "INSERT INTO sweep_keys VALUES (2, 'two')",
          "INSERT INTO sweep_keys VALUES (3, 'three')"})
        ASSERT_EQ(KELDOR_OK, w.s->execute(sql)) << sql << ": " << w.s->error().getErrorText();
    // Has to be set before the queries are executed, and query() executes on s. Without it the
    // moves by absolute, previous, first and relative would have no scrollable cursor.
    w.s->setResultSetType(KELDOR_Statement::SCROLL_INSENSITIVE);
    sweep(resultSetRows(w));
    w.s->setResultSetType(KELDOR_Statement::FORWARD_ONLY);
    sweep(metadataRows(w));
}

TEST_F(HandleSweep, LOBHandle) {
    std::string blob;
    // The alphabet repeated, so the content at a position can be worked out: position p holds
    // letter (p - 1) % 26, counted from a. Position 3 is 'c' and position 24 is 'x', as the LOB
    // rows expect.
    for (int i = 0; i < 3000; ++i) blob += static_cast<char>('a' + i % 26);
    KELDOR_Length length = static_cast<KELDOR_Length>(blob.size());
    int key = 1;
    KELDOR_Length keyLength = 4;
    ASSERT_EQ(KELDOR_OK, w.ps->prepare("INSERT INTO sweep_lobs (k, b) VALUES (?, ?)"))
        << w.ps->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, w.ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, 4, false))
        << w.ps->error().getErrorText();
    // Bound as plain binary data with its full length, so that reading LOBs does not depend on
    // writing through a LOB handle, which is tested later in the same sweep.
    ASSERT_EQ(KELDOR_OK,
              w.ps->bindParameter(2, KELDOR_HOSTTYPE_BINARY, blob.data(), &length, length, false))
        << w.ps->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, w.ps->execute()) << w.ps->error().getErrorText();
    sweep(lobRows(w));
}

TEST_F(HandleSweep, TableTransferHandles) {
    sweep(tableRows(w));
}

TEST_F(HandleSweep, WorkloadReplayHandle) {
    sweep(workloadRows(w));
}

// ---------------------------------------------------------------- completeness

// A parameter list without names or defaults, blanks removed:
// "const char* sql, KELDOR_Length n" gives "constchar*,KELDOR_Length".
std::string parameterTypes(const std::string& list) {
    std::vector<std::string> parts;
    // Counts open brackets, so that commas inside a parameter that is itself a function pointer do
    // not split it.
    int depth = 0;
    std::string current;
    static const keldor::test::Regex blanks(R"(\s+)");
    // Line breaks and runs of blanks in the header become one blank, since the patterns below look
    // for the name at the end of a line of text. The remaining blanks are needed until then and go
    // at the end.
    for (char ch : blanks.replaceAll(list, " ")) {
        if (ch == '(') ++depth;
        if (ch == ')') --depth;
        // "int a, void (*f)(int, int)" has three commas and gives two parts, because the last
        // comma stands inside brackets at depth 1.
        if (ch == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    if (!current.empty()) parts.push_back(current);
    std::string out;
    // Takes the last word as the name if a blank, *, &, : or > stands before it: "const char* sql"
    // gives "const char*". A type of a single word, such as "bool", has nothing before it and
    // stays whole.
    static const keldor::test::Regex named(R"(^(.*[\*&\s:>])\s*[A-Za-z_]\w*\s*$)");
    // The name of a function pointer stands in the middle, so it needs a pattern of its own. Group
    // 1 is the return type, group 2 the inner parameter list, which goes through this function
    // again.
    static const keldor::test::Regex pointerToFunction(R"(^(.*)\(\s*\*\s*\w+\s*\)\s*\((.*)\)\s*$)");
    for (std::string p : parts) {
        // The default value is cut off first, because the pattern looks for the name at the very
        // end: "bool b = true" becomes "bool b" and then "bool".
        if (const auto eq = p.find('='); eq != std::string::npos) p.erase(eq);
        std::vector<std::string> m;
        if (pointerToFunction.matchWhole(p, m))
            p = m[1] + "(*)(" + parameterTypes(m[2]) + ")";
        else if (named.matchWhole(p, m))
            p = m[1];
        if (!out.empty()) out += ",";
        out += p;
    }
    // Rows and headers break and space their types differently. Without blanks "long long" and
    // "long  long" compare equal, and the rows' signatures are treated alike by normalized().
    out.erase(
        std::remove_if(out.begin(), out.end(), [](unsigned char ch) { return std::isspace(ch); }),
        out.end());
    return out;
}

// "Class::name(types)" without blanks, as parameterTypes writes the types.
std::string normalized(const std::string& signature) {
    // The first bracket ends the name. For "KELDOR_ErrorHndl::operator bool()" the head becomes
    // "KELDOR_ErrorHndl::operatorbool", the same as publicMethodsOf makes of the declaration.
    const auto open = signature.find('(');
    std::string head = signature.substr(0, open);
    head.erase(
        std::remove_if(head.begin(), head.end(), [](unsigned char ch) { return std::isspace(ch); }),
        head.end());
    // Looks for the last closing bracket, so that the brackets of a function pointer parameter
    // stay inside the list. Names are not removed here; the rows have to leave them out.
    std::string types = signature.substr(open + 1, signature.rfind(')') - open - 1);
    types.erase(std::remove_if(types.begin(), types.end(),
                               [](unsigned char ch) { return std::isspace(ch); }),
                types.end());
    return head + "(" + types + ")";
}

// The public methods each exported class of the header declares.
std::vector<std::string> publicMethodsOf(const std::string& header) {
    std::string source;
    {
        std::istringstream lines(header);
        for (std::string line; std::getline(lines, line);) {
            // Comments go before anything is counted, since a brace, a semicolon or a word like
            // "public:" in one would otherwise be taken for code.
            if (const auto comment = line.find("//"); comment != std::string::npos)
                line.erase(comment);
            source += line + "\n";
        }
    }
    std::vector<std::string> methods;
    // Needs the export macro and an opening brace. A forward declaration ends in a semicolon
    // before any brace and does not match; a list of base classes may stand in between.
    static const keldor::test::Regex classHead(R"(class\s+KELDOR_API\s+(\w+)[^{;]*\{)");
    for (const keldor::test::RegexMatch& head : classHead.allMatches(source)) {
        const std::string& cls = head.groups[1];
        // The body with nested braces (enums, inline bodies) cut out.
        std::string body;
        // Starts right behind the opening brace of the class, which is why the depth begins at 1.
        // The loop ends when the matching brace brings it to 0.
        std::size_t i = head.position + head.length;
        for (int depth = 1; i < source.size() && depth > 0; ++i) {
            const char ch = source[i];
            if (ch == '{') {
                ++depth;
            } else if (ch == '}') {
                --depth;
                // The semicolon takes the place of a body that was cut out: "int f() { return 1; }
                // int g();" becomes two declarations and not one.
                if (depth == 1) body += ';';
            } else if (depth == 1) {
                body += ch;
            }
        }
        // Members of a class are private until a label says otherwise.
        bool isPublic = false;
        std::istringstream statements(body);
        for (std::string d; std::getline(statements, d, ';');) {
            // Text is split at semicolons, so a label stands in front of the first declaration
            // after it, as in "public: int f()". The label is cut off and holds for the
            // declarations that follow until the next one.
            for (const char* access : {"public:", "protected:", "private:"}) {
                if (const auto at = d.find(access); at != std::string::npos) {
                    isPublic = std::string(access) == "public:";
                    d.erase(0, at + std::strlen(access));
                }
            }
            const auto open = d.find('(');
            // Leaves out what has no parameter list, such as fields and enumerations, and also
            // deleted functions and assignment operators, which no row could usefully call.
            if (!isPublic || open == std::string::npos || d.find("= delete") != std::string::npos ||
                d.find("operator=") != std::string::npos)
                continue;
            std::string name;
            // A conversion operator has a blank in its name, so it is taken from the word operator
            // up to the bracket. Going back over letters, as below, would give just "bool".
            if (const auto op = d.find("operator"); op != std::string::npos && op < open) {
                name = d.substr(op, open - op);
            } else {
                // Goes back from the bracket over letters, digits, underscores and the tilde to
                // the start of the name, which leaves the return type behind: "long
                // getRowNumber()" gives getRowNumber.
                std::size_t start = open;
                while (start > 0 && (std::isalnum(static_cast<unsigned char>(d[start - 1])) ||
                                     d[start - 1] == '_' || d[start - 1] == '~'))
                    --start;
                name = d.substr(start, open - start);
            }
            name.erase(std::remove_if(name.begin(), name.end(),
                                      [](unsigned char ch) { return std::isspace(ch); }),
                       name.end());
            // Constructors and destructors have no rows of their own; SetUp, TearDown and the rows
            // that make local handles run them.
            if (name == cls || name == "~" + cls) continue;
            // Finds the bracket that closes the list and not the first one, which may belong to a
            // function pointer. What comes after it, such as const, is dropped, as the rows do not
            // write it either.
            int depth = 0;
            std::size_t close = open;
            for (; close < d.size(); ++close) {
                if (d[close] == '(') ++depth;
                if (d[close] == ')' && --depth == 0) break;
            }
            methods.push_back(cls + "::" + name + "(" +
                              parameterTypes(d.substr(open + 1, close - open - 1)) + ")");
        }
    }
    return methods;
}

TEST(HandleSweepCompleteness, EveryPublicMethodHasARow) {
    // Its handles are null. That is enough, because the row functions build their lambdas without
    // calling them; a new row function has to keep to that.
    World unused;
    // A set, so several rows for one method, such as the two for
    // KELDOR_PreparedStatement::execute(), count as one and count() below is 0 or 1.
    std::set<std::string> swept;
    for (const auto& scenario : kScenarios)
        for (const Row& row : scenario.second(unused)) swept.insert(normalized(row.signature));
    std::set<std::string> declared;
    // Reads the headers from the directory the build names, so a method added there is noticed
    // without a change to this test.
    for (const auto& entry : std::filesystem::directory_iterator(KELDOR_PUBLIC_HEADER_DIR)) {
        std::ifstream in(entry.path());
        ASSERT_TRUE(in) << entry.path();
        std::stringstream content;
        content << in.rdbuf();
        for (const std::string& method : publicMethodsOf(content.str())) declared.insert(method);
    }
    // With no headers read the loop over the declared methods would have nothing to check and
    // would pass. The number need not be exact, it just has to be out of reach for an empty or
    // half-read directory.
    EXPECT_GT(declared.size(), 200u) << "the headers were not read";
    // Checked both ways: a declared method must have a row, and a row must belong to a declared
    // method, so that rows for renamed or removed methods are found too.
    for (const std::string& method : declared)
        EXPECT_EQ(1u, swept.count(method)) << "no row for " << method;
    for (const std::string& row : swept)
        EXPECT_EQ(1u, declared.count(row)) << "row of no declared method: " << row;
}

}  // namespace
