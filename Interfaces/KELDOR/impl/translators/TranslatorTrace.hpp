// Entry and exit records of the translators' traced operations, and the
// one place where they reach the error object of a connection item.
#pragma once

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"

namespace KELDOR::Conversion {

// One traced translator call on behalf of a connection item. With tracing
// off it costs one test of anyTraceEnabled().
class TranslatorCall {
public:
    TranslatorCall(ConnectionItem& citem, const char* scope) {
        if (anyTraceEnabled()) {
            m_holder.data = &m_frame;
            trace_enter(&citem, m_frame, scope, TRACE_CALL);
        }
    }
    TranslatorCall(const TranslatorCall&) = delete;
    TranslatorCall& operator=(const TranslatorCall&) = delete;

    // The call trace stream for argument lines "name=value", or null.
    ubxc::basic_ostream<char>* arguments() {
        if (m_holder.data == nullptr || !m_frame.isActive()) return nullptr;
        return internal::returnStream(m_holder, TRACE_CALL);
    }
    template <class V>
    V result(const V& value) {
        return trace_return(value, m_holder, TRACE_CALL);
    }

private:
    CallStackInfo m_frame;
    CallStackInfoHolder m_holder;
};

// The error object that receives a translator's errors for `citem`.
inline Error& errorOf(ConnectionItem& citem) { return citem.applicationCheckError(); }

} // namespace KELDOR::Conversion
