// The transaction record's checked transitions and its trace dump.
#include "Interfaces/KELDOR/impl/connection/Transaction.hpp"

#include <cstdio>
#include <cstring>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "ubx/base/exception.hpp"

namespace KELDOR {

// The copy allocates from the source's allocator. An empty source may have none, so the size is
// tested before m_allocator is dereferenced.
TransactionToken::TransactionToken(const TransactionToken& other) {
    if (other.m_size != 0) setData(other.data(), other.m_size, *other.m_allocator);
}

TransactionToken& TransactionToken::operator=(const TransactionToken& other) {
    // Without this test a self-assignment would clear the very bytes it is about to copy.
    if (this == &other) return *this;
    clear();
    if (other.m_size != 0) setData(other.data(), other.m_size, *other.m_allocator);
    return *this;
}

TransactionToken::~TransactionToken() { clear(); }

// The old block is freed before m_allocator changes, because clear() must return it to the
// allocator it came from. For the same reason data must not point into this token's own storage. A
// token of 16 bytes stays in m_fast; one of 17 goes to the heap.
void TransactionToken::setData(const unsigned char* data, std::size_t length, ubxc::allocator& allocator) {
    clear();
    m_allocator = &allocator;
    if (length == 0) return;
    if (length <= FastSize) {
        std::memcpy(m_fast, data, length);
    } else {
        m_heap = static_cast<unsigned char*>(allocator.allocate(length));
        std::memcpy(m_heap, data, length);
    }
    // The size is set last because data() picks the storage by it. If the allocation throws, the
    // token is left empty and does not claim a heap block it lacks.
    m_size = length;
}

void TransactionToken::clear() {
    if (m_heap != nullptr) m_allocator->deallocate(m_heap);
    m_heap = nullptr;
    m_size = 0;
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const TransactionToken& token) {
    if (token.isEmpty()) return os << "T[NIL]";
    static const char digits[] = "0123456789ABCDEF";
    os << "T[";
    for (std::size_t i = 0; i < token.size(); ++i) {
        // The high four bits give the first digit and the low four the second: 0x3A prints as
        // "3A".
        const char pair[3] = {digits[token.data()[i] >> 4], digits[token.data()[i] & 15], 0};
        os << pair;
    }
    return os << "]";
}

Transaction::Transaction(ubxc::allocator& allocator)
    : writeTransactionMembers(allocator), readTransactionMembers(allocator), m_allocator(allocator) {}

namespace {

// File and line are passed in so that the exception names the check that failed and not this
// helper.
[[noreturn]] void raise(const ubxc::impl::ErrorCodeImpl& code, const char* file, int line) {
    ubxc::tThrow(ubxc::exception(file, line, code));
}

}  // namespace

void Transaction::assertIsStarter(int id) const {
    // With no primary set, primaryConnection is 0 and an id of 0 would pass. Callers that need a
    // real primary therefore call assertPrimaryConnectionIsSet as well.
    if (id != primaryConnection) raise(KELDOR__ERR_KELDOR_TRANSACTION_STARTED_ON_OTHER_CONNECTION(), __FILE__, __LINE__);
}

void Transaction::assertPrimaryConnectionIsSet() const {
    if (primaryConnection == 0) raise(KELDOR__ERR_KELDOR_NO_PRIMARY_CONNECTION_SET(), __FILE__, __LINE__);
}

void Transaction::assertIsMember(int id) const {
    if (!isTransactionParticipant(id)) {
        // Sixteen bytes hold a 32-bit int in decimal: the longest, -2147483648, takes 11
        // characters and the terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%d", id);
        ubxc::exception e(__FILE__, __LINE__, KELDOR__ERR_KELDOR_CONNECTION_NOT_MEMBER_OF_TRANSACTION());
        e << ubxc::msgarg_text("id", text);
        ubxc::tThrow(e);
    }
}

// Stricter than assertIsMember: a session that has only joined for reading fails here, with the
// same error code.
void Transaction::assertIsWriteTransactionMember(int id) const {
    if (!isWriteTransactionParticipant(id)) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", id);
        ubxc::exception e(__FILE__, __LINE__, KELDOR__ERR_KELDOR_CONNECTION_NOT_MEMBER_OF_TRANSACTION());
        e << ubxc::msgarg_text("id", text);
        ubxc::tThrow(e);
    }
}

void Transaction::setToken(int id, const unsigned char* data, std::size_t length) {
    // Checked first, so that a missing primary is reported as such and not as a transaction
    // started on another connection.
    assertPrimaryConnectionIsSet();
    assertIsStarter(id);
    token.setData(data, length, m_allocator);
}

// In the first two states the starter must already be recorded as primary. Inside a write
// transaction nothing changes and the id is only checked. Take primary 3: with write members {3},
// id 4 is refused as not the starter; with {3, 5}, id 5 passes and id 4 is refused as no member.
void Transaction::onWriteTransactionStarted(int id) {
    switch (state) {
    case NO_TRANSACTION:
        assertIsStarter(id);
        // The insert precedes the state change, so if it throws the state still says that no
        // transaction is open.
        writeTransactionMembers.insert(id);
        state = WRITE_TRANSACTION;
        break;
    case READ_TRANSACTION:
        assertIsStarter(id);
        moveToWriteMembers(id);
        state = WRITE_TRANSACTION;
        break;
    case WRITE_TRANSACTION:
        if (writeTransactionMembers.size() == 1) {
            assertPrimaryConnectionIsSet();
            assertIsStarter(id);
        } else {
            assertIsWriteTransactionMember(id);
        }
        break;
    }
}

// Inside an open transaction this is a membership check, met by read and write members alike. A
// write transaction is not lowered to a read one.
void Transaction::onReadTransactionStarted(int id) {
    if (state == NO_TRANSACTION) {
        assertIsStarter(id);
        readTransactionMembers.insert(id);
        state = READ_TRANSACTION;
    } else {
        assertIsMember(id);
    }
}

void Transaction::onJoinToReadTransaction(int id) {
    if (state == NO_TRANSACTION) raise(KELDOR__ERR_KELDOR_NO_TRANSACTION_STARTED(), __FILE__, __LINE__);
    readTransactionMembers.insert(id);
}

void Transaction::onJoinToWriteTransaction(int id) {
    if (state == NO_TRANSACTION) raise(KELDOR__ERR_KELDOR_NO_TRANSACTION_STARTED(), __FILE__, __LINE__);
    // A further session enters a write transaction through its distributed transaction token, so
    // setToken must have stored a non-empty one before the join.
    if (token.isEmpty()) raise(KELDOR__ERR_KELDOR_NO_XA_TRANSACTION_STARTED(), __FILE__, __LINE__);
    moveToWriteMembers(id);
}

// Makes the primary a write member whatever the state was; unlike onWriteTransactionStarted, it
// does not look at the state first. The state changes after the members have moved, so a throwing
// insert leaves it alone.
void Transaction::switchToWriteTransaction(int id) {
    assertIsStarter(id);
    moveToWriteMembers(id);
    state = WRITE_TRANSACTION;
}

// The insert is the only step that allocates: it goes first, so a shortage
// leaves the id where it was and the record as it was.
void Transaction::moveToWriteMembers(int id) {
    writeTransactionMembers.insert(id);
    readTransactionMembers.erase(id);
}

// Returns the record to its initial state but raises the transaction count, even if no transaction
// was open. The primary is forgotten too, so it must be set again before the next start passes
// assertIsStarter.
void Transaction::end() {
    state = NO_TRANSACTION;
    primaryConnection = 0;
    token.clear();
    writeTransactionMembers.clear();
    readTransactionMembers.clear();
    int64_t count = transactionCount.load();
    // A failed exchange loads the current value into count, so the next try adds one to that and
    // no increment by another thread is lost.
    while (!transactionCount.compare_exchange_weak(count, count + 1)) {
    }
    commandsInTransaction = 0;
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, TransactionStatus state) {
    switch (state) {
    case NO_TRANSACTION: return os << "NO TRANSACTION";
    case READ_TRANSACTION: return os << "READ TRANSACTION";
    case WRITE_TRANSACTION: return os << "WRITE TRANSACTION";
    }
    // Reached for a value outside the enumeration, which is printed as its number: 7 gives
    // "INVALID (7)".
    return os << "INVALID (" << static_cast<int>(state) << ")";
}

namespace {

void printMembers(ubxc::basic_ostream<char>& os, const ClientConnectionIDSet& ids) {
    // The separator starts empty and becomes a comma after the first id, so the ids 1 and 4 print
    // as "1, 4" and an empty set prints nothing.
    const char* separator = "";
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        os << separator << *it;
        separator = ", ";
    }
}

}  // namespace

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const Transaction& transaction) {
    os << "TRANSACTION:" << ubxc::endl;
    os << "  STATE: " << transaction.getState() << ubxc::endl;
    os << "  PRIMARY: " << transaction.getPrimaryConnection() << ubxc::endl;
    if (transaction.getState() != NO_TRANSACTION) {
        os << "  TRANSACTION MEMBERS (READ): [";
        printMembers(os, transaction.getReadTransactionMembers());
        os << "]" << ubxc::endl << "  TRANSACTION MEMBERS (WRITE): [";
        printMembers(os, transaction.getWriteTransactionMembers());
        os << "]" << ubxc::endl;
    }
    return os;
}

}  // namespace KELDOR
