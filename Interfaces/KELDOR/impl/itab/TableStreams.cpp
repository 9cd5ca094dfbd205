// The server's table-stream requests during an execute: each reply's input
// and output requests answered in one stream message through the streams'
// translators, failures told to the server in an error reply.
#include "Interfaces/KELDOR/impl/itab/TableStreams.hpp"

#include <algorithm>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/itab/ExchangeErrorReply.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamHandle.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "api/Communication/Protocol/StreamDataPart.hpp"

namespace KELDOR {

using Communication::Protocol::Part;
using Communication::Protocol::PartKind_QUIB_IStream;
using Communication::Protocol::PartKind_QUIB_OStream;
using Communication::Protocol::PartKind_StreamData;
using Communication::Protocol::RequestSegment;
using Communication::Protocol::StreamDataPart;

namespace {

// What one request keeps free in the answer until it is served: an input
// stream its part header and one aligned row, an output stream its result.
constexpr unsigned long kTableStreamInputReserve = 16;
constexpr unsigned long kTableStreamOutputReserve = 20;
// The row count that stands for a reset instead of a number of rows. It is compared only in
// traceInput; readRequest passes the count on to the translator unchanged.
constexpr int kTableStreamResetRows = -2;

// The flags of the exchanges that serve starts itself to send its answers, one after each answered
// reply.
const Connection::ExecutionFlags kTableStreamExchangeFlags(Connection::EXECUTE_STREAMCONTEXT |
                                                           Connection::EXECUTE_COMMAND);

}  // namespace

// The raw packet is tested before the segment is read, so a reply that holds no packet gives
// false.
bool TableStreamService::isStreamReply(const ReplyPacket& reply) {
    if (reply.getRawPacket() == nullptr) return false;
    const Communication::Protocol::ReplySegment segment = reply.GetFirstSegment();
    return !segment.isEmpty() && segment.getFunctionCode() == Communication::Protocol::FunctionCode_QUIBStream;
}

// The search covers only positions that have both a translator and a bound parameter, so the
// result minus one is a valid index into the translators. With three translators and two bound
// parameters, positions 1 and 2 are tried.
int TableStreamService::tableParameterIndex(int tableId) const {
    const ParseInfo* info = m_statement.getParseInfo();
    // Without parse info no position is returned, which lets readRequest use the parse info
    // unchecked once it has a position.
    if (info == nullptr) return -1;
    const std::size_t count =
        std::min<std::size_t>(info->getParameterTranslators().size(), m_statement.getBoundParameterCount());
    for (std::size_t i = 0; i < count; ++i)
        if (m_statement.getParameter(static_cast<unsigned>(i + 1)).isQUIBTable(tableId)) return static_cast<int>(i + 1);
    return -1;
}

// The message is built from m_error, so the error has to be set before the call.
KELDOR_Retcode TableStreamService::sendStreamError(ReplyPacket& reply) {
    return sendExchangeErrorReply(m_statement, m_error, Communication::Protocol::MessageType_QUIBStream, reply);
}

// The outcome of sending is dropped: the caller gets KELDOR_NOT_OK for the client's failure even
// when the error reply itself could not be delivered.
KELDOR_Retcode TableStreamService::refuse(ReplyPacket& reply) {
    sendStreamError(reply);
    return KELDOR_NOT_OK;
}

// Each turn answers the reply at hand and receives the next one into the same object. The loop
// ends when a reply holds no stream requests, on a failure, or when an exchange leaves an error
// behind.
KELDOR_Retcode TableStreamService::serve(ReplyPacket& reply) {
    Connection& connection = *m_statement.getConnection();
    for (;;) {
        // A fresh packet for each turn. When the reply turns out to have no requests, it is
        // dropped without being sent.
        RequestPacket request(m_statement.allocator());
        KELDOR_Retcode failure = KELDOR_NOT_OK;
        switch (answerReply(reply, request, failure)) {
        case Served::NoRequests: return KELDOR_OK;
        case Served::Failed: return failure;
        case Served::Answered: break;
        }
        // Copied before the release below, because the answer has to go out on the connection the
        // reply names.
        const int physical = reply.m_cstamp;
        // By now the answer is complete and nothing reads the old parts any more, so the object
        // can take the next reply.
        reply.release();
        bool receiveFailed = false;
        const KELDOR_Retcode rc =
            connection.sqlaexecute(physical, request, reply, kTableStreamExchangeFlags, m_error, receiveFailed);
        if (!KELDOR_Succeeded(rc)) return rc;
        // The exchange can succeed and still leave an error in m_error, so both are tested before
        // another reply is served.
        if (m_error) return KELDOR_NOT_OK;
    }
}

// Works in two passes over the parts: reserveSpace adds up what all requests need, then each
// request is served in the order of the parts. A failure abandons the half-built answer, which
// serve then never sends.
TableStreamService::Served TableStreamService::answerReply(ReplyPacket& reply, RequestPacket& request,
                                                           KELDOR_Retcode& failure) {
    Connection& connection = *m_statement.getConnection();
    failure = connection.getRequestPacket(request, m_error, 0);
    if (failure != KELDOR_OK) return Served::Failed;
    RequestSegment answer = request.addSegment(Communication::Protocol::MessageType_QUIBStream,
                                               connection.isAutoCommit(), false, connection, reply.m_cstamp, true);
    const Communication::Protocol::ReplySegment segment = reply.GetFirstSegment();
    if (answer.isEmpty()) {
        m_error.setRuntimeError(m_statement, KELDOR_ERR_INVALID_REQUESTPACKET);
        failure = refuse(reply);
        return Served::Failed;
    }
    // Starts as the total for the whole reply; serveInput takes its own share off after each input
    // request. Two inputs with 16-byte aligned rows start at 2 * (16 + 16) = 64 and leave 32 for
    // the second.
    unsigned long space = 0;
    // This pass also validates every input request, so an unknown table or an oversized mask in a
    // later one is refused before any stream procedure has run.
    if (!reserveSpace(segment, space)) {
        failure = refuse(reply);
        return Served::Failed;
    }
    bool anyRequest = false;
    for (auto it = segment.begin(); !it.atEnd(); ++it) {
        const Part part = *it;
        if (part.getPartKind() == PartKind_QUIB_IStream) {
            anyRequest = true;
            failure = serveInput(part, answer, space, reply);
        } else if (part.getPartKind() == PartKind_QUIB_OStream) {
            anyRequest = true;
            // Its rows come in the part behind it.
            auto data = it;
            // Only the copy is advanced, so the loop stays on the request until its rows have been
            // taken.
            ++data;
            failure = serveOutput(part, data.atEnd() ? Part() : *data, answer, reply);
            // The loop's own increment then steps past the rows. This never stores an end
            // position, since serveOutput refuses an empty part.
            if (failure == KELDOR_OK) it = data;
        } else {
            continue;
        }
        if (failure != KELDOR_OK) return Served::Failed;
    }
    // NoRequests makes serve return with the reply untouched, so the execute can go on reading it.
    return anyRequest ? Served::Answered : Served::NoRequests;
}

// Adds to space, which the caller sets to zero. One input with a 16-byte aligned row and one
// output come to 32 + 20 = 52.
bool TableStreamService::reserveSpace(const Communication::Protocol::ReplySegment& segment, unsigned long& space) {
    for (auto it = segment.begin(); !it.atEnd(); ++it) {
        if (it->getPartKind() == PartKind_QUIB_IStream) {
            // Filled only to reach the translator and its row size; serveInput reads the same part
            // again into a handle of its own.
            QUIBStreamHandle handle;
            int parameter = 0;
            if (!readRequest(*it, handle, parameter)) return false;
            space += kTableStreamInputReserve + handle.translator()->getAlignedStreamRowSize();
        } else if (it->getPartKind() == PartKind_QUIB_OStream) {
            space += kTableStreamOutputReserve;
        }
    }
    return true;
}

// The part holds a four-byte table id followed by the mask, and its argument count is the number
// of rows asked for. A part of 6 bytes thus has a mask of 2.
bool TableStreamService::readRequest(const Part& part, QUIBStreamHandle& handle, int& parameter) {
    const unsigned length = part.getBufferLength();
    // A part too short for an id reads as table 0, which then has to pass the same lookup as any
    // other id.
    handle.setQuibTabId(part.holds(0, 4) ? part.getInt4(0) : 0);
    // The comparison comes first because the unsigned subtraction would wrap around for a part of
    // fewer than four bytes.
    handle.setMaskLength(length < 4 ? 0 : static_cast<std::int32_t>(length - 4));
    handle.setRequestedRows(part.getArgumentCount());
    // The mask's length is the server's choice; one longer than the
    // handle's buffer is refused rather than copied past it.
    if (static_cast<unsigned>(handle.maskLength()) > QUIBStreamHandle::MaskSize) {
        m_error.setRuntimeError(m_statement, KELDOR_ERR_STREAM_ERROR);
        return false;
    }
    if (handle.maskLength() > 0) part.getData(handle.maskBuffer(), 4, static_cast<unsigned>(handle.maskLength()));
    parameter = tableParameterIndex(handle.quibTabId());
    if (parameter < 0) {
        m_error.setRuntimeError(m_statement, KELDOR_ERR_STREAMHANDLE_NOTFOUND_I, handle.quibTabId());
        return false;
    }
    // Parameters count from 1 and translators from 0.
    handle.setTranslator(m_statement.getParseInfo()->getParameterTranslators()[static_cast<std::size_t>(parameter - 1)]);
    return true;
}

KELDOR_Retcode TableStreamService::serveInput(const Part& part, RequestSegment& answer, unsigned long& space,
                                              ReplyPacket& reply) {
    QUIBStreamHandle handle;
    int parameter = 0;
    if (!readRequest(part, handle, parameter)) return refuse(reply);
    StreamDataPart data(answer.addPart(PartKind_StreamData));
    if (data.isEmpty()) {
        m_error.setRuntimeError(m_statement, KELDOR_ERR_INVALID_REQUESTPACKET);
        return refuse(reply);
    }
    traceInput(handle);
    Conversion::Translator& translator = *handle.translator();
    // The translator writes the application's rows straight into the answer's part. It is told the
    // space to leave free, which still includes this request's own share.
    const KELDOR_Retcode rc = translator.putQUIBStream(data, m_statement.getParameter(static_cast<unsigned>(parameter)),
                                                       m_statement, handle, space);
    if (rc != KELDOR_OK) {
        // Unlike refuse, this hands the translator's own result up to the caller.
        sendStreamError(reply);
        return rc;
    }
    // The same sum that reserveSpace added for this part, so the total cannot fall below zero.
    space -= kTableStreamInputReserve + translator.getAlignedStreamRowSize();
    answer.ClosePart(data);
    return KELDOR_OK;
}

KELDOR_Retcode TableStreamService::serveOutput(const Part& part, const Part& data, RequestSegment& answer,
                                               ReplyPacket& reply) {
    QUIBStreamHandle handle;
    int parameter = 0;
    // Traced before the request is checked, so a refused one shows up too; the id is therefore
    // taken from the part directly.
    traceOutput(part.holds(0, 4) ? part.getInt4(0) : 0);
    if (!readRequest(part, handle, parameter)) return refuse(reply);
    // The rows must lie in the part directly behind the request. A missing part arrives here as an
    // empty one.
    if (data.isEmpty() || data.getPartKind() != PartKind_StreamData) {
        m_error.setRuntimeError(m_statement, KELDOR_ERR_STREAM_NO_DATA_I, handle.quibTabId());
        return refuse(reply);
    }
    StreamDataPart rows(data);
    int procedureResult = 0;
    Conversion::Translator& translator = *handle.translator();
    if (translator.getQUIBStream(rows, m_statement.getParameter(static_cast<unsigned>(parameter)), m_statement,
                                 handle, procedureResult) != KELDOR_OK)
        return refuse(reply);
    // The server learns how many rows the application took: all of the
    // part's rows when the write procedure ran (it fails otherwise), none
    // when the part held no rows and the procedure was not called.
    const int accepted = procedureResult == 0 ? std::max(rows.getArgumentCount(), 0) : 0;
    if (answer.addStreamResult(accepted) != Communication::Protocol::PI_OK) {
        m_error.setRuntimeError(m_statement, KELDOR_ERR_INVALID_REQUESTPACKET);
        return refuse(reply);
    }
    return KELDOR_OK;
}

void TableStreamService::traceInput(const QUIBStreamHandle& handle) {
    // The trace stream is asked for only while some trace is enabled, and it may still be null.
    ubxc::basic_ostream<char>* os = anyTraceEnabled() ? get_tracestream(&m_statement, TRACE_SQL) : nullptr;
    if (os == nullptr) return;
    *os << ubxc::endl
        << "::READ STREAM FROM APPLICATION " << currenttime << " [" << static_cast<const void*>(&m_statement) << "]"
        << ubxc::endl
        << "QUIB TABLE ID : " << handle.quibTabId() << ubxc::endl;
    if (handle.requestedRows() == kTableStreamResetRows)
        *os << "REQUESTED ROWS: RESET" << ubxc::endl;
    else
        *os << "REQUESTED ROWS: " << handle.requestedRows() << ubxc::endl;
    if (handle.maskLength() > 0)
        *os << "MASK          : " << tracehex{handle.mask(), static_cast<std::uint64_t>(handle.maskLength())}
            << ubxc::endl;
}

void TableStreamService::traceOutput(int tableId) {
    ubxc::basic_ostream<char>* os = anyTraceEnabled() ? get_tracestream(&m_statement, TRACE_SQL) : nullptr;
    if (os == nullptr) return;
    *os << ubxc::endl
        << "::WRITE STREAM TO APPLICATION " << currenttime << "[" << static_cast<const void*>(&m_statement) << "]"
        << ubxc::endl
        << "QUIB TABLE ID : " << tableId << ubxc::endl;
}

// ---------------------------------------------------------------- statement

bool PreparedStatement::isQUIBStreamPacket(const ReplyPacket& replypacket) const {
    return TableStreamService::isStreamReply(replypacket);
}

// The service borrows the statement's own error object, so a failure while streaming is reported
// as the error of the execute.
KELDOR_Retcode PreparedStatement::handleQUIBStreams(ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::handleQUIBStreams");
    TableStreamService service(*this, m_error);
    return call.result(service.serve(replypacket));
}

}  // namespace KELDOR
