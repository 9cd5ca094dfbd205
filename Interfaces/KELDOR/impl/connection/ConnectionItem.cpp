// Connection items: their error object, the open and reconnect checks.
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

namespace KELDOR {

ConnectionItem::ConnectionItem(Connection* connection)
    : m_error(connection->runtime().createSpinlock(connection->allocator()), connection->allocator()),
      m_connection(connection), m_allocator(&connection->allocator()), m_reconnected(false) {}

// Takes the runtime and allocator as arguments because self is still under construction: the
// pointer is only stored here, and nothing is called through it.
ConnectionItem::ConnectionItem(Connection* self, Runtime& runtime, ubxc::allocator& allocator)
    : m_error(runtime.createSpinlock(allocator), allocator), m_connection(self), m_allocator(&allocator),
      m_reconnected(false) {}

ConnectionItem::~ConnectionItem() = default;

Runtime& ConnectionItem::errorRuntime() const { return m_connection->runtime(); }

TraceController* ConnectionItem::errorTraceController() const { return traceControllerOf(m_connection); }

// A null connection yields a null controller instead of a dereference. The item overload and both
// traceTargetOf functions end up here, so they accept null as well.
TraceController* traceControllerOf(const Connection* connection) {
    return connection != nullptr ? &connection->getEnvironment() : nullptr;
}

TraceController* traceControllerOf(const ConnectionItem* item) {
    return item != nullptr ? traceControllerOf(item->getConnection()) : nullptr;
}

TraceTarget traceTargetOf(const Connection* connection) { return traceTargetOf(traceControllerOf(connection)); }

TraceTarget traceTargetOf(const ConnectionItem* item) { return traceTargetOf(traceControllerOf(item)); }

// An item without a connection counts as not connected. The failure is recorded in the item's own
// error, not in the connection's, and a successful check leaves earlier errors in place.
KELDOR_Retcode ConnectionItem::assertOpen() {
    if (m_connection != nullptr && m_connection->isConnected()) return KELDOR_OK;
    m_error.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
    return KELDOR_NOT_OK;
}

KELDOR_Retcode ConnectionItem::assertOpenNotReconnected() {
    return checkReconnected("ConnectionItem::assertOpenNotReconnected", "assertOpenNotReconnected");
}

KELDOR_Retcode ConnectionItem::assertNotReconnected() const {
    return checkReconnected("ConnectionItem::assertNotReconnected", "assertNotReconnected");
}

// Shared body of both reconnect checks, which differ only in the names they pass for the trace.
// The mark is read but not reset, so each further call fails again and records another error until
// clearReconnectState runs. The const_cast is there because the tracing and the error take a
// non-const item, while the check itself is const.
KELDOR_Retcode ConnectionItem::checkReconnected(const char* scope, const char* method) const {
    ConnectionItem* self = const_cast<ConnectionItem*>(this);
    CallStackInfoHolder holder;
    CallStackInfo frame;
    if (anyTraceEnabled()) {
        holder.data = &frame;
        trace_enter(self, frame, scope, 1);
    }
    if (!m_reconnected) return trace_return(KELDOR_OK, holder, 1);
    // Tracing is optional here: with a null stream the line is skipped, but the error below is
    // still recorded.
    if (ubxc::basic_ostream<char>* s = reconnectTraceStream()) {
        *s << "::RECONNECT ERROR SET - " << method << " - " << currenttime << " " << tracepointer{m_connection}
           << ubxc::endl;
    }
    m_error.setRuntimeError(*self, KELDOR_ERR_SESSION_RECONNECTED);
    return trace_return(KELDOR_NOT_OK, holder, 1);
}

// The stream of the reconnect line: the external writer's whenever one is
// installed, else the SQL or the distribution trace.
ubxc::basic_ostream<char>* ConnectionItem::reconnectTraceStream() const {
    if (m_connection == nullptr) return nullptr;
    TraceController& controller = m_connection->getEnvironment();
    Runtime* runtime = controller.getRuntime();
    // Must come before the trace flag test, so that an installed external writer gets the line
    // even when no trace is enabled.
    if (runtime->existsExternalTracewriter()) return controller.getTraceStream();
    if (!anyTraceEnabled()) return nullptr;
    const Runtime::TaskTraceContext* flags = controller.traceflags();
    if (flags == nullptr) return nullptr;
    // SQL is tested first: with both flags set, the line goes to the SQL trace only and is not
    // written twice.
    if ((flags->flags & TRACE_SQL) != 0) return controller.getTraceStream(TRACE_SQL);
    if ((flags->flags & TRACE_DISTRIBUTION) != 0) return controller.getTraceStream(TRACE_DISTRIBUTION);
    return nullptr;
}

// Returns a reference to the item's own error, not a copy, so a later clearError or failed check
// shows through it. Tracing only prints the error and does not change it.
Error& ConnectionItem::applicationCheckError() const {
    if (anyTraceEnabled()) {
        CallStackInfoHolder holder;
        CallStackInfo frame;
        holder.data = &frame;
        trace_enter(const_cast<ConnectionItem*>(this), frame, "ConnectionItem::applicationCheckError", 1);
        // isActive is tested first, so the task context is read only for an active frame. The
        // error's content is printed only under the call trace flag.
        if (frame.isActive() && (frame.taskContext()->flags & TRACE_CALL) != 0) {
            if (auto* s = get_tracestream(&frame, TRACE_CALL)) {
                *s << "m_error" << "=";
                m_error.sqltrace(*s);
                *s << ubxc::endl;
            }
        }
    }
    return m_error;
}

} // namespace KELDOR
