// The exported connection handle and the base of every handle of a
// connection's object. Each method tests the handle, finds the connection
// behind it (setting the out-of-memory state when there is none), clears
// the connection's error where the interface says so, and forwards; an
// exception of the connection becomes an error of the connection.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/prepared/BatchPreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementHandleSupport.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"

using KELDOR::handles::guarded;
using KELDOR::handles::isNull;

namespace {
using KELDOR_StringEncodingType::Encoding::Ascii;
// The connect overloads that take no lengths pass this in place of a byte count for each of their
// four strings.
constexpr long long Terminated = -3;

// Tells forward whether to clear the connection's error before the call. With No, an error
// recorded earlier stays readable after the call.
enum class Reset { No, Yes };

// The connection behind the handle; null (after setting the out-of-memory
// state on the handle's error) when the handle has no storage or object.
KELDOR::Connection* connectionOf(KELDOR_Connection& handle) {
    // The downcast holds because a KELDOR_Connection is constructed over a KELDOR::Connection and
    // nothing else. A handle class over another kind of item must not be passed through here.
    KELDOR::ConnectionItem* item = KELDOR::handles::itemOf(handle);
    if (item != nullptr) return static_cast<KELDOR::Connection*>(item);
    // Storage without an object still has an error handle of its own, so the state is set there. A
    // handle without storage has no place for it; error() answers for that one with its shared
    // out-of-memory object.
    if (handle.m_citem != nullptr) handle.m_citem->errorHandle().setMemoryAllocationFailed();
    return nullptr;
}

// The storage check, the error reset and the forward under the exception
// guard; noStorage is the result without a connection, failure the result
// when the call throws.
template <class R, class Call>
R forward(KELDOR_Connection& handle, R noStorage, R failure, Reset reset, Call&& call) {
    // The lookup stays outside the guard, because the guard needs a connection on which to record
    // an exception. Without one the call never runs, so whatever it captures by reference keeps
    // its old value.
    KELDOR::Connection* connection = connectionOf(handle);
    if (connection == nullptr) return noStorage;
    return guarded(*connection, failure, [&]() -> R {
        // Clearing comes before the call, so an error the call records is still there when the
        // caller asks for it. It also runs under the guard: if clearing throws, the result is
        // failure and the call is skipped.
        if (reset == Reset::Yes) connection->clearError();
        return call(*connection);
    });
}

// A missing connection and an exception both give KELDOR_NOT_OK here. KELDOR_INVALID_OBJECT is the
// public methods' own answer for a null handle, given before they get this far.
template <class Call>
KELDOR_Retcode forwardRetcode(KELDOR_Connection& handle, Reset reset, Call&& call) {
    return forward(handle, KELDOR_NOT_OK, KELDOR_NOT_OK, reset, call);
}
} // namespace

// ---------------------------------------------------------------- item

KELDOR_ConnectionItem::KELDOR_ConnectionItem(KELDOR::ConnectionItem* item, bool isConnection,
                                             KELDOR_Connection* connection)
    : m_citem(nullptr) {
    // A null item also ends with null storage, so such a handle looks the same to error() as one
    // that found no memory.
    if (item == nullptr) return;
    // A handle whose storage finds no memory is the out-of-memory handle
    // (null storage, see error()): no exception leaves the constructor.
    ubxc::allocator& allocator = *item->getAllocator();
    // Both kinds of record get a block of the larger, derived type's size, so the one allocation
    // fits whichever is constructed in it below.
    void* block = allocator.allocateNoThrow(sizeof(KELDOR_ConnectionItemStorageForConnection));
    if (block == nullptr) return;
    try {
        // The flag decides which record type really lies in the block. connectionRecordOf later
        // casts m_citem to the connection's type without a check, so a KELDOR_Connection has to be
        // built with true.
        if (isConnection)
            m_citem = new (block)
                KELDOR_ConnectionItemStorageForConnection(static_cast<KELDOR::Connection*>(item), connection);
        else
            m_citem = new (block) KELDOR_ConnectionItemStorage(item);
    } catch (...) {
        // Placement new does not give the block back when the constructor throws, so it is
        // returned here by hand. The null pointer then marks the handle as one without storage.
        allocator.deallocate(block);
        m_citem = nullptr;
    }
}

// Also runs for handles whose constructor left m_citem null. The record was placed in allocator
// memory, so a plain delete would not fit it.
KELDOR_ConnectionItem::~KELDOR_ConnectionItem() { KELDOR::handles::destroyStorage(*this); }

KELDOR_ErrorHndl& KELDOR_ConnectionItem::error() {
    // The handle is tested before m_citem is read through it. All handles without storage share
    // the one static object, so the returned reference does not depend on the handle's lifetime.
    if (isNull(this) || m_citem == nullptr) {
        // Set once (a thread-safe static), then only read.
        static KELDOR_ErrorHndl noStorage(&KELDOR::Error::getOutOfMemoryError());
        return noStorage;
    }
    // The handle's error is pointed at the item's error anew on each call. Without an item it is
    // returned as it stands, which keeps the out-of-memory state that connectionOf may have set on
    // it.
    if (m_citem->item() != nullptr) {
        try {
            KELDOR::handles::pointErrorHandle(m_citem->errorHandle(), &m_citem->item()->applicationCheckError());
        } catch (...) {
            // If the item's error cannot be reached, the failure goes on the handle's own error,
            // so the caller gets a usable reference and no exception.
            m_citem->errorHandle().setMemoryAllocationFailed();
        }
    }
    return m_citem->errorHandle();
}

void KELDOR_ConnectionItem::clearError() {
    if (isNull(this)) return;
    KELDOR::ConnectionItem* item = KELDOR::handles::itemOf(*this);
    // Returning here leaves the handle's own error alone, so an out-of-memory state on a handle
    // without an object is not wiped by clearing.
    if (item == nullptr) return;
    KELDOR::handles::guardedVoid(*item, [&] { item->clearError(); });
}

// ---------------------------------------------------------------- connection

KELDOR_Connection::KELDOR_Connection(KELDOR::Connection* connection)
    : KELDOR_ConnectionItem(connection, true, this) {}

// The record belongs to the base class, whose destructor destroys it; nothing is left to do here.
KELDOR_Connection::~KELDOR_Connection() = default;

// The overloads that take properties and separate logon strings all end in this one, so the test
// for usable properties is made once for them.
KELDOR_Retcode KELDOR_Connection::connect(const char* servernode, long long servernodeLength, const char* serverdb,
                                          long long serverdbLength, const char* username, long long usernameLength,
                                          const char* password, long long passwordLength,
                                          KELDOR_StringEncodingType::Encoding userpwdEncoding,
                                          const KELDOR_ConnectProperties& properties) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardRetcode(*this, Reset::Yes, [&](KELDOR::Connection& c) {
        // Null m_prop means the properties object found no memory when it was made. No connect is
        // tried, and since forward has already cleared the old error, the shortage recorded here
        // is what the caller reads.
        if (properties.m_prop == nullptr) {
            c.applicationCheckError().addMemoryAllocationFailed(1);
            return KELDOR_NOT_OK;
        }
        return c.connect(servernode, servernodeLength, serverdb, serverdbLength, username, usernameLength, password,
                         passwordLength, userpwdEncoding, *properties.m_prop, nullptr);
    });
}

KELDOR_Retcode KELDOR_Connection::connect(const KELDOR_ConnectProperties& properties) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // All four logon strings go in with length 0, so only the properties say anything about the
    // connection wanted.
    return connect("", 0, "", 0, "", 0, "", 0, Ascii, properties);
}

KELDOR_Retcode KELDOR_Connection::connect(const char* servernode, const char* serverdb, const char* username,
                                          const char* password, KELDOR_StringEncodingType::Encoding userpwdEncoding,
                                          const KELDOR_ConnectProperties& properties) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // From here the call reaches the form with explicit lengths, where handle, connection and
    // properties are tested and the error is cleared.
    return connect(servernode, Terminated, serverdb, Terminated, username, Terminated, password, Terminated,
                   userpwdEncoding, properties);
}

KELDOR_Retcode KELDOR_Connection::connect(const char* servernode, const char* serverdb, const char* username,
                                          const char* password, const KELDOR_ConnectProperties& properties) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // Ascii is the encoding when the caller names none. The call passes through two more
    // overloads: the first adds Terminated for the four lengths, the second forwards to the
    // connection.
    return connect(servernode, serverdb, username, password, Ascii, properties);
}

// Without properties there is no m_prop to test, so this form goes straight to the connection. The
// two overloads below end here, just as those with properties end in the longer form.
KELDOR_Retcode KELDOR_Connection::connect(const char* servernode, long long servernodeLength, const char* serverdb,
                                          long long serverdbLength, const char* username, long long usernameLength,
                                          const char* password, long long passwordLength,
                                          KELDOR_StringEncodingType::Encoding userpwdEncoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardRetcode(*this, Reset::Yes, [&](KELDOR::Connection& c) {
        return c.connect(servernode, servernodeLength, serverdb, serverdbLength, username, usernameLength, password,
                         passwordLength, userpwdEncoding);
    });
}

KELDOR_Retcode KELDOR_Connection::connect(const char* servernode, const char* serverdb, const char* username,
                                          const char* password, KELDOR_StringEncodingType::Encoding userpwdEncoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return connect(servernode, Terminated, serverdb, Terminated, username, Terminated, password, Terminated,
                   userpwdEncoding);
}

KELDOR_Retcode KELDOR_Connection::connect(const char* servernode, const char* serverdb, const char* username,
                                          const char* password) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return connect(servernode, serverdb, username, password, Ascii);
}

// The URL and the command share one encoding. Callers need a modifiable properties object, which
// also keeps this form apart from the four-string overload when the arguments would fit both.
KELDOR_Retcode KELDOR_Connection::connect(const char* connectURL, long long connectURLLength,
                                          const char* connectCommand, long long connectCommandLength,
                                          KELDOR_StringEncodingType::Encoding encoding,
                                          KELDOR_ConnectProperties& properties) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardRetcode(*this, Reset::Yes, [&](KELDOR::Connection& c) {
        if (properties.m_prop == nullptr) {
            c.applicationCheckError().addMemoryAllocationFailed(1);
            return KELDOR_NOT_OK;
        }
        return c.connect(connectURL, connectURLLength, connectCommand, connectCommandLength, encoding,
                         *properties.m_prop);
    });
}

KELDOR_Retcode KELDOR_Connection::connect() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // Must stay non-const. A literal 0 converts to a null const char* as readily as to a length,
    // so the call below fits the four-string overload too; binding to a non-const reference is
    // what makes the URL form the better match. With a const object the four-string form would be
    // picked.
    KELDOR_ConnectProperties properties;
    return connect(nullptr, 0, nullptr, 0, Ascii, properties);
}

KELDOR_Retcode KELDOR_Connection::commit() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardRetcode(*this, Reset::Yes, [](KELDOR::Connection& c) { return c.commit(); });
}

KELDOR_Retcode KELDOR_Connection::rollback() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardRetcode(*this, Reset::Yes, [](KELDOR::Connection& c) { return c.rollback(); });
}

// There is no result code, so a failure shows only in error(). The zeros are there because forward
// needs a result type; the value is dropped.
void KELDOR_Connection::setAutoCommit(bool autocommit) {
    forward(*this, 0, 0, Reset::Yes, [&](KELDOR::Connection& c) {
        c.setAutoCommit(autocommit);
        return 0;
    });
}

bool KELDOR_Connection::getAutoCommit() {
    if (isNull(this)) return false;
    // False is also the answer without a connection or after an exception, so a caller who must
    // tell these apart has to look at error().
    return forward(*this, false, false, Reset::Yes, [](KELDOR::Connection& c) { return c.isAutoCommit(); });
}

KELDOR_Retcode KELDOR_Connection::setTransactionIsolation(unsigned level) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardRetcode(*this, Reset::Yes,
                          [&](KELDOR::Connection& c) { return c.setTransactionIsolation(level, false, false); });
}

unsigned KELDOR_Connection::getTransactionIsolation() {
    if (isNull(this)) return 0;
    // 0 stands for no connection and for an exception as well as for whatever level the connection
    // reports as 0.
    return forward(*this, 0u, 0u, Reset::Yes, [](KELDOR::Connection& c) { return c.getTransactionIsolation(); });
}

int KELDOR_Connection::getTransactionStatus() {
    if (isNull(this)) return 0;
    return forward(*this, 0, 0, Reset::Yes, [](KELDOR::Connection& c) {
        // The hold lasts to the end of the lambda, so the state is copied into an int while it is
        // still held, and it ends on an exception too.
        KELDOR::RequestHold hold(c);
        return static_cast<int>(c.getTransaction().getState());
    });
}

bool KELDOR_Connection::isDistributedTransaction() {
    if (isNull(this)) return false;
    return forward(*this, false, false, Reset::Yes, [](KELDOR::Connection& c) {
        KELDOR::RequestHold hold(c);
        // Whether the transaction is distributed is read from its token alone: an empty one means
        // no. The token is looked at under the hold, as the state is above.
        return !c.getTransaction().getToken().isEmpty();
    });
}

void KELDOR_Connection::setSQLMode(KELDOR_SQLMode sqlmode) {
    // Stored as given, also a value outside the enumeration.
    forward(*this, 0, 0, Reset::Yes, [&](KELDOR::Connection& c) {
        // The cast keeps the number and translates nothing, so both enumerations have to number
        // their modes alike. A mode added to one needs the same value in the other.
        c.setSQLMode(static_cast<KELDOR::Connection::SQLMode>(sqlmode));
        return 0;
    });
}

void KELDOR_Connection::getCurrentSchema(char* buffer, KELDOR_StringEncodingType::Encoding encoding,
                                         long long bufferSize, long long* bufferLength) {
    forward(*this, 0, 0, Reset::Yes, [&](KELDOR::Connection& c) {
        // If there is no connection this line does not run, and neither buffer nor bufferLength is
        // written. Callers should set the length beforehand if they mean to read it regardless.
        c.getCurrentSchema(buffer, encoding, bufferSize, bufferLength);
        return 0;
    });
}

int KELDOR_Connection::getKernelVersion() {
    if (isNull(this)) return 0;
    return forward(*this, 0, 0, Reset::Yes, [](KELDOR::Connection& c) { return c.getKernelVersion(); });
}

bool KELDOR_Connection::isConnected() {
    if (isNull(this)) return false;
    // Asks the physical connections, so a handle with a valid object that is not connected gives
    // false. checkConnection below tests only that the object exists.
    return forward(*this, false, false, Reset::Yes,
                   [](KELDOR::Connection& c) { return c.getPhysicalConnections().isConnected(); });
}

bool KELDOR_Connection::isUnicodeDatabase() {
    if (isNull(this)) return false;
    // The answer is the same for any connection object, connected or not. Going through forward
    // still clears the error and gives false when there is no object.
    return forward(*this, false, false, Reset::Yes, [](KELDOR::Connection&) { return true; });
}

bool KELDOR_Connection::isScrollableCursorSupported() {
    if (isNull(this)) return false;
    // Runs without the reset, so asking this between a failed call and the reading of its error
    // does not lose that error.
    return forward(*this, false, false, Reset::No, [](KELDOR::Connection& c) {
        return c.isScrollableResultSetSupported();
    });
}

KELDOR_Retcode KELDOR_Connection::getConnectionFeatures(KELDOR_ConnectProperties& features) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardRetcode(*this, Reset::Yes, [&](KELDOR::Connection& c) {
        // The features are written into the object behind m_prop, so without one there is nowhere
        // to put them. The shortage is recorded on the connection, not on the properties.
        if (features.m_prop == nullptr) {
            c.applicationCheckError().addMemoryAllocationFailed(1);
            return KELDOR_NOT_OK;
        }
        return c.getConnectionFeatures(*features.m_prop);
    });
}

// No error reset: the cancel comes from another thread than the busy
// request's, whose error it must not clear.
KELDOR_Retcode KELDOR_Connection::cancel() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return cancel(false);
}

KELDOR_Retcode KELDOR_Connection::cancel(bool force) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // The guard still applies: an exception thrown by the cancel itself is recorded on the
    // connection and gives KELDOR_NOT_OK.
    return forwardRetcode(*this, Reset::No, [&](KELDOR::Connection& c) { return c.cancel(force); });
}

KELDOR_Retcode KELDOR_Connection::close() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // close, commitWorkRelease and disconnect run the same library call and differ only in its
    // flags: none set here, the first set by commitWorkRelease, the second by disconnect. A change
    // to the library's close affects all three.
    return forwardRetcode(*this, Reset::Yes, [](KELDOR::Connection& c) { return c.close(false, false, false); });
}

KELDOR_Retcode KELDOR_Connection::commitWorkRelease() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardRetcode(*this, Reset::Yes, [](KELDOR::Connection& c) { return c.close(true, false, false); });
}

KELDOR_Retcode KELDOR_Connection::disconnect() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardRetcode(*this, Reset::Yes, [](KELDOR::Connection& c) { return c.close(false, true, false); });
}

bool KELDOR_Connection::checkConnection() {
    if (isNull(this)) return false;
    // Uses itemOf and not connectionOf, so the test neither sets the out-of-memory state nor
    // clears an error.
    return KELDOR::handles::itemOf(*this) != nullptr;
}

KELDOR_ClientInfo* KELDOR_Connection::getClientInfo() {
    if (isNull(this)) return nullptr;
    // Gives forward a typed null from which to deduce its result type; a bare nullptr would not
    // match the pointer the lambda returns.
    KELDOR_ClientInfo* none = nullptr;
    return forward(*this, none, none, Reset::Yes, [&](KELDOR::Connection& c) {
        // The handle returned is part of this connection handle's record. Each call points the
        // same object at the client info again, so callers get the same address every time, must
        // not delete it, and lose it with the connection handle.
        m_citem->clientInfoHandle().m_prop = c.getClientInfo();
        return &m_citem->clientInfoHandle();
    });
}

void KELDOR_Connection::setTableTypes(void* tabTypes) {
    if (isNull(this)) return;
    KELDOR::Connection* connection = connectionOf(*this);
    if (connection == nullptr) return;
    // The pointer is handed on untyped, and the connection's error is left as it was. Without a
    // connection the offer is dropped, with only the out-of-memory state to show for it.
    connection->offerTableTypeCache(tabTypes);
}

void* KELDOR_Connection::getTableTypes() {
    if (isNull(this)) return nullptr;
    KELDOR::Connection* connection = connectionOf(*this);
    if (connection == nullptr) return nullptr;
    // Null can mean a null handle, no connection or simply no cache; the result alone does not
    // tell which.
    return connection->getTableTypeCache();
}

// ---------------------------------------------------------------- statements

namespace {
// A statement or prepared statement handle over statement, allocated from
// the connection's allocator; null when the handle or one of its records
// cannot be made.
bool connectionHandleComplete(const KELDOR_Statement& handle) {
    // Handle constructors report a shortage by leaving a record null instead of throwing, so the
    // records have to be looked at after construction.
    return handle.m_citem != nullptr && handle.m_cstmt != nullptr;
}
// A prepared statement handle has a third record, and is complete only with all three. The lambda
// in makeConnectionStatementHandle picks the overload by the handle type.
bool connectionHandleComplete(const KELDOR_PreparedStatement& handle) {
    return handle.m_citem != nullptr && handle.m_cstmt != nullptr && handle.m_pcstmt != nullptr;
}

// On null the library statement is still the caller's to release, as createListedStatement does. A
// new handle type needs its own connectionHandleComplete overload.
template <class Handle, class Library>
Handle* makeConnectionStatementHandle(KELDOR::Connection& connection, Library* statement) {
    return KELDOR::handles::makeHandle<Handle>(
        *connection.getAllocator(), [](Handle& h) { return connectionHandleComplete(h); }, statement);
}

// Needs a handle whose storage exists and was made as a connection's. The callers get here only
// after connectionOf has found the connection.
KELDOR_ConnectionItemStorageForConnection& connectionRecordOf(KELDOR_Connection& handle) {
    return *static_cast<KELDOR_ConnectionItemStorageForConnection*>(handle.m_citem);
}

// Unlinks the statement handle of record from the connection handle's list,
// destroys it and releases its library statement.
void releaseListedStatement(KELDOR_Connection& handle, KELDOR::Connection& connection,
                            KELDOR_StatementStorage& record) {
    // Read first, because the record goes away with the handle while the library statement is
    // still needed for the last step.
    KELDOR::Statement* implementation = record.getStatement();
    // A handle of another connection is not in this one's list, and its
    // memory is not this connection's: leave it alone.
    if (implementation != nullptr && implementation->getConnection() != &connection) return;
    // The order matters: unlinking needs the record alive, destroying the handle yields the raw
    // memory to deallocate, and the library statement goes last so that it outlives the handle
    // that refers to it.
    connectionRecordOf(handle).unlinkStatement(record);
    void* memory = KELDOR::handles::destroyStatementHandle(record);
    connection.getAllocator()->deallocate(memory);
    connection.releaseStatement(implementation);
}
} // namespace

namespace {
// createStatement and createPreparedStatement: the library statement, its
// handle, and the handle's place at the tail of the statement list.
template <class Handle, class Create>
Handle* createListedStatement(KELDOR_Connection& handle, Create&& create) {
    Handle* none = nullptr;
    return forward(handle, none, none, Reset::Yes, [&](KELDOR::Connection& c) -> Handle* {
        // A null statement leaves the shortage on the connection's error.
        auto* statement = create(c);
        if (statement == nullptr) return nullptr;
        // A handle that comes back is known to have its m_cstmt, which the append below
        // dereferences.
        Handle* made = makeConnectionStatementHandle<Handle>(c, statement);
        if (made == nullptr) {
            // No handle has taken the statement over, so it is given back here; otherwise it would
            // stay with the connection with nothing to release it through.
            c.releaseStatement(statement);
            c.applicationCheckError().addMemoryAllocationFailed(1);
            return nullptr;
        }
        // Listed in creation order; the connection's release destroys them.
        connectionRecordOf(handle).appendStatement(*made->m_cstmt);
        return made;
    });
}
} // namespace

KELDOR_Statement* KELDOR_Connection::createStatement() {
    if (isNull(this)) return nullptr;
    // The lambda chooses the library statement and the template argument the handle around it; the
    // two must belong together.
    return createListedStatement<KELDOR_Statement>(*this, [](KELDOR::Connection& c) { return c.createStatement(); });
}

KELDOR_PreparedStatement* KELDOR_Connection::createPreparedStatement() {
    if (isNull(this)) return nullptr;
    return createListedStatement<KELDOR_PreparedStatement>(
        *this, [](KELDOR::Connection& c) { return c.createPreparedStatement(); });
}

// No error reset; the handle is not listed.
KELDOR_BatchPreparedStatement* KELDOR_Connection::createBatchPreparedStatement() {
    if (isNull(this)) return nullptr;
    KELDOR::Connection* connection = connectionOf(*this);
    if (connection == nullptr) return nullptr;
    return guarded(*connection, static_cast<KELDOR_BatchPreparedStatement*>(nullptr),
                   [&]() -> KELDOR_BatchPreparedStatement* {
                       KELDOR::BatchPreparedStatement* batch = connection->createBatchPreparedStatement();
                       if (batch == nullptr) return nullptr;
                       // The completeness test accepts whatever was constructed, unlike that of
                       // the listed handles. The constructor also gets this connection handle,
                       // besides the batch.
                       auto* made = KELDOR::handles::makeHandle<KELDOR_BatchPreparedStatement>(
                           *connection->getAllocator(), [](KELDOR_BatchPreparedStatement&) { return true; }, batch,
                           this);
                       if (made == nullptr) {
                           // Undoes the creation as for the listed statements. Control then falls
                           // through to the return, which hands back the null.
                           connection->releaseBatchPreparedStatement(batch);
                           connection->applicationCheckError().addMemoryAllocationFailed(1);
                       }
                       return made;
                   });
}

void KELDOR_Connection::releaseStatement(KELDOR_Statement* statement) {
    if (isNull(this)) return;
    KELDOR::Connection* connection = connectionOf(*this);
    if (connection == nullptr) return;
    // A null or empty statement handle returns before the error is cleared, whereas the two
    // overloads below clear it first and test afterwards.
    if (isNull(statement) || statement->m_cstmt == nullptr) return;
    // A prepared statement handle passed as a statement goes as one.
    if (KELDOR_PreparedStatement* prepared = statement->m_cstmt->preparedHandle()) {
        // Called outside the guard and before any reset, since the overload for prepared
        // statements does both itself.
        releaseStatement(prepared);
        return;
    }
    KELDOR::handles::guardedVoid(*connection, [&] {
        connection->clearError();
        releaseListedStatement(*this, *connection, *statement->m_cstmt);
    });
}

void KELDOR_Connection::releaseStatement(KELDOR_PreparedStatement* statement) {
    if (isNull(this)) return;
    KELDOR::Connection* connection = connectionOf(*this);
    if (connection == nullptr) return;
    KELDOR::handles::guardedVoid(*connection, [&] {
        // Cleared before the release, so an error raised while releasing is the one left for the
        // caller. This happens for a null statement too.
        connection->clearError();
        if (isNull(statement) || statement->m_cstmt == nullptr) return;
        releaseListedStatement(*this, *connection, *statement->m_cstmt);
    });
}

// Batch handles are not in the statement list, so there is nothing to unlink, and
// releaseListedStatement is not used.
void KELDOR_Connection::releaseStatement(KELDOR_BatchPreparedStatement* statement) {
    if (isNull(this)) return;
    KELDOR::Connection* connection = connectionOf(*this);
    if (connection == nullptr) return;
    KELDOR::handles::guardedVoid(*connection, [&] {
        connection->clearError();
        if (isNull(statement)) return;
        // A batch of another connection is that one's to release, and its
        // handle's memory is not this connection's: leave it alone.
        if (statement->m_statement != nullptr && statement->m_statement->getConnection() != connection) return;
        // Its destructor gives the batch back to the connection.
        KELDOR::handles::destroyHandle(*connection->getAllocator(), statement);
    });
}
