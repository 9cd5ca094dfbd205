// The client's record of the transaction of one logical connection: its
// state, primary physical connection, read and write members, distributed
// transaction token and counters, with the checked transitions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

enum TransactionStatus { NO_TRANSACTION = 0, READ_TRANSACTION = 1, WRITE_TRANSACTION = 2 };

// The id of a distributed transaction as the server returned it; owns its
// bytes, kept in place up to 16 bytes and in one heap block beyond.
class TransactionToken {
public:
    static constexpr std::size_t FastSize = 16;

    TransactionToken() = default;
    TransactionToken(const unsigned char* data, std::size_t length, ubxc::allocator& allocator) {
        setData(data, length, allocator);
    }
    TransactionToken(const TransactionToken& other);
    TransactionToken& operator=(const TransactionToken& other);
    ~TransactionToken();

    void setData(const unsigned char* data, std::size_t length, ubxc::allocator& allocator);
    void clear();
    bool isEmpty() const { return m_size == 0; }
    bool isInPlace() const { return m_size <= FastSize; }
    const unsigned char* data() const { return m_size <= FastSize ? m_fast : m_heap; }
    std::size_t size() const { return m_size; }

private:
    std::size_t m_size = 0;
    unsigned char m_fast[FastSize] = {};
    unsigned char* m_heap = nullptr;
    ubxc::allocator* m_allocator = nullptr;
};

// "T[" + the bytes in upper-case hexadecimal + "]"; "T[NIL]" when empty.
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const TransactionToken& token);

// Violated checks throw ubxc::exception with the transaction error codes; a
// transition that finds no memory throws ubxc::bad_alloc and changes nothing.
// No lock of its own: changed under the connection's request or status mutex.
class Transaction {
public:
    explicit Transaction(ubxc::allocator& allocator);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isTransactionParticipant(int id) const { return isReadTransactionParticipant(id) || isWriteTransactionParticipant(id); }
    bool isWriteTransactionParticipant(int id) const { return writeTransactionMembers.count(id) != 0; }
    bool isReadTransactionParticipant(int id) const { return readTransactionMembers.count(id) != 0; }
    void assertIsStarter(int id) const;
    void assertPrimaryConnectionIsSet() const;
    void assertIsMember(int id) const;
    void assertIsWriteTransactionMember(int id) const;
    void setToken(int id, const unsigned char* data, std::size_t length);

    void onWriteTransactionStarted(int id);
    void onReadTransactionStarted(int id);
    void onJoinToReadTransaction(int id);
    void onJoinToWriteTransaction(int id);
    void switchToWriteTransaction(int id);
    void end();

    TransactionStatus getState() const { return state; }
    ClientConnectionID getPrimaryConnection() const { return primaryConnection; }
    const ClientConnectionIDSet& getWriteTransactionMembers() const { return writeTransactionMembers; }
    const ClientConnectionIDSet& getReadTransactionMembers() const { return readTransactionMembers; }
    const TransactionToken& getToken() const { return token; }
    // The number of transactions ended so far, read with a sequentially consistent load.
    int64_t getTransactionCount() const { return transactionCount.load(); }
    // Write commands sent in the current write transaction.
    uint32_t getCommandsInTransaction() const { return commandsInTransaction; }

private:
    // The connection drives the record: it sets the primary connection,
    // counts commands and fills the token.
    friend class Connection;
    friend class ConnectionTesting;

    // Makes id a write member and no read member, or changes nothing.
    void moveToWriteMembers(int id);

    TransactionStatus state = NO_TRANSACTION;
    ClientConnectionID primaryConnection = 0;
    ClientConnectionIDSet writeTransactionMembers;
    ClientConnectionIDSet readTransactionMembers;
    TransactionToken token;
    std::atomic<int64_t> transactionCount{0};
    uint32_t commandsInTransaction = 0;
    ubxc::allocator& m_allocator;
};

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, TransactionStatus state);
// The transaction dump: state, primary and, inside a transaction, its members.
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const Transaction& transaction);

}  // namespace KELDOR
