// Parameter binding: the bindings of host variables by value and by
// address, the binding type, the check before a bulk table transfer, and
// the clearing of bindings and of the data-at-execution state.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

namespace {

// Callers test the result for null and build the trace text only when a stream comes back.
ubxc::basic_ostream<char>* bindingSqlTrace(const PreparedStatement& statement) {
    return get_tracestream_force(&statement, TRACE_SQL);
}

// The entry every index beyond the bound ones reads. Its element size is
// computed while it is made, so that reading it later writes nothing.
const Parameter& sharedDefaultParameter() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together. The same object is then handed out by reference to every statement, so it has to
    // stay const.
    static const Parameter entry = [] {
        Parameter p;
        p.getBytesLength();
        return p;
    }();
    return entry;
}

}  // namespace

// Gate shared by both bind methods. It runs before any slot is touched, so a refused call leaves
// an earlier binding of the same index as it was. The first check that fails decides the error.
KELDOR_Retcode PreparedStatement::checkBinding(unsigned int index, const void* address,
                                               const KELDOR_Length* lengthindicator, KELDOR_Length datalength) {
    // Stricter than clearParameters: STATUS_KEEP and STATUS_LOBSCLOSED are refused here too, so
    // one of the reset functions below must bring the status back to STATUS_OTHER before new
    // bindings are accepted.
    if (m_status != STATUS_OTHER) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_DATA_EXPECTED);
        return KELDOR_NOT_OK;
    }
    // Indexes count from 1. A zero would pass ensureParameterSlots, since any size is >= 0, and
    // index - 1 would then wrap to a huge unsigned subscript.
    if (index == 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_PARAMETERINDEX);
        return KELDOR_NOT_OK;
    }
    // One null pointer alone is accepted: a null address is fine as long as a length indicator
    // comes with it, and the reverse. Only both null together are refused.
    if (address == nullptr && lengthindicator == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NULL_PARAMETERADDR_I, static_cast<int>(index));
        return KELDOR_NOT_OK;
    }
    if (datalength < 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NEGATIVE_BUFFERLEN_II, static_cast<int>(index),
                                static_cast<int>(datalength));
        return KELDOR_NOT_OK;
    }
    clearError();
    return KELDOR_OK;
}

// Only grows the entries, never shrinks them, so binding a low index again keeps the higher ones.
// Running out of memory is turned into an error on the statement and a false result instead of an
// exception leaving the bind call.
bool PreparedStatement::ensureParameterSlots(unsigned int index) {
    const size_t size = m_parameters.size();
    if (size >= index) return true;
    try {
        // Geometric growth; the entries are copied whole, so a bound scale
        // survives the move to the new storage.
        const size_t missing = index - size;
        // Reserves at least double the size, or exactly index when that is more. With 4 entries
        // and a full capacity of 4, index 5 reserves 4 + 4 = 8, while index 20 reserves 4 + 16 =
        // 20.
        if (m_parameters.capacity() < index) m_parameters.reserve(size + (size > missing ? size : missing));
        // Parameters may be bound in any order: binding 5 first creates default entries for 1 to
        // 4.
        m_parameters.resize(index);
        return true;
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return false;
    }
}

// Reads the stored entry, so call it only after the slot exists and has been assigned. The index
// counts from 1.
void PreparedStatement::traceBinding(const char* operation, const char* open, unsigned int index) const {
    if (ubxc::basic_ostream<char>* os = bindingSqlTrace(*this)) {
        *os << ubxc::endl << operation << currenttime << open << static_cast<const void*>(this) << "]" << ubxc::endl;
        *os << TraceParameterBindingHeading << ubxc::endl
            << TraceParameterBinding{static_cast<int>(index), &m_parameters[index - 1]} << ubxc::endl;
    }
}

KELDOR_Retcode PreparedStatement::bindParameter(unsigned int index, KELDOR_HostType type, const void* address,
                                                KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                                KELDOR_Length /*precision*/, KELDOR_Length scale, bool terminate) {
    // Parameters bound in order from 1 refresh the trace flags once per round, whereas
    // bindParameterAddr refreshes them on every call.
    if (index == 1) m_runtime.updateTraceFlags(AnyTraceEnabled);
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::bindParameter");
    if (checkBinding(index, address, lengthindicator, datalength) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    if (!ensureParameterSlots(index)) return call.result(KELDOR_NOT_OK);
    // The whole entry is replaced, so nothing of an earlier binding of this index remains. The
    // const_cast is needed because the entry holds a non-const pointer for both kinds of binding.
    m_parameters[index - 1] = Parameter(type, terminate, const_cast<void*>(address), lengthindicator, datalength,
                                        static_cast<unsigned>(scale));
    traceBinding("::BIND PARAMETER ", "[", index);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode PreparedStatement::bindParameterAddr(unsigned int index, KELDOR_HostType type, void* address,
                                                    KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                                    bool terminate, bool isLastRowLob) {
    m_runtime.updateTraceFlags(AnyTraceEnabled);
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::bindParameterAddr");
    if (checkBinding(index, address, lengthindicator, datalength) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    if (!ensureParameterSlots(index)) return call.result(KELDOR_NOT_OK);
    // Takes no scale from the caller, so the default one is stored, and it passes explicitly the
    // trailing arguments that bindParameter leaves at their defaults.
    m_parameters[index - 1] = Parameter(type, terminate, address, lengthindicator, datalength,
                                        Parameter::DEFAULT_SCALE, nullptr, true, isLastRowLob);
    traceBinding("::BIND PARAMETER ADDR ", " [", index);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode PreparedStatement::setBindingType(size_t size) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::setBindingType");
    // Cleared before the status check, so a refused call leaves just its own error. The trace
    // below likewise shows the requested size even when it is then refused.
    clearError();
    if (ubxc::basic_ostream<char>* os = bindingSqlTrace(*this)) {
        *os << ubxc::endl
            << "::SET BINDING TYPE " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl
            << "BINDING TYPE: " << static_cast<uint64_t>(size) << ubxc::endl;
    }
    // The rows after a waiting row of an array execution are still read
    // with the binding type the execution began with; another one would
    // address them beyond the application's arrays.
    if (m_status == STATUS_PARAMDATA_BATCH || m_status == STATUS_PUTDATA_BATCH) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_DATA_EXPECTED);
        return call.result(KELDOR_NOT_OK);
    }
    m_bindingtype = size;
    return call.result(KELDOR_OK);
}

// Adds a guard in front of the base class method, which does the actual work in all other states.
KELDOR_Retcode PreparedStatement::setRowArraySize(KELDOR_Length rowarraysize) {
    // A larger size would fill rows beyond the application's arrays.
    if (m_status == STATUS_PARAMDATA_BATCH || m_status == STATUS_PUTDATA_BATCH) {
        TracedCall call(m_connection->getEnvironment(), "PreparedStatement::setRowArraySize");
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_DATA_EXPECTED);
        return call.result(KELDOR_NOT_OK);
    }
    return Statement::setRowArraySize(rowarraysize);
}

// Ends in one of three ways: an error for an unprepared statement or a missing input parameter,
// KELDOR_NEED_DATA at the first data-at-execution parameter, or KELDOR_OK. Because the walk stops
// early, haslobs covers all input parameters only with KELDOR_OK.
KELDOR_Retcode PreparedStatement::checkParametersSet(bool& haslobs) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::checkParametersSet");
    haslobs = false;
    if (m_parseinfo == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
        return call.result(KELDOR_NOT_OK);
    }
    const uint32_t count = m_parseinfo->getParameterCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const Conversion::Translator* translator = m_parseinfo->getParameterTranslatorDirectly(i);
        if (translator == nullptr) continue;
        // Pure output parameters need no binding here and are skipped.
        if (translator->mode() != Communication::Protocol::ParameterMode_input &&
            translator->mode() != Communication::Protocol::ParameterMode_inoutput)
            continue;
        // With 3 entries, an input parameter 4 is reported as not set.
        if (i > m_parameters.size()) {
            m_error.setRuntimeError(*this, KELDOR_ERR_PARAMETER_NOT_SET_I, static_cast<int>(i));
            return call.result(KELDOR_NOT_OK);
        }
        const Parameter& parameter = m_parameters[i - 1];
        // The indicator is read through the application's pointer now, not at bind time, so that
        // variable must still be alive and holds whatever value it has at this moment.
        if (parameter.getLengthIndicator() != nullptr && Parameter::isDataAtExecute(*parameter.getLengthIndicator())) {
            // From here on checkBinding and clearParameters refuse their calls until the status is
            // reset, for instance by clearParamData.
            m_status = STATUS_PARAMDATA;
            if (ubxc::basic_ostream<char>* os = bindingSqlTrace(*this)) {
                *os << TraceParameterData{static_cast<int>(i), &parameter, KELDOR_OK, true, nullptr, nullptr, 0,
                                          static_cast<KELDOR_Length>(m_bindingtype)}
                    << ubxc::endl;
            }
            return call.result(KELDOR_NEED_DATA);
        }
        if (parameter.isLOBType()) haslobs = true;
    }
    return call.result(KELDOR_OK);
}

// Checked front end of resetParameters. It also accepts the two states left by open or closed LOB
// handles, and the reset then returns the statement to STATUS_OTHER, where binding is possible
// again.
KELDOR_Retcode PreparedStatement::clearParameters(bool unbind, bool closelobs) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::clearParameters");
    if (m_status != STATUS_OTHER && m_status != STATUS_KEEP && m_status != STATUS_LOBSCLOSED) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_DATA_EXPECTED);
        return call.result(KELDOR_NOT_OK);
    }
    clearError();
    resetParameters(unbind, closelobs);
    return call.result(KELDOR_OK);
}

// Does not look at the status and overwrites it, so a caller that must respect a pending data
// dialogue has to check first, as clearParameters does.
void PreparedStatement::resetParameters(bool unbind, bool closelobs) {
    // Without unbind the entries stay, and the statement can run again with the same host
    // variables. After clearing, getParameter answers every index with the shared default.
    if (unbind) m_parameters.clear();
    // Only this step depends on closelobs; the write and read LOB state below is dropped in either
    // case.
    if (closelobs) clearLOBs();
    clearWriteLOBs();
    clearReadLOBs();
    clearReconnectState();
    m_outputvalues.release();
    m_lastgetobjcol = 0;
    m_offset = 1;
    m_status = STATUS_OTHER;
    // Flag and hash are reset together, so the flag never vouches for a hash from an earlier
    // round.
    m_hasoutputparameterhash = false;
    m_outputparameterhash.clear();
}

// Ends the data dialogue only; unlike resetParameters it leaves bindings, LOBs and output values
// alone.
void PreparedStatement::clearParamData() {
    m_status = STATUS_OTHER;
    m_paramdata.clear();
}

// Handles just the four data-at-execution states; the LOB handle states are left to
// endLOBHandleWait.
void PreparedStatement::endLeftDataAtExecution() {
    // Left pending, the dialogue would keep refusing bindings after the
    // new execution, which asks for no data of it.
    if (m_status == STATUS_PARAMDATA || m_status == STATUS_PUTDATA || m_status == STATUS_PARAMDATA_BATCH ||
        m_status == STATUS_PUTDATA_BATCH)
        clearParamData();
}

void PreparedStatement::endLOBHandleWait() {
    // The reset of a new execution destroyed the handles of the last one;
    // the new execution waits for its own handles' data only once it has
    // succeeded with some left open.
    if (m_status == STATUS_KEEP || m_status == STATUS_LOBSCLOSED) m_status = STATUS_OTHER;
}

// Never fails: index 0 and indexes past the end yield the shared default. A returned reference to
// a bound entry must not be kept across a later bind or an unbinding reset, which can move or
// destroy the entries.
const Parameter& PreparedStatement::getParameter(unsigned int index) const {
    if (index >= 1 && index <= m_parameters.size()) return m_parameters[index - 1];
    return sharedDefaultParameter();
}

}  // namespace KELDOR
