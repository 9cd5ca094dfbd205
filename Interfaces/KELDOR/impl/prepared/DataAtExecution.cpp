// The data-at-execution dialogue of a single execution: after execute
// returned need-data, nextParameter names each waiting parameter, putData
// takes its value in pieces straight into the execute request (or, once
// that was sent, into write-LOB requests), and the last nextParameter
// completes and sends the row.
#include <algorithm>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/RequestPacketGrowth.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"

namespace KELDOR {

using Communication::Protocol::ParametersPart;
using Communication::Protocol::RequestSegment;
using Communication::Protocol::WriteLOBRequestPart;

namespace {

const Connection::ExecutionFlags DataAtExecutionExecuteFlags(Connection::EXECUTE_CONNECTIONBOUND |
                                                             Connection::EXECUTE_PREPARED);
const Connection::ExecutionFlags DataAtExecutionWriteFlags(Connection::EXECUTE_CONNECTIONBOUND |
                                                           Connection::EXECUTE_COMMAND);

// The address the application bound for a parameter.
void* dataAtExecutionBoundAddress(const Parameter& parameter) {
    // With an address binding the bound data points to a pointer, which is read here to reach the
    // value's real address. A null outer pointer gives null and is not followed.
    if (!parameter.isAddrBound()) return parameter.getBoundData();
    return parameter.getBoundData() != nullptr ? *reinterpret_cast<void**>(parameter.getBoundData()) : nullptr;
}

// A missing indicator counts as an ordinary value, neither NULL nor DEFAULT.
bool dataAtExecutionNullOrDefault(const KELDOR_Length* lengthindicator) {
    return lengthindicator != nullptr &&
           (*lengthindicator == KELDOR_IND_NULL || *lengthindicator == KELDOR_IND_DEFAULT);
}

traceencodedstring dataAtExecutionCursor(const EncodedString& name) {
    return traceencodedstring{name.encoding(), name.buffer(), static_cast<uint64_t>(name.length()), 1000};
}

}  // namespace

// ---------------------------------------------------------------- serving order

KELDOR_Retcode PreparedStatement::DataAtExecuteDescriptor::next(int nextindex, Error& error, ConnectionItem& citem) {
    const int count = static_cast<int>(m_parameters.size());
    if (m_index + 1 >= count) return KELDOR_NO_DATA_FOUND;
    // Zero asks for the next entry in list order. Any other number is only a check on the caller:
    // it has to name that same entry, so the serving order cannot be changed from outside.
    if (nextindex == 0) {
        next();
        return KELDOR_OK;
    }
    // With the list 2, 5, 3 and m_index at 0, asking for 5 finds position 1 and is accepted.
    // Asking for 2 finds position 0 and is refused as already processed, and asking for 3 finds
    // position 2 and is refused as out of sequence. A negative number skips the search and is
    // refused as an invalid index, like a number that is not in the list. A refusal leaves m_index
    // where it was.
    int position = -1;
    for (int p = 0; nextindex > 0 && p < count && position < 0; ++p)
        if (m_parameters[static_cast<size_t>(p)] == static_cast<unsigned>(nextindex)) position = p;
    if (position < 0) {
        error.setRuntimeError(citem, KELDOR_ERR_INVALID_PARAMETERINDEX_I, nextindex);
        return KELDOR_NOT_OK;
    }
    if (m_index != -1 && position <= m_index) {
        error.setRuntimeError(citem, KELDOR_ERR_PARAMETER_ALREADY_PROCESSED_I, nextindex);
        return KELDOR_NOT_OK;
    }
    if (count > 1 && position != m_index + 1) {
        error.setRuntimeError(citem, KELDOR_ERR_INVALID_PARAMETER_SEQUENCE_I, nextindex);
        return KELDOR_NOT_OK;
    }
    next();
    return KELDOR_OK;
}

// ---------------------------------------------------------------- entry points

KELDOR_Retcode PreparedStatement::nextParameter(short& parameterindex, void*& parameterdata) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::nextParameter");
    if (ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL))
        *sqltrace << ubxc::endl
                  << "::NEXT PARAMETER " << dataAtExecutionCursor(getCursorNameString()) << "  [" << static_cast<const void*>(this) << "]"
                  << ubxc::endl;
    // The request index starts at zero, so this entry point follows the list order whatever the
    // caller's variable holds. That variable is written only when a parameter is really waiting.
    int index = 0;
    const KELDOR_Retcode rc = nextParameterInternal(index, parameterdata);
    if (rc == KELDOR_NEED_DATA) parameterindex = static_cast<short>(index);
    return call.result(rc);
}

KELDOR_Retcode PreparedStatement::nextParameterByIndex(int& parameterindex, void*& parameterdata) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::nextParameterByIndex");
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    if (sqltrace != nullptr)
        *sqltrace << ubxc::endl
                  << "::NEXT PARAMETER BY INDEX " << dataAtExecutionCursor(getCursorNameString()) << " " << parameterindex << " ["
                  << static_cast<const void*>(this) << "]" << ubxc::endl;
    // The caller's index goes in as the parameter it wants, with 0 for the next in order, and
    // comes back as the one that was named.
    const KELDOR_Retcode rc = nextParameterInternal(parameterindex, parameterdata);
    if (rc == KELDOR_NEED_DATA && sqltrace != nullptr)
        *sqltrace << "NEED DATA " << ubxc::endl
                  << "  INDEX : " << parameterindex << ubxc::endl
                  << "  DATA  : " << parameterdata << ubxc::endl;
    return call.result(rc);
}

// Picks the step from the statement's status: the PARAMDATA states stand for the first call after
// execute, the PUTDATA states for the calls after it. The two single-row results pass through
// endOfSingleRowCall, which settles row 0 and the gathered warnings; the batch results are
// returned as they are. In any other status there is no dialogue to continue, and the call is
// refused.
KELDOR_Retcode PreparedStatement::nextParameterInternal(int& parameterindex, void*& parameterdata) {
    RequestHold hold(*m_connection);
    m_error.clear();
    if (assertOpen() != KELDOR_OK) return KELDOR_NOT_OK;
    switch (m_status) {
    case STATUS_PARAMDATA:
        return endOfSingleRowCall(nextParameterParamData(parameterindex, parameterdata));
    case STATUS_PUTDATA:
        return endOfSingleRowCall(nextParameterPutData(parameterindex, parameterdata));
    case STATUS_PARAMDATA_BATCH:
        return nextParameterParamDataBatch(parameterindex, parameterdata);
    case STATUS_PUTDATA_BATCH:
        return nextParameterPutDataBatch(parameterindex, parameterdata);
    default:
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_DATA_EXPECTED);
        return KELDOR_NOT_OK;
    }
}

// ---------------------------------------------------------------- first call

KELDOR_Retcode PreparedStatement::nextParameterParamData(int& parameterindex, void*& parameterdata) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::nextParameterParamData");
    DataAtExecuteDescriptor& d = m_paramdata;
    // This also empties the parameter list. The fill further down therefore has to run before
    // chooseFirstParameter, which walks that list.
    d.clear();
    // The warnings of a dialogue are gathered over several calls, while m_error is cleared at the
    // start of each call. Result and errors therefore start afresh here, once for each dialogue.
    m_dialogueresult = KELDOR_OK;
    m_dialogueerrors.clear();
    const KELDOR_Retcode got = m_connection->getRequestPacket(d.requestpacket, m_error, 0);
    if (got != KELDOR_OK) return call.result(clearParamForReturn(got));
    int connectionid = 0;
    StatementID statementid;
    const KELDOR_Retcode selected = selectPhysicalConnectionAndStatementId(connectionid, statementid, m_error);
    if (!KELDOR_Succeeded(selected)) return call.result(selected);
    d.clientconnectionid = connectionid;
    const bool scrollInsensitive = requestsScrollInsensitive();
    d.requestsegment = d.requestpacket.addSegment(Communication::Protocol::MessageType_Execute,
                                                  m_connection->isAutoCommit(), scrollInsensitive, *m_connection,
                                                  connectionid, true);
    if (d.requestsegment.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    if (d.requestsegment.AddStatementIDPart(statementid.m_statementid) != Communication::Protocol::PI_OK) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(clearParamForReturn(KELDOR_NOT_OK));
    }
    d.datapart = ParametersPart(d.requestsegment.addParametersPart());
    if (d.datapart.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(clearParamForReturn(KELDOR_NOT_OK));
    }
    const KELDOR_Retcode filled =
        executeFillDirectData(d.datapart, d.streamstruncated, false, 1, d.requestsegment, d.requestpacket);
    // Only these two codes stop the dialogue at this point. Other answers, need-data among them,
    // let it go on to name a parameter.
    if (filled == KELDOR_NOT_OK || filled == KELDOR_OVERFLOW) return call.result(clearParamForReturn(filled));
    // From here on putData is accepted, and the following nextParameter call goes to
    // nextParameterPutData instead of starting a new request.
    m_status = STATUS_PUTDATA;
    const KELDOR_Retcode chosen = chooseFirstParameter(parameterindex);
    if (chosen != KELDOR_OK) return call.result(chosen);
    return call.result(nameCurrentParameter(parameterindex, parameterdata));
}

KELDOR_Retcode PreparedStatement::chooseFirstParameter(int parameterindex) {
    const KELDOR_Retcode chosen = m_paramdata.next(parameterindex, m_error, *this);
    if (chosen == KELDOR_NO_DATA_FOUND) {
        // No parameter waits any more (the indicators changed after
        // execute): there is nothing to name, and the list must not be read.
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NO_DATA_EXPECTED);
        return failDataAtExecution(KELDOR_NOT_OK);
    }
    // For a wrong index or a wrong order next() has already set the error, so no second one is
    // added here.
    return chosen == KELDOR_OK ? KELDOR_OK : failDataAtExecution(KELDOR_NOT_OK);
}

// The current parameter's number and bound address; a LOB parameter whose
// row did not fit sends the execute first.
KELDOR_Retcode PreparedStatement::nameCurrentParameter(int& parameterindex, void*& parameterdata) {
    DataAtExecuteDescriptor& d = m_paramdata;
    const unsigned number = d.m_parameters[static_cast<size_t>(d.m_index)];
    parameterindex = static_cast<int>(number);
    // Parameter numbers start at 1 and the bindings at 0, hence the subtraction. A number beyond
    // the bindings yields a null address instead of a read past the end.
    parameterdata = number <= m_parameters.size() ? dataAtExecutionBoundAddress(m_parameters[number - 1]) : nullptr;
    // The index equals m_numintegrals exactly at the first LOB, since the other parameters stand
    // before it in the list. With 2, 5, 3 and m_numintegrals 2 that is index 2, parameter 3. The
    // values of 2 and 5 are then in the row, so the truncated row can be sent now, and the LOB's
    // data follows in write-LOB requests.
    if (d.status == DataAtExecuteDescriptor::EXECUTE && d.streamstruncated &&
        static_cast<unsigned>(d.m_index) == d.m_numintegrals) {
        d.datapart.setArgumentCount(1);
        d.datapart.commitCurrentRow();
        const KELDOR_Retcode sent = executeForLateBinding();
        if (sent != KELDOR_OK) return clearParamForReturn(sent);
    }
    return KELDOR_NEED_DATA;
}

// ---------------------------------------------------------------- pieces

// Row 0 of a single execution reads as done from the execute that began
// the dialogue: a dialogue that ends failed (a value refused, the reply
// refused) must not leave it reading as a success.
KELDOR_Retcode PreparedStatement::endOfSingleRowCall(KELDOR_Retcode rc) {
    // As long as the status is not STATUS_OTHER the dialogue is still running, so row 0 and the
    // gathered warnings are left alone until a later call ends it.
    if (m_status != STATUS_OTHER) return rc;
    if (endsFailed(rc)) failRow(0);
    if (m_dialogueresult == KELDOR_SUCCESS_WITH_INFO) {
        // The warnings of every request the row took stay readable in the
        // error object. A single row's dialogue still answers KELDOR_OK for
        // a warning; a failure keeps its result and stands first, so that
        // the statement's error code is the failure's.
        if (endsFailed(rc)) {
            m_error.add(m_dialogueerrors);
        } else {
            // The gathered warnings come first and those of this last call behind them; the joined
            // list then replaces the content of m_error.
            m_dialogueerrors.add(m_error);
            m_error.assign(m_dialogueerrors);
        }
    }
    return rc;
}

KELDOR_Retcode PreparedStatement::putData(void* parameterdata, KELDOR_Length* lengthindicator) {
    // The status is read before the piece is processed, because a failing piece can end the
    // dialogue and change it.
    const bool singleRow = m_status == STATUS_PUTDATA;
    const KELDOR_Retcode rc = putDataOfParameter(parameterdata, lengthindicator);
    return singleRow ? endOfSingleRowCall(rc) : rc;
}

KELDOR_Retcode PreparedStatement::putDataOfParameter(void* parameterdata, KELDOR_Length* lengthindicator) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::putData");
    RequestHold hold(*m_connection);
    m_error.clear();
    if (assertOpen() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    DataAtExecuteDescriptor& d = m_paramdata;
    // The index is -1 until a parameter has been named, and the list can be shorter than the index
    // after a clear. Both are checked before the list is read. The refusal returns directly and
    // does not go through failDataAtExecution.
    if ((m_status != STATUS_PUTDATA && m_status != STATUS_PUTDATA_BATCH) || d.m_index < 0 ||
        static_cast<size_t>(d.m_index) >= d.m_parameters.size()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NO_DATA_EXPECTED);
        return call.result(KELDOR_NOT_OK);
    }
    const unsigned number = d.m_parameters[static_cast<size_t>(d.m_index)];
    Conversion::Translator* translator = m_parseinfo->getParameterTranslatorDirectly(number);
    if (translator == nullptr || number > m_parameters.size()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_PARAMETER_NOT_SET_I, static_cast<int>(number));
        return call.result(failDataAtExecution(KELDOR_NOT_OK));
    }
    Parameter& parameter = m_parameters[number - 1];
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    if (sqltrace != nullptr) {
        *sqltrace << ubxc::endl
                  << "::PUTDATA " << dataAtExecutionCursor(getCursorNameString()) << "  [" << static_cast<const void*>(this) << "]"
                  << ubxc::endl;
        if (rowStatusCount() > 1 || d.inputcursor != 0)
            *sqltrace << "ROWNO: " << (d.inputcursor + 1) << ubxc::endl;
        *sqltrace << "INPUT PARAMETER:" << ubxc::endl
                  << "APPLICATION" << ubxc::endl
                  << "INDEX TYPE       AT LENGTH        INDICATOR     DATA" << ubxc::endl;
    }
    auto tracePiece = [&](KELDOR_Retcode rc) {
        if (sqltrace != nullptr)
            *sqltrace << TraceParameterData{static_cast<int>(number), &parameter, rc, true, lengthindicator,
                                            parameterdata, 0, 0}
                      << ubxc::endl;
    };
    // The flag is reset when next() moves to another parameter, so once a value is marked
    // finished, further pieces are refused until then.
    if (d.integralfinished) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NOPIECEWISE_DATA_WRITE_I, static_cast<int>(number));
        return call.result(failDataAtExecution(KELDOR_NOT_OK));
    }
    if (d.nullordefault || (d.putdatasuccess && dataAtExecutionNullOrDefault(lengthindicator) &&
                            translator->takesNullOrDefaultPiece(parameter.getHostType()))) {
        // NULL or DEFAULT after a taken piece is refused here: a text piece
        // that continues the value reaches the translator with the offset
        // -1, where the translator takes NULL as at the first piece. LOB
        // values refuse NULL and DEFAULT in the translator, at any piece.
        m_error.setRuntimeError(*this, KELDOR_ERR_NONULLDATAAPPEND_I, static_cast<int>(number));
        return call.result(failDataAtExecution(KELDOR_NOT_OK));
    }
    const bool lob = translator->isLOBType();
    // The write-LOB object is looked up at the first piece and kept in lastwritelob for the later
    // ones, until resetPieceState drops it. The input cursor counts rows from 0 and the lookup
    // from 1, so cursor 4 asks for row 5.
    if (lob && d.lastwritelob == nullptr) {
        d.lastwritelob = getWriteLOB(number, d.inputcursor + 1);
        if (d.lastwritelob == nullptr) {
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
            return call.result(KELDOR_NOT_OK);
        }
    }
    if (d.status == DataAtExecuteDescriptor::WRITELOB) {
        // The previous write-LOB request was released after it was sent, so the first piece after
        // that has to open a new one. Pieces that still fit join the request already open.
        if (d.requestpacket.getRawPacket() == nullptr) {
            if (beginWriteLOBRequest(d.requestpacket, d.requestsegment, d.writelobpart, d.clientconnectionid) !=
                KELDOR_OK) {
                d.releaseRequest();
                return call.result(KELDOR_NOT_OK);
            }
            if (d.lastwritelob != nullptr) {
                // Offsets noted in an earlier request do not apply to the buffer of the new one.
                d.lastwritelob->forgetFieldOffsets();
            }
        }
        const KELDOR_Retcode rc = translator->putData(d.writelobpart, parameterdata, lengthindicator, parameter,
                                                      d.currentreadoffset, *this, d.lastwritelob);
        tracePiece(rc);
        // A truncated answer means the request cannot take the whole piece. It is sent with close
        // false, because the value is not complete yet and more of it follows.
        if (rc == KELDOR_DATA_TRUNC) {
            if (writeLOBForLateBinding(false) != KELDOR_OK)
                return call.result(failDataAtExecution(KELDOR_NOT_OK));
        } else if (rc != KELDOR_OK && rc != KELDOR_NO_DATA_FOUND) {
            // An empty piece (KELDOR_NO_DATA_FOUND) is taken, as it is
            // while the execute request is still open.
            return call.result(failDataAtExecution(rc));
        }
    } else {
        // A further piece continues the field: a binary one keeps its field
        // open, a text one has committed each piece and goes on where the
        // last piece of the same parameter ended.
        const KELDOR_Length written = d.datapart.getBufferLength() + d.datapart.m_rowOffset;
        // The write position is the committed length plus the offset inside the current row. If
        // the last piece of this parameter ended at 240, and the buffer length is 200 with a row
        // offset of 40, nothing was written in between and the new piece continues that text.
        const bool continuesText = d.usedparameterindex == static_cast<int>(number) && written == d.currentposition;
        if (!lob && (d.datapart.m_fieldsize != 0 || continuesText) && !growForFurtherPiece(lengthindicator))
            return call.result(failDataAtExecution(KELDOR_NOT_OK));
        KELDOR_Retcode rc;
        for (;;) {
            if (lob) {
                // At the first LOB the fields before it are complete, so the row written so far is
                // committed before LOB data is put behind it.
                if (static_cast<unsigned>(d.m_index) == d.m_numintegrals) d.datapart.commitCurrentRow();
                rc = translator->putData(d.datapart, parameterdata, lengthindicator, parameter, d.currentreadoffset,
                                         d.nullordefault, d.integralfinished, *this, parameter.getScale(),
                                         d.lastwritelob, false);
            } else {
                const KELDOR_Length here = d.datapart.getBufferLength() + d.datapart.m_rowOffset;
                // The offset -1 tells the translator to append to the text already written. It is
                // passed only if this same parameter wrote last and the position has not moved
                // since; otherwise the piece starts from currentreadoffset, which is 0 for a new
                // parameter.
                KELDOR_Length offset = d.usedparameterindex == static_cast<int>(number) && here == d.currentposition
                                           ? -1
                                           : d.currentreadoffset;
                d.usedparameterindex = static_cast<int>(number);
                rc = translator->putData(d.datapart, parameterdata, lengthindicator, parameter, offset,
                                         d.nullordefault, d.integralfinished, *this, parameter.getScale(), nullptr,
                                         true);
                d.currentposition = d.datapart.getBufferLength() + d.datapart.m_rowOffset;
            }
            // Only a full buffer without an error is tried again. Any other answer, or a full
            // buffer that comes with an error, leaves the loop and is judged below.
            if (rc != KELDOR_BUFFER_FULL || m_error) break;
            // The single row cannot move to another request: the packet
            // grows (about doubling) up to the largest one the wire carries.
            const uint64_t size = uint64_t(d.requestpacket.getVarpartSize()) + 32 + 32;
            // The growth is the present variable part plus 64 bytes: for a part of 32768 bytes it
            // is 32832. The sum is made in 64 bits, so it cannot wrap before it is held against
            // the largest packet size.
            if (growRequestPacket(d.requestpacket, d.requestsegment, d.datapart, size, MaxRequestPacketSize, *this,
                                  m_error) != KELDOR_OK)
                return call.result(failDataAtExecution(KELDOR_NOT_OK));
            d.currentposition = -1;  // the piece starts again where it started
        }
        tracePiece(rc);
        // An error can be set although the translator answered KELDOR_OK. The code is then turned
        // into KELDOR_NOT_OK, so that the dialogue is not ended with a success.
        if (m_error) return call.result(failDataAtExecution(rc == KELDOR_OK ? KELDOR_NOT_OK : rc));
        if (rc == KELDOR_DATA_TRUNC && lob) {
            d.streamstruncated = true;
            if (m_status == STATUS_PUTDATA_BATCH) {
                // The rows up to the waiting one go out; the rest of the
                // value follows in write-LOB requests.
                if (sendWaitingRowForLOBData() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
                if (!m_error) d.putdatasuccess = true;
                return call.result(KELDOR_OK);
            }
            // In a single execution the truncated row goes out at once as the only row of the
            // request. After the send the status is WRITELOB, so the next piece of this value
            // takes the other branch above.
            d.datapart.setArgumentCount(1);
            d.datapart.commitCurrentRow();
            if (executeForLateBinding() != KELDOR_OK) return call.result(failDataAtExecution(KELDOR_NOT_OK));
        }
    }
    // closeServedParameter refuses a parameter for which this flag was never set, so one accepted
    // piece is enough for the dialogue to move on.
    if (!m_error) d.putdatasuccess = true;
    return call.result(KELDOR_OK);
}

// A further piece continues the field already open, which the translator
// cannot carry into a grown packet: the room is made before (a piece of n
// bytes takes at most 3n bytes of CESU-8). False with the error set when
// the packet cannot grow that far.
bool PreparedStatement::growForFurtherPiece(const KELDOR_Length* lengthindicator) {
    DataAtExecuteDescriptor& d = m_paramdata;
    // Without a positive length there is no byte count to reserve room for, so the packet is left
    // as it is.
    if (lengthindicator == nullptr || *lengthindicator <= 0) return true;
    // Everything is measured from the committed length of the buffer. With a row offset of 100, a
    // data offset of 5, a field of 1000 bytes and a piece of 2000, the need is 100 + 5 + 1000 +
    // 6000 = 7105 bytes. If the buffer has 8000 bytes and 3000 are committed, the room is 5000 and
    // 2105 bytes are missing. The growth is then the larger of 2105 and the present variable part.
    const uint64_t needed = uint64_t(d.datapart.m_rowOffset) + d.datapart.m_fielddataoffset + d.datapart.m_fieldsize +
                            3 * uint64_t(*lengthindicator);
    const uint64_t room = uint64_t(d.datapart.getBufferSize()) - d.datapart.getBufferLength();
    if (needed <= room) return true;
    // About doubling, so that a value of many pieces grows the packet a
    // few times only.
    const uint64_t size = std::max<uint64_t>(needed - room, uint64_t(d.requestpacket.getVarpartSize()));
    return growRequestPacket(d.requestpacket, d.requestsegment, d.datapart, size, MaxRequestPacketSize, *this,
                             m_error) == KELDOR_OK;
}

// Ends the value of the parameter just served, in whichever request is open. Inside the execute
// request the field is folded into the row. Inside a write-LOB request that already holds data the
// last piece is only counted, and the caller sends it. If no such request is open and the LOB is
// unfinished, a new request is built just to mark the end of the data.
KELDOR_Retcode PreparedStatement::closeCurrentPutData(bool sendmessage) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::closeCurrentPutData");
    if (ubxc::basic_ostream<char>* s = call.arguments())
        *s << "sendmessage=" << (sendmessage ? "true" : "false") << ubxc::endl;
    DataAtExecuteDescriptor& d = m_paramdata;
    Conversion::WriteLOB* writelob = d.lastwritelob;
    if (d.status == DataAtExecuteDescriptor::EXECUTE) {
        // The open field becomes part of the row before its own measures are set to zero. A row
        // offset of 40 with a data offset of 5 and a field of 100 bytes becomes 145, where the
        // next field starts. In the opposite order the field's bytes would be lost from the row.
        d.datapart.m_rowOffset += d.datapart.m_fielddataoffset + d.datapart.m_fieldsize;
        d.datapart.m_fielddataoffset = 0;
        d.datapart.m_fieldsize = 0;
        if (writelob != nullptr && !writelob->isFinished()) writelob->setLastData(d.datapart);
        return call.result(KELDOR_OK);
    }
    if (writelob == nullptr || writelob->isFinished()) return call.result(KELDOR_OK);
    if (d.requestpacket.getRawPacket() != nullptr && !d.writelobpart.isEmpty()) {
        d.writelobpart.setArgumentCount(d.writelobpart.getArgumentCount() + 1);
        return call.result(KELDOR_OK);
    }
    // The closing request goes to the connection named by the LOB's own locator, not to the one
    // kept in the descriptor.
    const int32_t connectionid = writelob->getLocatorID().m_clientconnectionid;
    if (beginWriteLOBRequest(d.requestpacket, d.requestsegment, d.writelobpart, connectionid) != KELDOR_OK) {
        d.releaseRequest();
        return call.result(KELDOR_NOT_OK);
    }
    writelob->forgetFieldOffsets();
    const KELDOR_Retcode ended = d.writelobpart.getBufferLength() == 0 ? writelob->setDataEnd(d.writelobpart, *this)
                                                                      : writelob->setLastDataForLOBWrite(d.writelobpart);
    if (ended != KELDOR_OK) return call.result(ended);
    d.writelobpart.setArgumentCount(1);
    d.requestsegment.ClosePart(d.writelobpart);
    // The packet is kept and only the part is reset. writeLOBForLateBinding then finds an empty
    // part, does not close it a second time, and still sends the packet because it has a buffer.
    if (!sendmessage) {
        d.writelobpart = WriteLOBRequestPart();
        return call.result(KELDOR_OK);
    }
    ReplyPacket reply;
    bool receiveFailed = false;
    const KELDOR_Retcode rc = m_connection->sqlaexecute(connectionid, d.requestpacket, reply,
                                                        DataAtExecutionExecuteFlags, m_error, receiveFailed);
    d.releaseRequest();
    if (!KELDOR_Succeeded(rc)) {
        failWaitingRow();
        return call.result(rc);
    }
    if (m_error) return call.result(m_error.getReturnCode());
    keepDialogueWarning();
    Communication::Protocol::RowsAffectedPart rows(
        reply.GetFirstSegment().FindPart(Communication::Protocol::PartKind_RowsAffected));
    if (!rows.isEmpty() && rows.getArgumentCount() != 0) {
        // Both cursors count from 0 and both ends belong to the range: a first record of 2 and an
        // input cursor of 5 stand for four rows. A reply with a different number of entries cannot
        // be matched to the rows and is refused.
        const KELDOR_Length expected = d.inputcursor + 1 - d.firstrecord;
        if (rows.getArgumentCount() != expected) {
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_ROWCOUNT_RETURNED_II, rows.getArgumentCount(),
                                    static_cast<int>(expected));
            return call.result(KELDOR_NOT_OK);
        }
        ReplySegment segment(reply.GetFirstSegment());
        setRowsAffected(segment, d.firstrecord, d.inputcursor + 1);
    }
    return call.result(KELDOR_OK);
}

// ---------------------------------------------------------------- later calls

KELDOR_Retcode PreparedStatement::nextParameterPutData(int& parameterindex, void*& parameterdata) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::nextParameterPutData");
    DataAtExecuteDescriptor& d = m_paramdata;
    unsigned previous = 0;
    // The parameter just served is closed first, because next() moves the index and drops the
    // state that closing needs. False leaves any sending to the code below.
    const KELDOR_Retcode closed = closeServedParameter(false, previous);
    if (closed != KELDOR_OK) return call.result(closed);
    const unsigned parametercount = m_parseinfo->getParameterCount();
    if (static_cast<size_t>(d.m_index) + 1 == d.m_parameters.size()) {
        // The execute request has already gone out in this state, so only the rest of the last LOB
        // remains to be sent.
        if (d.status == DataAtExecuteDescriptor::WRITELOB)
            return call.result(clearParamForReturn(writeLOBForLateBinding(true)));
        // Every later input parameter not yet written joins the row: one
        // after the last waiting parameter is written here, whatever LOBs
        // the row holds besides.
        bool unwritten = false;
        for (unsigned j = previous + 1; j <= parametercount && j <= m_parameters.size(); ++j)
            unwritten = unwritten || !m_parameters[j - 1].isProcessed();
        if (unwritten) {
            // Writing starts right behind the parameter served last. If parameter 5 of 6 was the
            // last to wait, the fill begins at 6. Need-data is not accepted as an answer here,
            // since the list has no further parameter to serve.
            const KELDOR_Retcode filled = executeFillDirectData(d.datapart, d.streamstruncated, false, previous + 1,
                                                                d.requestsegment, d.requestpacket);
            if (filled != KELDOR_OK && filled != KELDOR_DATA_TRUNC) return call.result(clearParamForReturn(filled));
        }
        d.datapart.setArgumentCount(1);
        d.datapart.commitCurrentRow();
        return call.result(clearParamForReturn(executeForLateBinding()));
    }
    if (d.status == DataAtExecuteDescriptor::EXECUTE) {
        const KELDOR_Retcode chosen = d.next(parameterindex, m_error, *this);
        if (chosen != KELDOR_OK) return call.result(clearParamForReturn(chosen == KELDOR_NO_DATA_FOUND ? KELDOR_NOT_OK
                                                                                                       : chosen));
        const Conversion::Translator* t = m_parseinfo->getParameterTranslatorDirectly(previous);
        // After an ordinary value the bound parameters behind it are written now, and need-data is
        // a normal answer. After a LOB the fill is left out; whatever is still unwritten then is
        // added when the last waiting parameter is closed.
        if ((t == nullptr || !t->isLOBType()) && previous < parametercount) {
            const KELDOR_Retcode filled = executeFillDirectData(d.datapart, d.streamstruncated, false, previous + 1,
                                                                d.requestsegment, d.requestpacket);
            if (filled != KELDOR_OK && filled != KELDOR_DATA_TRUNC && filled != KELDOR_NEED_DATA)
                return call.result(clearParamForReturn(filled));
        }
    } else {
        // The data of the closed LOB goes out before next() forgets its write-LOB object and the
        // following parameter begins.
        const KELDOR_Retcode sent = writeLOBForLateBinding(true);
        if (sent != KELDOR_OK) return call.result(clearParamForReturn(sent));
        const KELDOR_Retcode chosen = d.next(parameterindex, m_error, *this);
        if (chosen != KELDOR_OK) return call.result(clearParamForReturn(chosen == KELDOR_NO_DATA_FOUND ? KELDOR_NOT_OK
                                                                                                       : chosen));
    }
    return call.result(nameCurrentParameter(parameterindex, parameterdata));
}

KELDOR_Retcode PreparedStatement::closeServedParameter(bool sendmessage, unsigned& number) {
    DataAtExecuteDescriptor& d = m_paramdata;
    if (d.m_index < 0 || static_cast<size_t>(d.m_index) >= d.m_parameters.size()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NO_DATA_EXPECTED);
        return failDataAtExecution(KELDOR_NOT_OK);
    }
    // The number is handed out before the check below, so the error can name the parameter that
    // received no data.
    number = d.m_parameters[static_cast<size_t>(d.m_index)];
    if (!d.putdatasuccess) {
        m_error.setRuntimeError(*this, KELDOR_ERR_PARAMETER_NOT_SET_I, static_cast<int>(number));
        return failDataAtExecution(KELDOR_NOT_OK);
    }
    const KELDOR_Retcode closed = closeCurrentPutData(sendmessage);
    if (closed == KELDOR_OK) return KELDOR_OK;
    return failDataAtExecution(closed);
}

// ---------------------------------------------------------------- sending

KELDOR_Retcode PreparedStatement::executeForLateBinding() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeForLateBinding");
    DataAtExecuteDescriptor& d = m_paramdata;
    d.requestsegment.ClosePart(d.datapart);
    d.requestsegment.setCommitImmediately(m_connection->isAutoCommit());
    ReplyPacket reply;
    bool receiveFailed = false;
    const KELDOR_Retcode rc = m_connection->sqlaexecute(d.clientconnectionid, d.requestpacket, reply,
                                                        DataAtExecutionExecuteFlags, m_error, receiveFailed);
    // The request is given back whatever the exchange returned. The part is emptied with it,
    // because it described the contents of that packet.
    d.releaseRequest();
    d.datapart = ParametersPart();
    if (!KELDOR_Succeeded(rc)) {
        recordRowStatus(0, KELDOR_EXECUTE_FAILED);
        return call.result(rc);
    }
    // Row 0 reads as done since the dialogue began: a refused or unreadable
    // reply must not leave it reading as a success.
    if (m_error) {
        recordRowStatus(0, KELDOR_EXECUTE_FAILED);
        // Two server codes are reported as KELDOR_OVERFLOW and the rest as KELDOR_NOT_OK. Row 0
        // counts as failed in either case.
        const int code = m_error.getErrorCode();
        return call.result(code == 314 || code == -10811 ? KELDOR_OVERFLOW : KELDOR_NOT_OK);
    }
    keepDialogueWarning();
    if (answersWithResultSet()) {
        // A query's reply carries its result set: it is taken as a single
        // execution takes it, so the call's OK stands for a usable result.
        // A procedure's output values come with it.
        const KELDOR_Retcode parsed = parseResult(reply, &m_parseinfo->getColumnMetaData());
        if (parsed != KELDOR_OK && parsed != KELDOR_NO_DATA_FOUND) {
            recordRowStatus(0, KELDOR_EXECUTE_FAILED);
            return call.result(parsed);
        }
        return call.result(fillOutputParameters(reply));
    }
    // The output values come with the execute reply: they go into their
    // bindings as a single execution puts them, before any LOB exchange
    // replaces the reply.
    const KELDOR_Retcode outputs = fillOutputParameters(reply);
    if (outputs != KELDOR_OK) return call.result(outputs);
    // From this point putData and closeCurrentPutData work on write-LOB requests, as the execute
    // request no longer exists.
    d.status = DataAtExecuteDescriptor::WRITELOB;
    if (m_parseinfo->hasLOB()) {
        const KELDOR_Retcode written =
            handleLOBWrite(reply, d.requestpacket, d.requestsegment, d.writelobpart, false, false, true);
        // Need-data is no failure here: it means that a LOB still waits for pieces from the
        // application.
        if (written != KELDOR_OK && written != KELDOR_NEED_DATA) return call.result(written);
    }
    Communication::Protocol::RowsAffectedPart rows(
        reply.GetFirstSegment().FindPart(Communication::Protocol::PartKind_RowsAffected));
    // The count is read only if the part has an entry and really holds its four bytes; otherwise 0
    // rows are recorded.
    if (!rows.isEmpty()) recordRowsAffected(rows.getArgumentCount() >= 1 && rows.holds(0, 4) ? rows.getInt4(0) : 0);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode PreparedStatement::writeLOBForLateBinding(bool close) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::writeLOBForLateBinding");
    if (ubxc::basic_ostream<char>* s = call.arguments()) *s << "close=" << (close ? "true" : "false") << ubxc::endl;
    DataAtExecuteDescriptor& d = m_paramdata;
    if (!d.writelobpart.isEmpty()) {
        d.requestsegment.ClosePart(d.writelobpart);
        // When the value goes on, the piece that filled the request has not been counted yet, so
        // it is added here. With close true closeCurrentPutData has already counted it, and adding
        // one again would give a wrong total.
        if (!close) d.writelobpart.setArgumentCount(d.writelobpart.getArgumentCount() + 1);
    }
    KELDOR_Retcode rc = KELDOR_OK;
    ReplyPacket reply;
    // Without an open request there is nothing to send, and handleLOBWrite gets an empty reply.
    if (d.requestpacket.getRawPacket() != nullptr) {
        rc = sendDataAtExecutionWriteLOB(reply);
        if (!KELDOR_Succeeded(rc)) return call.result(rc);
        // Refused LOB data fails the waiting row as a failed exchange does.
        if (m_error) {
            failWaitingRow();
            return call.result(KELDOR_NOT_OK);
        }
    }
    rc = handleLOBWrite(reply, d.requestpacket, d.requestsegment, d.writelobpart, close, false, true);
    d.streamstruncated = false;
    // Need-data only says that the dialogue goes on, which callers expect as KELDOR_OK; they treat
    // other codes as failures.
    return call.result(rc == KELDOR_NEED_DATA ? KELDOR_OK : rc);
}

KELDOR_Retcode PreparedStatement::sendDataAtExecutionWriteLOB(ReplyPacket& reply) {
    DataAtExecuteDescriptor& d = m_paramdata;
    bool receiveFailed = false;
    const KELDOR_Retcode rc = m_connection->sqlaexecute(d.clientconnectionid, d.requestpacket, reply,
                                                        DataAtExecutionWriteFlags, m_error, receiveFailed);
    // Packet and part are dropped together before the result is looked at, so after success or
    // failure the next piece opens a fresh request.
    d.releaseRequest();
    d.writelobpart = WriteLOBRequestPart();
    if (!KELDOR_Succeeded(rc)) failWaitingRow();
    keepDialogueWarning();
    return rc;
}

// The input cursor is the row the dialogue is at. It is 0 after the plain clear that begins a
// single execution, so there this marks row 0.
void PreparedStatement::failWaitingRow() { failRow(static_cast<size_t>(m_paramdata.inputcursor)); }

}  // namespace KELDOR
