// Filling bound row sets: rows of the current chunk converted into the
// application's bound columns, one status per row and one code per call;
// LOB values the chunk does not carry in full are completed from the
// server after the last row.
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/resultset/ColumnBinding.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/ResultDataHolders.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwner.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace KELDOR {

using Conversion::ReadLOB;
using Conversion::Translator;

namespace {

// An indicator that holds this value on entry is left as it is by fillLOBColumn, while other
// values are reset to 0 before the read.
constexpr KELDOR_Length kRowSetFillKeepAliveIndicator = -7;
// When a completed LOB still has this value in its indicator, completeEachLOB replaces it with the
// data offset reached by then.
constexpr KELDOR_Length kRowSetFillNoTotalIndicator = -4;

// A LOB value still to be completed after the last row.
struct ReadLOBContext {
    Translator* translator;
    ReadLOB* readlob;
    // Handed from the first getLOBData call to each later getData call on the same value, so that
    // a continued read goes on where the last piece ended.
    KELDOR_Length dataoffset;
    KELDOR_Length datalength;
};

// Precedence NOT_OK over OVERFLOW over DATA_TRUNC over OK.
void foldRowSetFillCode(KELDOR_Retcode& result, KELDOR_Retcode rc) {
    // A failure is final for the call's code. Codes not named here, such as KELDOR_NEED_DATA,
    // leave the result alone. For example, OK, DATA_TRUNC, OVERFLOW, DATA_TRUNC in turn end as
    // OVERFLOW.
    if (result == KELDOR_NOT_OK) return;
    if (rc == KELDOR_NOT_OK)
        result = KELDOR_NOT_OK;
    else if (rc == KELDOR_OVERFLOW && (result == KELDOR_OK || result == KELDOR_DATA_TRUNC))
        result = KELDOR_OVERFLOW;
    else if (rc == KELDOR_DATA_TRUNC && result == KELDOR_OK)
        result = KELDOR_DATA_TRUNC;
}

// Unlike the call's code, a row's status keeps the first of the three marked codes it meets:
// DATA_TRUNC followed by NOT_OK stays DATA_TRUNC for the row, while the call's code becomes
// NOT_OK.
KELDOR_Retcode foldRowSetFillRow(KELDOR_Retcode row, KELDOR_Retcode column) {
    return row == KELDOR_NOT_OK || row == KELDOR_DATA_TRUNC || row == KELDOR_OVERFLOW ? row : column;
}

// The binding's base buffer: its data, or for an address-bound binding
// the first pointer of its pointer array.
const void* rowSetFillBaseAddress(const Parameter& binding) {
    // The null test has to come first, because an address-bound binding is dereferenced on the
    // next line.
    if (binding.getBoundData() == nullptr || !binding.isAddrBound()) return binding.getBoundData();
    return *reinterpret_cast<void* const*>(binding.getBoundData());
}

// Puts the holder on chunk row q; false when the holder has no such row,
// so that nothing is read beyond its data.
bool positionRowSetFillHolder(HeapResultSetPart& part, int64_t q) {
    // The range is checked on the 64-bit value before it is narrowed to int for setRowOffset; the
    // position is then read back, so a holder that did not move counts as a failure.
    if (q < 0 || q >= part.iterator().rowCount()) return false;
    part.setRowOffset(static_cast<int>(q));
    return part.iterator().currentRow() == q;
}

bool positionRowSetFillHolder(HeapRowSlotData& part, int64_t q) {
    // The negative test comes before the casts to an unsigned type, which would turn -1 into a
    // huge row number.
    if (q < 0 || static_cast<std::size_t>(q) >= part.rowCount()) return false;
    part.setRowOffset(static_cast<std::size_t>(q));
    return part.getRowOffset() == static_cast<std::size_t>(q);
}

// One fill call: its state and steps.
template <class H>
class RowSetFill {
public:
    RowSetFill(ResultSet& rs, Error& error, H* part)
        : m_rs(rs), m_error(error), m_part(part), m_readlobdata(rs.RuntimeItem::allocator()) {}

    // Calls that end early leave run without passing the places that normally drop the error copy,
    // so it is released here.
    ~RowSetFill() { dropCopiedError(); }

    KELDOR_Retcode run(int64_t startrow, int64_t count);

private:
    KELDOR_Retcode checkBindings(int64_t startrow, int64_t count);
    KELDOR_Retcode fillRow(int64_t i, bool& endCall);
    KELDOR_Retcode fillNonLOBColumn(unsigned k, Parameter& binding, Translator* t, int64_t i, bool& endCall);
    KELDOR_Retcode fillLOBColumn(Parameter& binding, Translator* t, int64_t i, KELDOR_Retcode previous,
                                 bool& endCall);
    KELDOR_Retcode completeLOBs();
    KELDOR_Retcode completeEachLOB();
    bool keepErrorCopy();
    void dropCopiedError();

    ResultSet& m_rs;
    Error& m_error;
    H* m_part;
    // LOB values that returned KELDOR_NEED_DATA, in the order the rows were filled. They are
    // worked off only after the last row.
    ubxc::vector<ReadLOBContext> m_readlobdata;
    Conversion::DataConversion::ConversionOptions m_options;
    // Either null or an object this fill owns. Within a row it keeps the error of the first
    // failing column; during completeLOBs it keeps what the rows left behind.
    Error* m_copiedError = nullptr;
    // The code of the whole call, folded from each converted column and from truncations found
    // while LOBs are completed.
    KELDOR_Retcode m_rcForResult = KELDOR_OK;
    // Takes the length of non-LOB values whose binding has no indicator, so that the conversion
    // has somewhere to write it. It is not read back here.
    KELDOR_Length m_dummyLengthIndicator = 0;
    ubxc::basic_ostream<char>* m_trace = nullptr;  // the SQL trace, when on
};

template <class H>
KELDOR_Retcode RowSetFill<H>::checkBindings(int64_t startrow, int64_t count) {
    // Everything checked in this method is checked before the first row is converted, so a call
    // rejected here has written nothing into the bound buffers. Rows count from 1 and an empty
    // fill is an error.
    if (startrow < 1 || count < 1) {
        m_error.setRuntimeError(m_rs, KELDOR_ERR_INVALID_ROWSETSIZE);
        return KELDOR_NOT_OK;
    }
    const std::size_t n = m_rs.columnBindings().size();
    const int32_t columns = m_rs.getColumnCount();
    // More bound columns than result columns is an error that names the first surplus one: with 3
    // columns and 5 bindings, index 4 is reported. A negative column count is compared as 0, since
    // the cast to an unsigned type would otherwise make it pass.
    if (std::size_t(columns < 0 ? 0 : columns) < n) {
        m_error.setRuntimeError(m_rs, KELDOR_ERR_INVALID_COLUMNINDEX_I, columns + 1);
        return KELDOR_NOT_OK;
    }
    for (std::size_t k = 1; k <= n; ++k) {
        const Parameter& b = m_rs.columnBindings()[k - 1];
        Translator* t = m_rs.getFetchInfo()->getColumnTranslator(k);
        if (t == nullptr || t->isLOBType() || b.getHostType() == KELDOR_HOSTTYPE_PARAMETER_NOTSET) continue;
        // A position indicator is accepted for a non-LOB column only if it points to 1, the start
        // of the value. LOB columns and unbound ones were skipped above.
        if (b.getPosIndicator() != nullptr && *b.getPosIndicator() != 1) {
            m_error.setRuntimeError(m_rs, KELDOR_ERR_NOT_IMPLEMENTED_SSI,
                                    "Binding of data types other than BLOB/CLOB/NCLOB with offset",
                                    "Interfaces/KELDOR/impl/ResultSet", __LINE__);
            return KELDOR_NOT_OK;
        }
    }
    return KELDOR_OK;
}

// False, with the memory failure in the error, when the copy cannot be had;
// nothing of it is left behind then.
template <class H>
bool RowSetFill<H>::keepErrorCopy() {
    // The first copy wins: a later failing column of the same row does not replace it, so fillRow
    // gives back the error of the first one.
    if (m_copiedError != nullptr) return true;
    ubxc::allocator& allocator = m_rs.RuntimeItem::allocator();
    void* memory = nullptr;
    try {
        memory = allocator.allocate(sizeof(Error));
        // m_copiedError is set only once the constructor has finished. If createSpinlock or the
        // constructor throws, it is still null and the handler returns just the raw memory; if
        // assign throws, the object exists and must be destroyed as well.
        m_copiedError = new (memory) Error(m_rs.runtime().createSpinlock(allocator), allocator);
        m_copiedError->assign(m_error);
    } catch (const ubxc::bad_alloc&) {
        if (m_copiedError != nullptr)
            dropCopiedError();
        else if (memory != nullptr)
            allocator.deallocate(memory);
        m_error.addMemoryAllocationFailed(1);
        return false;
    }
    return true;
}

template <class H>
void RowSetFill<H>::dropCopiedError() {
    // The object was built by placement new in allocator memory, so it is destroyed and
    // deallocated by hand. Setting the pointer to null makes a second call, such as the one from
    // the destructor, do nothing.
    if (m_copiedError == nullptr) return;
    ubxc::allocator& allocator = m_rs.RuntimeItem::allocator();
    m_copiedError->~Error();
    allocator.deallocate(m_copiedError);
    m_copiedError = nullptr;
}

template <class H>
KELDOR_Retcode RowSetFill<H>::fillNonLOBColumn(unsigned k, Parameter& b, Translator* t, int64_t i, bool& endCall) {
    const std::size_t r = std::size_t(i - 1);
    // A missing buffer ends the whole call instead of just failing the column. The one exception
    // is the first row, when the translator says it handles null output pointers itself.
    if (rowSetFillBaseAddress(b) == nullptr && !(t->isNullPointerForOutputParameterHandled() && i == 1)) {
        m_error.setRuntimeError(m_rs, KELDOR_ERR_NULL_PARAMETERADDR_I, int(t->index()));
        endCall = true;
        return KELDOR_NOT_OK;
    }
    // A null base is passed on as null rather than run through the address calculation, so that
    // the translator can recognise it.
    void* address = rowSetFillBaseAddress(b) == nullptr ? nullptr : ColumnBinding::valueAddress(b, m_rs.getBindingType(), r);
    KELDOR_Length* indicator = ColumnBinding::indicatorAddress(b, m_rs.getBindingType(), r);
    Conversion::DataConversion::HostValue host{address, b.getBufferLength(),
                                               indicator != nullptr ? indicator : &m_dummyLengthIndicator};
    Conversion::DataConversion::DatabaseValue value;
    // m_options is shared by all columns of the call, so the settings that differ by column or row
    // have to be set again before each conversion.
    m_options.terminateString = b.isTerminated();
    m_options.rowOffset = KELDOR_Length(r);
    m_options.translator = t;
    m_options.valueMetaData = t;
    KELDOR_Retcode rc;
    try {
        // An exception from the conversion becomes a return code and an entry in the error object.
        // It does not end the call: the remaining columns and rows are still filled. A conversion
        // error brings its own code, the other two kinds give KELDOR_NOT_OK.
        rc = m_rs.readAndConvertValue(m_part, t->outputIndex(), static_cast<Communication::Protocol::DataTypeCodeEnum>(t->datatype), value,
                                      b.getHostType(), host, m_options, m_error);
    } catch (const ubxc::null_pointer&) {
        m_error.setRuntimeError(m_rs, KELDOR_ERR_NODATA_AT_INDEX_I, int(t->index()));
        rc = KELDOR_NOT_OK;
    } catch (const Conversion::OutputConversionException& e) {
        m_error.setConversionError(m_rs, e, int(k));
        rc = e.getReturnCode();
    } catch (const ubxc::exception& e) {
        m_error.setUnexpectedException(m_rs, e, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS);
        rc = KELDOR_NOT_OK;
    }
    // The error is set aside now because converting the next columns works on the same error
    // object. Without memory for the copy the call ends, and the error then reports the memory
    // failure.
    if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC && !keepErrorCopy()) {
        endCall = true;
        return KELDOR_NOT_OK;
    }
    foldRowSetFillCode(m_rcForResult, rc);
    return rc;
}

template <class H>
KELDOR_Retcode RowSetFill<H>::fillLOBColumn(Parameter& b, Translator* t, int64_t i, KELDOR_Retcode previous,
                                            bool& endCall) {
    const std::size_t r = std::size_t(i - 1);
    RowSet* host = m_rs.lobHostRowSet();
    // The LOB is given its absolute row as well as its offset in the bound arrays. With a row set
    // starting at row 11, i = 3 gives row 13 and offset 2; completeEachLOB later gets the offset
    // back as 13 - 11 = 2.
    ReadLOB* readlob = m_rs.createReadLOB(t, *m_part, m_rs, long(i + m_rs.getRowSetStartRow() - 1), long(r),
                                          static_cast<long long>(m_rs.getBindingType()),
                                          isLOBHandleHostType(b.getHostType()));
    if (readlob == nullptr) {
        // No read-LOB ends the call only if a real error is recorded. With no error or just a
        // warning, the previous column's code is returned, which leaves the row's status
        // unchanged.
        if (m_error && m_error.getSeverity() != KELDOR_ERROR_SEVERITY_WARNING) {
            endCall = true;
            return KELDOR_NOT_OK;
        }
        return previous;
    }
    try {
        // Until the host has accepted the read-LOB it has to be destroyed and freed here. After
        // that it stays registered with the host, even if a later step of this method fails.
        host->addReadLOB(readlob);
    } catch (const ubxc::bad_alloc&) {
        ubxc::allocator& allocator = m_rs.RuntimeItem::allocator();
        readlob->~ReadLOB();
        allocator.deallocate(readlob);
        m_error.addMemoryAllocationFailed(1);
        endCall = true;
        return KELDOR_NOT_OK;
    }
    const KELDOR_Length datalength = b.getBytesLength();
    KELDOR_Length* indicator = ColumnBinding::indicatorAddress(b, m_rs.getBindingType(), r);
    // The indicator starts from 0 for the read, unless the application has put the keep-alive
    // value there, which must still be visible to getLOBData.
    if (indicator != nullptr && *indicator != kRowSetFillKeepAliveIndicator) *indicator = 0;
    KELDOR_Length offset = 0;
    KELDOR_Length dataoffset = 0;
    void* address = ColumnBinding::valueAddress(b, m_rs.getBindingType(), r);
    const KELDOR_Retcode rc = m_rs.getLOBData(t, static_cast<const H*>(m_part), address, indicator, datalength, b,
                                              offset, dataoffset, m_rs, readlob);
    // KELDOR_NEED_DATA does not change the call's code, so an incomplete value has no effect on it
    // until completion.
    foldRowSetFillCode(m_rcForResult, rc);
    if (rc != KELDOR_NEED_DATA) return rc;
    try {
        // Room is made by doubling, 1, 2, 4 and so on, so that many incomplete LOBs do not cause a
        // reallocation for each one.
        if (m_readlobdata.size() == m_readlobdata.capacity())
            m_readlobdata.reserve(m_readlobdata.empty() ? 1 : m_readlobdata.size() * 2);
        m_readlobdata.push_back(ReadLOBContext{t, readlob, dataoffset, datalength});
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        endCall = true;
        return KELDOR_NOT_OK;
    }
    // The value counts as read for now. If completion finds it truncated, the status of this row
    // is corrected then.
    return KELDOR_OK;
}

// One row of the row set; the row's status, or the call's end.
template <class H>
KELDOR_Retcode RowSetFill<H>::fillRow(int64_t i, bool& endCall) {
    KELDOR_Retcode rcRow = KELDOR_OK;
    KELDOR_Retcode previous = KELDOR_OK;
    const std::size_t n = m_rs.columnBindings().size();
    for (std::size_t k = 1; k <= n; ++k) {
        Parameter& b = m_rs.columnBindings()[k - 1];
        Translator* t = m_rs.getFetchInfo()->getColumnTranslator(k);
        // A column without a binding or translator repeats the previous code. The row's status is
        // then either already fixed or equal to that code, so the fold below changes nothing.
        KELDOR_Retcode rc = previous;
        if (b.getHostType() != KELDOR_HOSTTYPE_PARAMETER_NOTSET && t != nullptr) {
            rc = t->isLOBType() ? fillLOBColumn(b, t, i, previous, endCall)
                                : fillNonLOBColumn(unsigned(k), b, t, i, endCall);
            // Returns without putting the copied error back, so that the error object reports what
            // ended the call and not an earlier column's failure.
            if (endCall) return KELDOR_NOT_OK;
        }
        rcRow = foldRowSetFillRow(rcRow, rc);
        previous = rc;
        if (m_trace != nullptr) {
            *m_trace << TraceParameterData{int(k), &b, rc, false, nullptr, nullptr, KELDOR_Length(i - 1),
                                           KELDOR_Length(m_rs.getBindingType())}
                     << ubxc::endl;
        }
    }
    // Later columns may have changed the error object, so the first failing column's error is
    // restored before the next row starts with no copy held.
    if (m_copiedError != nullptr) {
        m_error.assign(*m_copiedError);
        dropCopiedError();
    }
    return rcRow;
}

template <class H>
KELDOR_Retcode RowSetFill<H>::run(int64_t startrow, int64_t count) {
    KELDOR_Retcode rc = checkBindings(startrow, count);
    if (rc != KELDOR_OK) return rc;
    // These options hold for the whole call; the ones that depend on column and row are set in
    // fillNonLOBColumn.
    m_options.chopBlanks = m_rs.getConnection()->isChopBlanks();
    m_options.decimalDigitArray = false;
    m_options.readOffset = 0;
    m_options.citem = &m_rs;
    m_trace = get_tracestream(static_cast<ConnectionItem*>(&m_rs), TRACE_SQL);
    if (m_trace != nullptr)
        *m_trace << "DATA:" << ubxc::endl << TraceParameterDataHeading << ubxc::endl << "ROW: " << startrow << ubxc::endl;
    // The chunk row that belongs to startrow. The loop adds the distance from startrow: with
    // offset 20 and startrow 3, row 3 reads chunk row 20 and row 4 reads chunk row 21.
    const int64_t chunkoffset = m_rs.getCurrentChunk() != nullptr ? m_rs.getCurrentChunk()->getCurrentOffset() : 0;
    for (int64_t i = startrow; i < startrow + count; ++i) {
        // A row the chunk does not hold has no data to convert: the fill
        // ends there rather than read beyond the chunk.
        if (!positionRowSetFillHolder(*m_part, chunkoffset - startrow + i)) {
            // Rows filled before this one keep their data and statuses, but LOB values still
            // waiting are not completed.
            m_error.setRuntimeError(m_rs, KELDOR_ERR_NODATA_AT_INDEX_I, 1);
            return KELDOR_NOT_OK;
        }
        bool endCall = false;
        const KELDOR_Retcode rcRow = fillRow(i, endCall);
        if (endCall) return KELDOR_NOT_OK;
        try {
            // Statuses are indexed by the row's place in the row set, not by its distance from
            // startrow. A fill starting at row 3 therefore makes entries 0 and 1 too, and those of
            // earlier fills stay in place.
            if (m_rs.rowStatuses().size() < std::size_t(i)) m_rs.rowStatuses().resize(std::size_t(i), 0);
        } catch (const ubxc::bad_alloc&) {
            m_error.addMemoryAllocationFailed(1);
            return KELDOR_NOT_OK;
        }
        m_rs.rowStatuses()[std::size_t(i - 1)] = rcRow;
    }
    // Completion comes after the statuses are stored, because a truncated LOB changes the status
    // of its row.
    rc = completeLOBs();
    if (rc != KELDOR_OK) return rc;
    // Read only after completeLOBs, which may still have folded a truncation into it.
    return m_rcForResult;
}

// The requests of the completion start from an empty error object: the
// errors the rows left are kept aside and given back, with what the reads
// add, once every value is complete; a failed completion reports its own.
template <class H>
KELDOR_Retcode RowSetFill<H>::completeLOBs() {
    if (m_readlobdata.empty()) return KELDOR_OK;
    // Without a copy the errors of the rows could be lost during the server requests, so running
    // out of memory here stops the completion before the first one.
    if (m_error.getErrorCount() > 0 && !keepErrorCopy()) return KELDOR_NOT_OK;
    const KELDOR_Retcode rc = completeEachLOB();
    if (rc == KELDOR_OK && m_copiedError != nullptr) {
        m_copiedError->add(m_error);
        m_error.assign(*m_copiedError);
    }
    dropCopiedError();
    return rc;
}

// Each row's status starts at KELDOR_OK, so that a failing row does not
// mark every row after it. A truncation while a LOB is completed reaches
// both the call's code and the status of the LOB's row.
template <class H>
KELDOR_Retcode RowSetFill<H>::completeEachLOB() {
    RowSet* host = m_rs.lobHostRowSet();
    uint64_t& longdatacounter = m_rs.getStatement().longDataReadCounter();
    for (ReadLOBContext& e : m_readlobdata) {
        for (;;) {
            // Taken before the request, so that checkReadProgress can compare the value's state
            // before and after the reply.
            const Conversion::ReadLOBProgress before = e.readlob->progress();
            ReplyPacket reply;
            KELDOR_Retcode rc = host->readLOB(e.readlob, reply, m_rs);
            // A reply with warnings only carries its chunk like any other;
            // the warnings stay on the result set's error. A failed request
            // leaves no chunk asked for behind, so that a later read of the
            // value asks the server afresh.
            if (!KELDOR_Succeeded(rc)) {
                e.readlob->discardChunk();
                return rc;
            }
            // A return code that counts as success is not enough: an error above warning level
            // left in the error object stops the completion too.
            if (m_error && m_error.getSeverity() != KELDOR_ERROR_SEVERITY_WARNING) {
                e.readlob->discardChunk();
                return KELDOR_NOT_OK;
            }
            ReplySegment segment(reply.GetFirstSegment());
            int updated = 0;
            rc = host->updateReadLOBs(e.readlob->getClientConnectionID(), segment, m_rs, updated, longdatacounter);
            if (rc != KELDOR_OK) {
                e.readlob->discardChunk();
                return rc;
            }
            // A reply that updated no read-LOB brought nothing for this value. Asking again could
            // go on without end, so it is reported as an invalid reply.
            if (updated == 0) {
                e.readlob->discardChunk();
                m_error.setRuntimeError(m_rs, KELDOR_ERR_INVALID_REPLYPACKET);
                return KELDOR_NOT_OK;
            }
            // The column number of the read-LOB counts from 1, and the bindings are stored from 0.
            const Parameter& b = m_rs.columnBindings()[std::size_t(e.readlob->getColumn() - 1)];
            const std::size_t r = std::size_t(e.readlob->getRow() - m_rs.getRowSetStartRow());
            void* address = ColumnBinding::valueAddress(b, m_rs.getBindingType(), r);
            KELDOR_Length* indicator = ColumnBinding::indicatorAddress(b, m_rs.getBindingType(), r);
            KELDOR_Length offset = 0;
            // getData works on a copy, so the binding stored in the result set stays as the
            // application made it.
            Parameter binding(b);
            rc = e.translator->getData(nullptr, address, indicator, e.datalength, binding, offset, e.dataoffset, m_rs,
                                       e.readlob);
            // This has to run before the test for KELDOR_NEED_DATA, which sends another request:
            // the check is what sees whether the last one moved the value forward.
            rc = ReadLOBHost::checkReadProgress(rc, *e.readlob, before, m_rs);
            if (rc == KELDOR_NEED_DATA) continue;
            if (rc == KELDOR_OK) {
                // The total was not known when the first piece was read; now that the value is
                // complete, the offset reached gives the length.
                if (indicator != nullptr && *indicator == kRowSetFillNoTotalIndicator) *indicator = e.dataoffset;
                break;
            }
            if (rc == KELDOR_DATA_TRUNC) {
                // Truncation finishes this value but not the completion: the remaining LOBs are
                // still read.
                foldRowSetFillCode(m_rcForResult, rc);
                if (r < m_rs.rowStatuses().size())
                    m_rs.rowStatuses()[r] =
                        foldRowSetFillRow(static_cast<KELDOR_Retcode>(m_rs.rowStatuses()[r]), KELDOR_DATA_TRUNC);
                break;
            }
            // Any other code ends the completion at once, and the values queued after this one
            // stay incomplete.
            return rc;
        }
    }
    return KELDOR_OK;
}

}  // namespace

// Picks the fill for the way the current chunk stores its rows; both use the same steps and differ
// only in the holder they position and read. The unsigned 32-bit arguments widen to 64 bits in
// run, so startrow + count cannot wrap around there.
KELDOR_Retcode ResultSet::fillRowsWithData(uint32_t startrow, uint32_t count) {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::fillRowsWithData");
    if (auto* s = call.arguments()) *s << "startrow=" << startrow << ubxc::endl << "count=" << count << ubxc::endl;
    if (m_currentchunk != nullptr && m_currentchunk->isRowSlot()) {
        // The record format is set before the data is fetched, so it matches the chunk's layout
        // even when getCurrentData fails.
        m_recordFormat = KELDOR_ResultSet::DIRECT_RECORD_ROW_WISE;
        HeapRowSlotData* data = nullptr;
        const KELDOR_Retcode rc = getCurrentData(data, m_error);
        if (rc != KELDOR_OK) return call.result(rc);
        return call.result(RowSetFill<HeapRowSlotData>(*this, m_error, data).run(startrow, count));
    }
    m_recordFormat = KELDOR_ResultSet::ROW_WISE;
    HeapResultSetPart* data = nullptr;
    const KELDOR_Retcode rc = getCurrentData(data, m_error);
    if (rc != KELDOR_OK) return call.result(rc);
    return call.result(RowSetFill<HeapResultSetPart>(*this, m_error, data).run(startrow, count));
}

}  // namespace KELDOR
