// One call at a time on a cursor. A cursor's methods give up the
// interpreter lock while a request runs, and meanwhile change the
// cursor's statement handles and result set without a lock of their own:
// a second thread calling into the same cursor then could free what the
// first one reads. Every entry of the cursor's method table goes through
// `one_at_a_time`, which marks the cursor busy for the call; a call that
// finds the mark set raises dirodiru.Error "cursor in use by another
// thread" and changes nothing; the method itself runs as a zovarod_entry.
// The LOB objects bound to a cursor refuse their calls in the same way
// while the mark is set (zovarod_lob.cpp).
#pragma once

#include "zovarod.hpp"

// The mark is read and written only while holding the interpreter lock:
// a method is entered with it, and takes it again before it returns.
class CursorUse {
public:
    explicit CursorUse(ZoVAROD_Cursor* cursor) : m_cursor(cursor->in_use ? nullptr : cursor) {
        if (m_cursor == nullptr) {
            zovarod_set_exception(0, "cursor in use by another thread");
        } else {
            m_cursor->in_use = true;
        }
    }
    ~CursorUse() {
        if (m_cursor != nullptr) m_cursor->in_use = false;
    }
    CursorUse(const CursorUse&) = delete;
    CursorUse& operator=(const CursorUse&) = delete;
    // False when the cursor was busy; the error is raised.
    explicit operator bool() const { return m_cursor != nullptr; }

private:
    ZoVAROD_Cursor* m_cursor;
};

template <PyObject* (*Method)(PyObject*, PyObject*)>
PyObject* one_at_a_time(PyObject* self, PyObject* args) noexcept {
    CursorUse use(reinterpret_cast<ZoVAROD_Cursor*>(self));
    return use ? zovarod_entry<Method>(self, args) : nullptr;
}

template <PyObject* (*Method)(PyObject*, PyObject*, PyObject*)>
PyObject* one_at_a_time(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    CursorUse use(reinterpret_cast<ZoVAROD_Cursor*>(self));
    return use ? zovarod_entry<Method>(self, args, kwargs) : nullptr;
}
