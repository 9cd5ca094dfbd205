// The shared-memory result set: every chunk is read by the statement's
// table reader; this object only tracks where the metadata lies.
#include "Interfaces/KELDOR/impl/itab/ResultSetShm.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabCallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabChunkLanding.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabReader.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/itab/VersionedItabReader.hpp"

namespace KELDOR {

ResultSetShm::ResultSetShm(Statement& statement, const ResultSetID& resultsetid,
                           Communication::Protocol::ChunkMetadata* resultMetadata)
    : ConnectionItem(statement.getConnection()),
      RuntimeItem(statement.runtime(), statement.allocator()),
      m_statement(statement),
      m_resultsetid(resultsetid),
      m_resultmetadata(resultMetadata),
      m_fetchedSize(resultMetadata != nullptr ? resultMetadata->rowCount : 0) {}

Communication::Protocol::ChunkMetadata* ResultSetShm::metadataOf(const FdaShmDescriptor_v0_0& shmDesc) {
    // The area begins shmOffset bytes into the mapping and holds shmSize bytes.
    if (shmDesc.shmPtr == nullptr || !ItabChunkLanding::holdsChunkMetadata(shmDesc.shmSize)) return nullptr;
    return reinterpret_cast<Communication::Protocol::ChunkMetadata*>(static_cast<unsigned char*>(shmDesc.shmPtr) +
                                                                     shmDesc.shmOffset);
}

namespace {

bool describesSameArea(const FdaShmDescriptor_v0_0& given, const FdaShmDescriptor_v0_0& executed) {
    return given.shmPtr == executed.shmPtr && given.shmOffset == executed.shmOffset &&
           given.shmSize == executed.shmSize;
}

}  // namespace

KELDOR_Retcode ResultSetShm::fetchNextChunk(FdaShmDescriptor_v0_0& shmDesc, unsigned int maxFetchSize,
                                            bool isLocalOperation) {
    TracedCall call(m_connection->getEnvironment(), "ResultSetShm::fetchNextChunk");
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        traceItabShmDescriptor(*s, shmDesc);
        *s << "isLocalOperation=" << isLocalOperation << ubxc::endl;
    }
    PreparedStatement& statement = static_cast<PreparedStatement&>(m_statement);
    // The chunk is laid into the area of the execution, and the descriptor
    // locates its metadata: one of another extent would point the metadata
    // away from the chunk, or state an area the chunk overruns.
    if (!describesSameArea(shmDesc, statement.itabReadArea())) {
        statement.statementError().setRuntimeError(statement, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return call.result(KELDOR_NOT_OK);
    }
    m_resultmetadata = metadataOf(shmDesc);
    ItabReader* reader = statement.getItabReader();
    if (reader == nullptr) return call.result(KELDOR_NO_DATA_FOUND);
    return call.result(reader->read(maxFetchSize));
}

bool ResultSetShm::hasNextChunk() const {
    using Reader = VersionedItabReader<ExecuteReadParamData_v0_0>;
    auto* reader = dynamic_cast<Reader*>(static_cast<PreparedStatement&>(m_statement).getItabReader());
    return reader != nullptr && reader->getState() != Reader::FINISHED;
}

void ResultSetShm::close() {
    if (ItabReader* reader = static_cast<PreparedStatement&>(m_statement).getItabReader()) reader->close();
}

}  // namespace KELDOR
