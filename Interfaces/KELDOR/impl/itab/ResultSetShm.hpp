// The result of a bulk table read started with a memory descriptor: a thin
// handle over the statement's table reader that points at the metadata of
// the current chunk and asks for the following ones.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/prepared/FdaTypes.hpp"
#include "Interfaces/KELDOR/impl/connection/ResultSetID.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "api/Communication/Protocol/FdaParts.hpp"

namespace KELDOR {

class Statement;

// Owned by its statement and destroyed through this class; owns nothing.
// Used on the statement's thread only.
class ResultSetShm : public ConnectionItem, public RuntimeItem {
public:
    ResultSetShm(Statement& statement, const ResultSetID& resultsetid,
                 Communication::Protocol::ChunkMetadata* resultMetadata);
    ~ResultSetShm() override = default;

    // The chunk metadata at the start of the area shmDesc describes; none
    // when no area is mapped or it cannot hold the metadata.
    static Communication::Protocol::ChunkMetadata* metadataOf(const FdaShmDescriptor_v0_0& shmDesc);
    // The next chunk into the area the read was executed with; shmDesc
    // must describe that area and locates its metadata.
    KELDOR_Retcode fetchNextChunk(FdaShmDescriptor_v0_0& shmDesc, unsigned int maxFetchSize,
                                  bool isLocalOperation);
    // False once the statement's reader has finished.
    bool hasNextChunk() const;
    // Closes the statement's reader (and the server cursor unless finished).
    void close();
    Connection* getConnection() const { return m_connection; }
    Communication::Protocol::ChunkMetadata* getResultMetadata() const { return m_resultmetadata; }
    std::uint32_t getFetchedSize() const { return m_fetchedSize; }
    const ResultSetID& getResultSetID() const { return m_resultsetid; }

private:
    Statement& m_statement;
    ResultSetID m_resultsetid;
    Communication::Protocol::ChunkMetadata* m_resultmetadata;
    std::uint32_t m_fetchedSize;
};

}  // namespace KELDOR
