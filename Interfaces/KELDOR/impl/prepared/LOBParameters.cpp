// The second stage of LOB input parameters: LOB data behind the rows of the
// execute request, the locator ids of the execute (or batch) reply handed
// to the statement's write LOBs, and the rest streamed in write-LOB
// requests on the physical connection that gave the ids.
#include <strings.h>

#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

using Communication::Protocol::ParametersPart;
using Communication::Protocol::RequestSegment;
using Communication::Protocol::WriteLOBReplyPart;
using Communication::Protocol::WriteLOBRequestPart;
using Conversion::WriteLOB;

namespace {

// Exchanges of the write-LOB stage are bound to the physical connection
// that gave the locator ids and carry no statement to re-run.
const Connection::ExecutionFlags LOBParametersWriteFlags(Connection::EXECUTE_CONNECTIONBOUND |
                                                         Connection::EXECUTE_COMMAND);

bool lobParametersOpen(const WriteLOB* writelob) { return writelob != nullptr && !writelob->isFinished(); }

// An entry that handleLOBWrite streams: unfinished and not written by the
// application through a LOB handle.
bool lobParametersStreamed(const WriteLOB* writelob) {
    return lobParametersOpen(writelob) && !WriteLOB::isLOBHostType(writelob->getHostType());
}

struct LOBParametersPass {
    int written = 0;      // entries written into the part
    bool partfull = false;  // the part is full; the next pass starts at `start`
    bool waiting = false;   // an entry waits for the application's next piece
};

bool lobParametersAnyStreamed(const ubxc::vector<WriteLOB*>& writelobs, size_t start) {
    for (size_t i = start; i < writelobs.size(); ++i)
        if (lobParametersStreamed(writelobs[i])) return true;
    return false;
}

// One walk over the streamed entries from start, each written into part;
// KELDOR_OK or the transfer result that failed. `current` is closed at its
// end only when closecurrent is set, every other entry always.
KELDOR_Retcode lobParametersFillPass(const ubxc::vector<WriteLOB*>& writelobs, WriteLOBRequestPart& part,
                                     ConnectionItem& citem, const WriteLOB* current, bool closecurrent,
                                     size_t& start, LOBParametersPass& pass) {
    // An entry that waits for the application does not hold up the entries
    // after it: their data would otherwise never be sent.
    for (size_t i = start; i < writelobs.size() && !pass.partfull; ++i) {
        WriteLOB* writelob = writelobs[i];
        if (!lobParametersStreamed(writelob)) continue;
        if (writelob == current && !closecurrent &&
            (writelob->getDataEnd() == nullptr || writelob->getDataPosition() >= writelob->getDataEnd())) {
            // The value still open at the application has nothing to send
            // until its next piece: an empty entry would be sent again in
            // every pass.
            pass.waiting = true;
            continue;
        }
        writelob->forgetFieldOffsets();
        const bool closeonend = writelob == current ? closecurrent : true;
        bool bufferFull = false;
        const KELDOR_Retcode rc = writelob->transferStream(part, citem, closeonend, false, &bufferFull);
        if (rc == KELDOR_OK) {
            ++pass.written;
        } else if (rc == KELDOR_DATA_TRUNC) {
            if (!bufferFull) ++pass.written;
            pass.partfull = true;
            start = i;
        } else if (rc == KELDOR_NEED_DATA) {
            // Nothing of the entry went into the part.
            pass.waiting = true;
        } else {
            return rc;
        }
    }
    return KELDOR_OK;
}

// Gives writelob the locator id of the physical connection that sent it.
void lobParametersGiveId(WriteLOB& writelob, const unsigned char* id, int32_t clientconnectionid) {
    writelob.continueInWriteLOB(LocatorID(id, clientconnectionid));
}

// "DEFERRED_LOB_WRITING" of the client info: "1", or "yes" or "true" in
// any case.
bool lobParametersDeferredWriting(const char* value) {
    return value != nullptr && (std::strcmp(value, "1") == 0 || Grundix::strcasecmp(value, "yes") == 0 ||
                                Grundix::strcasecmp(value, "true") == 0);
}

}  // namespace

KELDOR_Retcode PreparedStatement::createWriteLOBForFill(Conversion::Translator& translator, ParametersPart& datapart,
                                                        Parameter& parameter) {
    bool bufferfull = false;
    WriteLOB* writelob = translator.createWriteLOB(datapart, parameter, *this, m_error, 0, 0, bufferfull, false);
    if (parameter.getLengthIndicator() == nullptr || !Parameter::isDataAtExecute(*parameter.getLengthIndicator()))
        m_paramdata.m_hasNonDataAtExecuteLOBs = 1;
    if (bufferfull) m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
    if (m_error || writelob == nullptr) {
        if (writelob != nullptr) {
            writelob->~WriteLOB();
            m_connection->allocator().deallocate(writelob);
        }
        // A write LOB that could not be made without an error of its own.
        if (!m_error) m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    try {
        addWriteLOB(writelob);
    } catch (const ubxc::bad_alloc&) {
        writelob->~WriteLOB();
        m_connection->allocator().deallocate(writelob);
        m_error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
    return KELDOR_OK;
}

KELDOR_Retcode PreparedStatement::addLOBFlagsPart(RequestPacket& requestpacket, RequestSegment& segment,
                                                  bool streamstruncated) {
    if (!m_connection->isImplicitLOBStreaming() || !streamstruncated) return KELDOR_OK;
    bool unfinished = false;
    for (const WriteLOB* writelob : writeLOBs()) unfinished = unfinished || lobParametersOpen(writelob);
    if (!unfinished) return KELDOR_OK;
    using LOBFlagsPart = Communication::Protocol::OptionsPart<Communication::Protocol::LOBFlagEnum>;
    LOBFlagsPart flags(segment.addLOBFlagPart());
    if (flags.isEmpty()) {
        // No room for the part: the packet grows by 1024 bytes once.
        Communication::Protocol::Part none;
        if (resizeRequestPacket(requestpacket, segment, none, 1024) != KELDOR_OK) return KELDOR_NOT_OK;
        flags = LOBFlagsPart(segment.addLOBFlagPart());
    }
    Communication::Protocol::PI_Retcode added = flags.isEmpty() ? Communication::Protocol::PI_NOT_OK
                                       : flags.addBoolOption(Communication::Protocol::LOBFlag_ImplicitStreaming, true);
    if (added == Communication::Protocol::PI_BUFFER_FULL) {
        if (resizeRequestPacket(requestpacket, segment, flags, 1024) != KELDOR_OK) return KELDOR_NOT_OK;
        added = flags.addBoolOption(Communication::Protocol::LOBFlag_ImplicitStreaming, true);
    }
    if (added != Communication::Protocol::PI_OK) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    flags.setArgumentCount(1);
    segment.ClosePart(flags);
    return KELDOR_OK;
}

KELDOR_Retcode PreparedStatement::writeLOBsAfterExecute(ReplyPacket& replypacket, bool streamstruncated,
                                                        bool haslobs) {
    const KELDOR_Retcode rc = handleLOBWrite(replypacket, m_error, true);
    if (rc == KELDOR_OK && haslobs && getOpenLOBsCount() != 0) {
        m_status = STATUS_KEEP;
        if (executedInAutocommit()) keepHandlesOverOwnAutocommit();
    }
    if (rc == KELDOR_NOT_OK && streamstruncated && !haslobs) {
        ClientInfo* info = m_connection->getClientInfo();
        if (info != nullptr && lobParametersDeferredWriting(info->getProperty(PropertyKey::DeferredLobWriting)))
            recordRowsAffected(0);
    }
    return rc;
}

KELDOR_Retcode PreparedStatement::handleLOBsForExecute(ParametersPart& part, bool stmtCtxPresent,
                                                       bool checkHasDataOutside) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::handleLOBsForExecute");
    for (WriteLOB* writelob : writeLOBs()) {
        if (!lobParametersOpen(writelob)) continue;
        const KELDOR_Retcode rc = writelob->transferStream(part, *this, true, stmtCtxPresent, checkHasDataOutside);
        if (rc != KELDOR_OK) return call.result(rc);
    }
    return call.result(KELDOR_OK);
}

// The locator ids of the reply's write-LOB reply part go to the unfinished
// write LOBs in list order (the order of their descriptors in the request).
// KELDOR_OK also when there is no part and nothing is unfinished.
KELDOR_Retcode PreparedStatement::assignWriteLOBLocatorIds(ReplyPacket& replypacket, bool emptyPartIsMissing) {
    const int32_t clientconnectionid = replypacket.m_cstamp;
    WriteLOBReplyPart part;
    if (replypacket.getRawPacket() != nullptr)
        part = WriteLOBReplyPart(replypacket.GetFirstSegment().FindPart(Communication::Protocol::PartKind_WriteLOBReply));
    const size_t count = writeLOBs().size();
    // A write-LOB reply names the LOBs it wrote to again: an entry that has
    // its id already keeps it and takes no id by position.
    const auto waitsForId = [](const WriteLOB* writelob) {
        return lobParametersOpen(writelob) && !writelob->isInWriteLOB();
    };
    const auto known = [this](const unsigned char* id) {
        for (const WriteLOB* writelob : writeLOBs())
            if (writelob != nullptr && writelob->isInWriteLOB() &&
                std::memcmp(writelob->getLocatorID().m_locatorid, id, 8) == 0)
                return true;
        return false;
    };
    if (part.isEmpty() || (emptyPartIsMissing && part.getArgumentCount() == 0)) {
        for (const WriteLOB* writelob : writeLOBs()) {
            if (waitsForId(writelob)) {
                m_error.setRuntimeError(*this, KELDOR_ERR_MISSING_LOCATOR_ID);
                return KELDOR_NOT_OK;
            }
        }
        return KELDOR_OK;
    }
    const int ids = part.getArgumentCount();
    size_t position = 0;
    for (int n = 0; n < ids; ++n, part.nextLOB()) {
        unsigned char id[8];
        if (part.getLocatorID(id) != Communication::Protocol::PI_OK) {
            m_error.setRuntimeError(*this, KELDOR_ERR_MISSING_LOCATOR_ID);
            return KELDOR_NOT_OK;
        }
        if (known(id)) continue;
        while (position < count && !waitsForId(writeLOBs()[position])) ++position;
        if (position >= count) {
            m_error.setRuntimeError(*this, KELDOR_ERR_TOO_MANY_LOCATOR_IDS_I, ids);
            return KELDOR_NOT_OK;
        }
        lobParametersGiveId(*writeLOBs()[position], id, clientconnectionid);
        ++position;
    }
    for (; position < count; ++position) {
        if (waitsForId(writeLOBs()[position])) {
            m_error.setRuntimeError(*this, KELDOR_ERR_NO_LOCATOR_ID_FOUND_I, static_cast<int>(position));
            return KELDOR_NOT_OK;
        }
    }
    return KELDOR_OK;
}

// A request packet with one write-LOB segment and its request part, on the
// physical connection clientconnectionid; KELDOR_NOT_OK with the error set.
KELDOR_Retcode PreparedStatement::beginWriteLOBRequest(RequestPacket& requestpacket, RequestSegment& segment,
                                                       WriteLOBRequestPart& part, int32_t clientconnectionid) {
    if (m_connection->getRequestPacket(requestpacket, m_error, 0) != KELDOR_OK) return KELDOR_NOT_OK;
    segment = requestpacket.addSegment(Communication::Protocol::MessageType_WriteLOB, m_connection->isAutoCommit(),
                                       false, *m_connection, clientconnectionid, true);
    if (segment.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    part = WriteLOBRequestPart(segment.AddPart(Communication::Protocol::PartKind_WriteLOBRequest, 0));
    if (part.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    part.m_index = 0;
    part.m_offset = 0;
    return KELDOR_OK;
}

// Closes the part with its entry count and exchanges the request; false
// when the exchange failed or the reply carried an error.
bool PreparedStatement::sendWriteLOBRequest(RequestPacket& requestpacket, RequestSegment& segment,
                                            WriteLOBRequestPart& part, int entries, int32_t clientconnectionid,
                                            ReplyPacket& replypacket, Error& err, bool* gotReply) {
    part.setArgumentCount(entries);
    segment.ClosePart(part);
    bool receiveFailed = false;
    const KELDOR_Retcode rc = m_connection->sqlaexecute(clientconnectionid, requestpacket, replypacket,
                                                        LOBParametersWriteFlags, err, receiveFailed);
    if (gotReply != nullptr && !receiveFailed && replypacket.getRawPacket() != nullptr) *gotReply = true;
    return (KELDOR_Succeeded(rc)) && !err;
}

KELDOR_Retcode PreparedStatement::handleLOBWrite(ReplyPacket& replypacket, Error& err, bool updateRowCount,
                                                 bool* gotReply) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::handleLOBWrite");
    if (gotReply != nullptr) *gotReply = false;
    const int32_t clientconnectionid = replypacket.m_cstamp;
    if (assignWriteLOBLocatorIds(replypacket, false) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    // Each exchange empties err: the warnings it held (the execute reply's)
    // and those of every write-LOB reply are gathered here and stay in err
    // when the data went.
    Error warnings(runtime().createSpinlock(allocator()), allocator());
    warnings.assign(err);
    size_t start = 0;
    while (lobParametersAnyStreamed(writeLOBs(), start)) {
        RequestPacket requestpacket(allocator());
        RequestSegment segment;
        WriteLOBRequestPart part;
        if (beginWriteLOBRequest(requestpacket, segment, part, clientconnectionid) != KELDOR_OK)
            return call.result(KELDOR_NOT_OK);
        LOBParametersPass pass;
        const KELDOR_Retcode rc = lobParametersFillPass(writeLOBs(), part, *this, nullptr, true, start, pass);
        if (rc != KELDOR_OK) return call.result(rc);
        if (pass.written == 0) {
            // A part too full for even the first entry header would end
            // the stream with data unsent.
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
            return call.result(KELDOR_NOT_OK);
        }
        if (!sendWriteLOBRequest(requestpacket, segment, part, pass.written, clientconnectionid, replypacket, err,
                                 gotReply))
            return call.result(KELDOR_NOT_OK);
        warnings.add(err);
        if (!pass.partfull) break;
    }
    err.assign(warnings);
    if (updateRowCount) updateRowCountForLOBWriting(replypacket, err);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode PreparedStatement::handleLOBWrite(ReplyPacket& replypacket, RequestPacket& requestpacket,
                                                 RequestSegment& requestsegment, WriteLOBRequestPart& writelobpart,
                                                 bool closecurrentwritelob, bool justfetchandsetup,
                                                 bool updateRowCount) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::handleLOBWrite");
    if (ubxc::basic_ostream<char>* s = call.arguments())
        *s << "closecurrentwritelob=" << (closecurrentwritelob ? "true" : "false") << ubxc::endl
           << "justfetchandsetup=" << (justfetchandsetup ? "true" : "false") << ubxc::endl;
    const int32_t clientconnectionid = replypacket.m_cstamp;
    if (assignWriteLOBLocatorIds(replypacket, true) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    size_t start = 0;
    for (;;) {
        if (beginWriteLOBRequest(requestpacket, requestsegment, writelobpart, clientconnectionid) != KELDOR_OK)
            return call.result(KELDOR_NOT_OK);
        if (justfetchandsetup) return call.result(KELDOR_OK);
        LOBParametersPass pass;
        const KELDOR_Retcode rc = lobParametersFillPass(writeLOBs(), writelobpart, *this, m_paramdata.lastwritelob,
                                                        closecurrentwritelob, start, pass);
        if (rc != KELDOR_OK) return call.result(rc);
        const int written = pass.written;
        const bool partfull = pass.partfull;
        const bool waiting = pass.waiting;
        if (written == 0) {
            requestsegment.ClosePart(writelobpart);
            if (void* buffer = requestpacket.detach()) requestpacket.allocator().deallocate(buffer);
            requestsegment = RequestSegment();
            writelobpart = WriteLOBRequestPart();
            if (partfull) {
                m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
                return call.result(KELDOR_NOT_OK);
            }
            break;
        }
        // The value the application is still supplying ends a part with
        // room to spare: the request stays open for its next pieces rather
        // than going out with only the rest of the last piece. The open
        // entry is counted when the request is sent.
        const WriteLOB* current = m_paramdata.lastwritelob;
        if (!closecurrentwritelob && !partfull && !waiting && current != nullptr && !current->isFinished() &&
            current->endsWriteLOBRequest(writelobpart)) {
            writelobpart.setArgumentCount(written - 1);
            break;
        }
        ReplyPacket lobreply;
        const bool sent = sendWriteLOBRequest(requestpacket, requestsegment, writelobpart, written,
                                              clientconnectionid, lobreply, m_error, nullptr);
        keepDialogueWarning();
        // A request buffer that the reply did not take over goes back now.
        if (void* buffer = requestpacket.detach()) requestpacket.allocator().deallocate(buffer);
        for (WriteLOB* writelob : writeLOBs())
            if (writelob != nullptr) writelob->forgetFieldOffsets();
        if (!sent) return call.result(KELDOR_NOT_OK);
        // Only a full part leaves data for another pass.
        if (!partfull) break;
    }
    if (updateRowCount) updateRowCountForLOBWriting(replypacket, m_error);
    return call.result(KELDOR_OK);
}

void PreparedStatement::setWriteLOBIdsFromReply(ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::setWriteLOBIdsFromReply");
    if (!m_parseinfo->hasLOB() || getOpenLOBsCount() == 0) return;
    if (replypacket.getRawPacket() == nullptr) return;
    WriteLOBReplyPart part(replypacket.GetFirstSegment().FindPart(Communication::Protocol::PartKind_WriteLOBReply));
    if (part.isEmpty()) return;
    ubxc::basic_ostream<char>* debug = get_tracestream(this, TRACE_DEBUG);
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    if (debug != nullptr) *debug << "found WriteLOBReply" << ubxc::endl;
    const int32_t clientconnectionid = replypacket.m_cstamp;
    const int ids = part.getArgumentCount();
    const size_t count = writeLOBs().size();
    size_t position = 0;
    for (int n = 0; n < ids; ++n) {
        unsigned char id[8];
        if (part.getLocatorID(id) != Communication::Protocol::PI_OK) {
            m_error.setRuntimeError(*this, KELDOR_ERR_MISSING_LOCATOR_ID);
            return;
        }
        if (debug != nullptr) *debug << "found a locator id in WriteLOBReply" << ubxc::endl;
        while (position < count && !lobParametersOpen(writeLOBs()[position])) ++position;
        if (position >= count) {
            if (sqltrace != nullptr)
                *sqltrace << "Too many LOB locator ids found (" << ids << "), wlcount=" << count << ubxc::endl;
            return;
        }
        lobParametersGiveId(*writeLOBs()[position], id, clientconnectionid);
        m_status = STATUS_KEEP;
        if (sqltrace != nullptr)
            *sqltrace << "found a WriteLOB locator ID in WriteLOBReply. Set the locator ID to the opened WriteLOB"
                      << ubxc::endl;
        ++position;
        part.nextLOB();
    }
}

void PreparedStatement::updateRowCountForLOBWriting(ReplyPacket& replypacket, Error& err) {
    // Only an error proper (not a warning, not the empty error) means the
    // rows were not written.
    if (err) {
        recordRowsAffected(0);
        return;
    }
    if (replypacket.getRawPacket() == nullptr) return;
    Communication::Protocol::RowsAffectedPart part(
        replypacket.GetFirstSegment().FindPart(Communication::Protocol::PartKind_RowsAffected));
    if (part.isEmpty()) return;
    int64_t rows = 0;
    extractRowsAffected(part, rows);
    recordRowsAffected(rows);
}

}  // namespace KELDOR
