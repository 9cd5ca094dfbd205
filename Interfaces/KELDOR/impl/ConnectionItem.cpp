// Connection items: their error object, the open and reconnect checks.
#include "Interfaces/KELDOR/impl/ConnectionItem.hpp"

#include "Interfaces/KELDOR/impl/Connection.hpp"

namespace KELDOR {

// Gives each item its own error object, with a spinlock from the runtime, and the checks made
// before work on a connection. A failed check records its reason in that error object and returns
// KELDOR_NOT_OK, so the caller only has to pass the code on.
ConnectionItem::ConnectionItem(Connection* connection)
    : m_error(connection->runtime().createSpinlock(connection->allocator()), connection->allocator()),
      m_connection(connection), m_allocator(&connection->allocator()), m_reconnected(false) {}

// Takes runtime and allocator as arguments because self is still under construction and cannot be
// asked for them; the pointer is only stored.
ConnectionItem::ConnectionItem(Connection* self, Runtime& runtime, ubxc::allocator& allocator)
    : m_error(runtime.createSpinlock(allocator), allocator), m_connection(self), m_allocator(&allocator),
      m_reconnected(false) {}

ConnectionItem::~ConnectionItem() = default;

KELDOR_Retcode ConnectionItem::assertOpen() {
    if (m_connection != nullptr && m_connection->isConnected()) return KELDOR_OK;
    m_error.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
    return KELDOR_NOT_OK;
}

KELDOR_Retcode ConnectionItem::assertOpenNotReconnected() {
    return m_reconnected ? failReconnected("assertOpenNotReconnected") : KELDOR_OK;
}

KELDOR_Retcode ConnectionItem::assertNotReconnected() const {
    return m_reconnected ? failReconnected("assertNotReconnected") : KELDOR_OK;
}

// The cast lets a const check hand the item to setRuntimeError.
KELDOR_Retcode ConnectionItem::failReconnected(const char* /*method*/) const {
    m_error.setRuntimeError(*const_cast<ConnectionItem*>(this), KELDOR_ERR_SESSION_RECONNECTED);
    return KELDOR_NOT_OK;
}

Error& ConnectionItem::applicationCheckError() const { return m_error; }

} // namespace KELDOR
