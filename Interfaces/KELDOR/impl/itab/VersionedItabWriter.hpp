// The writer of a bulk table insert or update: one request per chunk, the
// first opening the operation on the server and the later ones continuing
// it, with the chunk in the message or left in shared memory.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"
#include "Interfaces/KELDOR/impl/prepared/FdaTypes.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabWriter.hpp"
#include "Interfaces/KELDOR/impl/connection/StatementID.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"

namespace KELDOR {

class PreparedStatement;

// V is ExecuteModifyParamData_v0_0. The writer owns neither the parameter
// data nor the chunk memory, which stay valid while it writes. Used on the
// statement's thread only.
template <typename V>
class VersionedItabWriter : public ItabWriter {
public:
    VersionedItabWriter(PreparedStatement& statement, V* fdaParamData, bool isLocalOperation);
    ~VersionedItabWriter() override;
    VersionedItabWriter(const VersionedItabWriter&) = delete;
    VersionedItabWriter& operator=(const VersionedItabWriter&) = delete;

    // The chunk whose header is given apart from its data.
    KELDOR_Retcode write(FdaShmDescriptor_v0_0& shm, FdaChunkHeader_v0_0& header) override;
    // The chunk at shm, with the shared-memory message layout.
    KELDOR_Retcode write(FdaShmDescriptor_v0_0& shm) override;
    // The chunk the parameter data names.
    KELDOR_Retcode write() override;
    // Forgets the parameter data; nothing is sent.
    void close() override { m_fdaParamData = nullptr; }
    int64_t getServerProcessingTime() const override { return m_serverProcessingTime; }

    bool isInitialRequest() const { return m_isInitialRequest; }
    uint32_t getAlreadyTransferredRows() const { return m_alreadyTransferredRows; }

private:
    // Row accounting for the chunk header h: 0, or on a table's last chunk
    // the number of row counts the server must confirm.
    uint32_t accountChunk(const FdaChunkHeader_v0_0& h, bool resetRowsAffected);
    // The statement checks common to both layouts; KELDOR_OK to go on.
    KELDOR_Retcode checkStatement(int& physConnId, StatementID& statementId, bool sharedMemoryLayout);
    // The size of a request whose own parts take ownParts bytes, on the
    // physical connection physConnId.
    uint64_t requestSize(uint64_t ownParts, int physConnId);
    // A request packet of at least size bytes with its segment (78 on the
    // initial request, else 80).
    KELDOR_Retcode openRequest(RequestPacket& request, uint64_t size, int physConnId,
                               Communication::Protocol::RequestSegment& segment);
    // False, with the invalid parameter data error, when chunk h is to
    // travel in the message and names bytes outside its area.
    bool chunkIsSendable(const FdaChunkHeader_v0_0& h, const FdaShmDescriptor_v0_0& area);
    // Appends the compressed chunk part of the chunk in area, which
    // chunkIsSendable has passed.
    KELDOR_Retcode addChunkPart(Communication::Protocol::RequestSegment& segment, const FdaShmDescriptor_v0_0& area);
    // The exchange of the request carrying chunk h and the evaluation of its
    // reply. The chunk's rows are accounted only once a reply came: a chunk
    // whose exchange was lost may be written again.
    KELDOR_Retcode exchange(RequestPacket& request, int physConnId, unsigned flags, const FdaChunkHeader_v0_0& h,
                            bool resetRowsAffected, bool readProcessingTime);

    PreparedStatement& m_statement;
    const FdaItabDescriptor_v0_0* m_itabMetadata;
    V* m_fdaParamData;
    uint32_t m_alreadyTransferredRows;
    const bool m_isLocalOperation;
    bool m_isInitialRequest;
    int64_t m_serverProcessingTime;
};

extern template class VersionedItabWriter<ExecuteModifyParamData_v0_0>;

}  // namespace KELDOR
