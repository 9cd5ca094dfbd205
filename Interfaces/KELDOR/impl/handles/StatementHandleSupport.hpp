// The steps the statement, result set and table handles share: finding the
// library statement behind a handle, forwarding under the exception guard,
// and making and destroying dependent handles in a record's allocator.
#pragma once

#include <new>
#include <type_traits>

#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementStorage.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"

namespace KELDOR {
class Statement;
class WorkloadReplayContext;
}  // namespace KELDOR

namespace KELDOR::handles {

// The library statement behind a statement handle; null without records.
inline Statement* statementOf(const KELDOR_Statement& handle) {
    if (handle.m_cstmt == nullptr) return nullptr;
    return handle.m_cstmt->getStatement();
}

// Forwards to the handle's statement under the exception guard; `none` is
// the answer without a statement, `thrown` the answer when the call throws.
template <class R, class Call>
R forwardStatement(KELDOR_Statement& handle, R none, std::type_identity_t<R> thrown, Call&& call) {
    Statement* statement = statementOf(handle);
    if (statement == nullptr) return none;
    return guarded(*itemOf(handle), thrown, [&]() -> R { return call(*statement); });
}

template <class Call>
void forwardStatementVoid(KELDOR_Statement& handle, Call&& call) {
    Statement* statement = statementOf(handle);
    if (statement == nullptr) return;
    guardedVoid(*itemOf(handle), [&] { call(*statement); });
}

// Destroys a handle made in allocator and gives its memory back.
template <class Handle>
void destroyHandle(ubxc::allocator& allocator, Handle* handle) {
    if (handle == nullptr) return;
    handle->~Handle();
    allocator.deallocate(handle);
}

// Makes a handle in allocator; null (nothing left behind) when the handle
// or a record it makes cannot be allocated. complete tells whether the
// constructed handle got everything it needs.
template <class Handle, class Complete, class... Args>
Handle* makeHandle(ubxc::allocator& allocator, Complete&& complete, Args&&... args) {
    void* block = nullptr;
    Handle* handle = nullptr;
    try {
        block = allocator.allocate(sizeof(Handle));
        handle = new (block) Handle(static_cast<Args&&>(args)...);
    } catch (const std::bad_alloc&) {
        if (block != nullptr) allocator.deallocate(block);
        return nullptr;
    }
    if (!complete(*handle)) {
        destroyHandle(allocator, handle);
        return nullptr;
    }
    return handle;
}

// Destroys the statement or prepared statement handle of record (and with
// it the record); returns the handle's memory, still to be freed.
void* destroyStatementHandle(KELDOR_StatementStorage& record);

// Points the result description handle of a prepared statement handle
// away from a description that its results take with them.
void forgetResultDescriptionOfResults(KELDOR_PreparedStatement& handle);

// Watches, across an execution, the parse info that the metadata handles
// of a prepared statement handle describe. An execution that prepares the
// text again on a new session may give that parse info up (a refused
// prepare) or replace it (a text the server runs only directly); the
// descriptions go with it. A plain statement handle has nothing to watch.
class DescriptionWatch {
public:
    explicit DescriptionWatch(KELDOR_Statement& handle);
    ~DescriptionWatch();
    DescriptionWatch(const DescriptionWatch&) = delete;
    DescriptionWatch& operator=(const DescriptionWatch&) = delete;

private:
    KELDOR_PreparedStatement* m_handle;
    const void* m_described = nullptr;
};

// Runs an execution of the statement behind handle: first discards the
// handles of the last results, and lets the metadata handles go of a
// description the execution gave up, also when it throws.
template <class Run>
KELDOR_Retcode runExecution(KELDOR_Statement& handle, Run&& run) {
    handle.clearResultSet();
    const DescriptionWatch watch(handle);
    return run();
}

// A result set handle over resultset for the statement handle; null when
// memory ran out.
KELDOR_ResultSet* makeResultSetHandle(ubxc::allocator& allocator, KELDOR_Statement* statement,
                                      ResultSet* resultset);

// A result set gives up its description when it closes. The description
// handles of the statement's closed result sets, and that of a prepared
// statement handle when it described one of them, then describe nothing
// until they are asked for again.
void forgetDescriptionsOfClosedResults(KELDOR_Statement& handle);

// The statement's chain of earlier result set handles runs through their
// records.
KELDOR_ResultSet* nextEarlierResultSet(const KELDOR_ResultSet& handle);
void setNextEarlierResultSet(KELDOR_ResultSet& handle, KELDOR_ResultSet* next);

// A workload replay handle over context, made in allocator; null, with the
// shortage on owner's error, when memory ran out.
KELDOR_WorkloadReplayContext* makeWorkloadReplayHandle(ubxc::allocator& allocator, ConnectionItem& owner,
                                                       const WorkloadReplayContext* context);

}  // namespace KELDOR::handles
