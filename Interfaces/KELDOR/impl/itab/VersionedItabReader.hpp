// The reader of a bulk table query: sends the execute and next-chunk
// requests of a prepared SELECT and lays each result chunk into the memory
// area the application described.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"
#include "Interfaces/KELDOR/impl/prepared/FdaTypes.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabReader.hpp"
#include "Interfaces/KELDOR/impl/connection/ResultSetID.hpp"
#include "Interfaces/KELDOR/impl/connection/StatementID.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"
#include "api/Communication/Protocol/FdaParts.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class PreparedStatement;

// V is the type of the parameter data: ExecuteReadParamData_v0_0 (the
// reader of the versioned entry, whose parameter data name the table and
// the memory area) or int (the reader built from a table descriptor, which
// reads through the shared-memory path only). The reader owns none of the
// descriptors, the parameter data or the memory area: they stay valid and
// unchanged while it reads. Used on the statement's thread only.
template <typename V>
class VersionedItabReader : public ItabReader {
public:
    enum STATE { INITIAL = 0, IN_PROCESS = 1, FINISHED = 2 };

    // The parameter-data reader.
    VersionedItabReader(PreparedStatement& statement, bool hasLobs, bool isLocalOperation, V* fdaParamData);
    // The descriptor reader.
    VersionedItabReader(PreparedStatement& statement, FdaItabDescriptor_v0_0& itabMetadata,
                        unsigned int initialTargetFieldCount, bool hasLobs, bool isLocalOperation);
    ~VersionedItabReader() override;
    VersionedItabReader(const VersionedItabReader&) = delete;
    VersionedItabReader& operator=(const VersionedItabReader&) = delete;

    // The shared-memory read: executes on the first call, then fetches.
    KELDOR_Retcode read(FdaShmDescriptor_v0_0& shmDesc, unsigned int maxFetchSize) override;
    // The client-memory read into the area of the parameter data.
    KELDOR_Retcode read(unsigned int maxFetchSize) override;
    FdaChunkHeader_v0_0* getResultMetadata() override;
    // Closes the server cursor unless the read finished; drops the parameter data.
    void close() override;
    char const* getWorkloadReplayResultHash() const override { return m_wrctxResultHash.c_str(); }
    bool hasWorkloadReplayResultHash() const override { return m_hasWorkloadReplayResultHash; }
    void clearWorkloadReplayResultHash() override;
    int64_t getServerProcessingTime() const override { return m_serverProcessingTime; }
    WorkloadReplayContext const& getWorkloadReplayContext() const override { return m_workloadReplayContext; }

    STATE getState() const { return m_state; }
    uint32_t getFetchedSize() const { return m_fetchedSize; }
    // Consecutive chunk replies without rows and without the last-chunk
    // flag that a read bears before it ends with an invalid-reply error.
    static constexpr uint32_t MaxChunksWithoutRows = 16;
    const ResultSetID& getResultSetID() const { return *m_resultsetid; }

    // Appends the request metadata part (transport, version, the memory and
    // table descriptors and the field list) to segment; false when the
    // segment has no room for all of it. Only for the parameter-data reader.
    static bool createFdaRequestMetadataPart(Communication::Protocol::RequestSegment& segment,
                                             bool isLocalOperation, ExecuteReadParamData_v0_0& fdaParamData);

    // ---- requests (VersionedItabReader.cpp) --------------------------------
    KELDOR_Retcode executeItab(unsigned int maxFetchSize);
    KELDOR_Retcode executeItab(FdaShmDescriptor_v0_0& shmDesc, FdaItabDescriptor_v0_0& metadata,
                               unsigned int maxFetchSize, bool isLocalOperation);
    KELDOR_Retcode fetchNextChunk(unsigned int maxFetchSize);
    KELDOR_Retcode fetchNextChunk(FdaShmDescriptor_v0_0& shmDesc, unsigned int maxFetchSize, bool isLocalOperation);

    // ---- replies (VersionedItabReaderReplies.cpp) --------------------------
    KELDOR_Retcode parseResult(ReplyPacket& replypacket);
    KELDOR_Retcode handleReplySegment(int ccid, Communication::Protocol::ReplySegment& s);
    KELDOR_Retcode parseResult(FdaShmDescriptor_v0_0& shmDesc, ReplyPacket& replypacket);

private:
    static constexpr bool HasParamData = !std::is_same_v<V, int>;

    // The parameter data's memory area, or null (descriptor reader, closed).
    FdaShmDescriptor_v0_0* parameterArea() const;
    // The table descriptor the shared-memory execute sends, or null.
    FdaItabDescriptor_v0_0* tableDescriptor() const;
    // Opens an ExecuteItab request: the packet, and the physical connection
    // and statement id it runs on; not OK ends the execute.
    KELDOR_Retcode openExecuteRequest(RequestPacket& request, int& physConnId, StatementID& statementId);
    // Adds the ExecuteItab segment with the statement id and the parameters
    // of the first row; not OK ends the execute.
    KELDOR_Retcode addExecuteSegment(RequestPacket& request, int physConnId, const StatementID& statementId,
                                     Communication::Protocol::RequestSegment& segment, bool& streamstruncated);
    // Ends an execute whose exchange failed: the LOBs go and the row is
    // marked failed; returns the statement error's result.
    KELDOR_Retcode executeFailed();
    // Adds the parameters part of the statement's first row; not OK ends the request.
    KELDOR_Retcode addParameters(RequestPacket& request, Communication::Protocol::RequestSegment& segment,
                                 bool& streamstruncated);
    // Sends a next-chunk request (with the shared-memory part when shmDesc
    // is set); answered is true when the reply is to be parsed.
    KELDOR_Retcode requestNextChunk(ReplyPacket& reply, const FdaShmDescriptor_v0_0* shmDesc,
                                    unsigned int maxFetchSize, bool isLocalOperation, bool& answered);
    // The LOB data after a successful parse, and the result to return.
    KELDOR_Retcode finishExecute(ReplyPacket& reply, KELDOR_Retcode parsed, bool streamstruncated);
    void readResultSetID(const Communication::Protocol::Part& part);
    void appendResultHashes(const Communication::Protocol::Part& part);
    void handleResultSetOption(const Communication::Protocol::Part& part, bool resultSetIDSeen);
    void traceChunk(const Communication::Protocol::ChunkMetadata& meta, const unsigned char* area,
                    unsigned long dataLength) const;
    // The outcome of a chunk reply, after counting the replies in a row
    // that carried no rows and did not say they were the last: past
    // MaxChunksWithoutRows the read ends with an invalid-reply error, so
    // that an application reading until the last chunk does not ask for ever.
    KELDOR_Retcode chunkOutcome(const Communication::Protocol::ChunkMetadata& meta, bool lastChunk);

    PreparedStatement& m_statement;
    FdaItabDescriptor_v0_0* m_itabMetadata;
    V* m_fdaParamData;
    Communication::Protocol::ChunkMetadata* m_resultmetadata;
    ResultSetID* m_resultsetid;
    uint32_t m_initialTargetFieldsCount;
    uint32_t m_fetchedSize;
    uint32_t m_chunksWithoutRows = 0;  // consecutive non-last replies without rows
    // The shared-memory path received its last chunk: the server has
    // closed the cursor, as after the client-memory path's FINISHED.
    bool m_sharedMemoryEnded = false;
    const bool m_isLocalOperation;
    bool m_hasLobs;
    STATE m_state;
    bool m_hasWorkloadReplayResultHash;
    ubxc::string m_wrctxResultHash;
    int64_t m_serverProcessingTime;
    WorkloadReplayContext m_workloadReplayContext;
};

extern template class VersionedItabReader<int>;
extern template class VersionedItabReader<ExecuteReadParamData_v0_0>;

}  // namespace KELDOR
