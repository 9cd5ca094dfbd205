// The interface of a table read into shared memory, through which the
// public shared-memory result handle fetches its chunks. Nothing in this
// library implements it yet: a prepared statement has no such result and
// the handle is null.
#pragma once

#include "Interfaces/KELDOR/impl/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/FdaChunkHeader.hpp"

namespace KELDOR {

class ResultSetShm : public ConnectionItem {
public:
    using ConnectionItem::ConnectionItem;
    ~ResultSetShm() override = default;

    // The next chunk into the memory that shm names, at most maxFetchSize
    // rows.
    virtual KELDOR_Retcode fetchNextChunk(FdaShmDescriptor_v0_0& shm, unsigned int maxFetchSize, bool isLocal) = 0;
    virtual void close() = 0;

    // The header of the current chunk; null before the first.
    FdaChunkHeader_v0_0* m_resultmetadata = nullptr;
};

}  // namespace KELDOR
