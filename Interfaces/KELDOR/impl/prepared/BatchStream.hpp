// The rows of one array execution that go to one physical connection:
// execute requests built row by row, a row cut at a full request carried
// into the next one, each request sent and its reply read, and the status
// and error of every row kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/prepared/RowStatusCollection.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/Segment.hpp"

namespace KELDOR {

class StatementExecutionContext;

// Created, driven and destroyed by its StatementExecutionContext, on the
// thread that runs the execution (which holds the request mutex).
class BatchStream : public ConnectionItem {
public:
    // The volume id of a stream whose physical connection was not found.
    static constexpr uint32_t NO_VOLUME = 0xFFFFFFFFu;

    BatchStream(StatementExecutionContext& context, int clientconnectionid, bool autocommit);
    ~BatchStream() override;

    // Puts row (1-based) from parameter startindex (1-based). KELDOR_OK,
    // KELDOR_NOT_OK / KELDOR_OVERFLOW (the row failed, recorded with the
    // context), KELDOR_BUFFER_FULL (the rest waits for the next request).
    KELDOR_Retcode putRow(long long row, unsigned int startindex);
    // After a full request was exchanged: the row that did not fit, in a
    // new request.
    KELDOR_Retcode continueRow(long long row);
    KELDOR_Retcode send();
    KELDOR_Retcode receive(bool& abort);
    void finish();
    void abort();
    void collectStatus(RowStatusCollection::StatusMap& rowinfo, RowStatusCollection::ErrorMap& errors,
                       bool& oomDetected);

    bool isReceivePending() const { return m_receivepending; }
    bool isEmpty() const { return m_currentstatus.empty(); }
    bool hasRows() const;
    bool isFull() const;
    bool hasOverflow() const { return m_overflowindex != 0; }
    StatementExecutionContext& getContext() const { return m_context; }
    uint32_t getVolumeID() const { return m_volumeid; }
    int getClientConnectionID() const { return m_clientconnectionid; }
    size_t getProcessedRows() const { return m_processed_rows; }

private:
    KELDOR_Retcode initializeRequest(Error& error, unsigned packetsize);
    KELDOR_Retcode handleBufferFull(long long row, unsigned int parameterindex);
    KELDOR_Retcode handleRowError(long long row, const Error& error, KELDOR_Retcode rc);
    KELDOR_Retcode handlePacketError(KELDOR_Retcode rc, const Error& err);
    void mergeRowStatus();
    void resetPackets();
    bool hasRequest() const { return m_requestpacket.getRawPacket() != nullptr; }
    // The size of a request that leaves room for a row of rowbytes whose
    // earlier request was empty; 0 when the default size already does.
    unsigned retrySize(uint64_t rowbytes) const;
    // The parameters writer's row state back to 0 (the row's bytes dropped).
    void resetRow();

    StatementExecutionContext& m_context;
    int m_clientconnectionid;
    uint32_t m_volumeid = NO_VOLUME;
    RequestPacket m_requestpacket;
    bool m_autocommit;
    bool m_receivepending = false;
    ReplyPacket m_replypacket;
    Communication::Protocol::RequestSegment m_segment;
    Communication::Protocol::MessageTypeEnum m_requestmessagetype;
    Communication::Protocol::ParametersPart m_parameterdata;
    uint32_t m_overflowindex = 0;
    unsigned char* m_overflowdata = nullptr;
    uint32_t m_overflowsize = 0;
    size_t m_overflowspace = 0;
    RowStatusCollection m_totalstatus;
    RowStatusCollection m_currentstatus;
    Error m_rowerror;
    size_t m_processed_rows = 0;
    // A row that did not fit an empty request waits for one retry in a
    // request sized for it (0: none); its size in bytes so far.
    long long m_oversizedrow = 0;
    uint64_t m_oversizedbytes = 0;
    // The row that filled the current request up to its row limit.
    bool m_rowlimitreached = false;
};

}  // namespace KELDOR
