// What the public shared-memory result handle asks of a table read into
// shared memory: its chunks, its close and the header of its current chunk.
// Nothing in this library builds such a result yet, so a prepared
// statement's shared-memory result handle stays null.
#pragma once

#include "Interfaces/KELDOR/impl/BulkTransferHooks.hpp"
#include "Interfaces/KELDOR/impl/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/FdaChunkHeader.hpp"

namespace KELDOR {

class ResultSetShmChunks : public ResultSetShm, public ConnectionItem {
public:
    using ConnectionItem::ConnectionItem;

    // The next chunk into the memory that shm names, at most maxFetchSize
    // rows.
    virtual KELDOR_Retcode fetchNextChunk(FdaShmDescriptor_v0_0& shm, unsigned int maxFetchSize, bool isLocal) = 0;
    virtual void close() = 0;

    // The header of the current chunk; null before the first.
    FdaChunkHeader_v0_0* m_resultmetadata = nullptr;
};

}  // namespace KELDOR
