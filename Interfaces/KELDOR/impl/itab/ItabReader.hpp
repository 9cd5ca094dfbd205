// The interface through which the public handles read a table in chunks.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContext.hpp"

namespace KELDOR {

// A reader of one bulk table query, built for a prepared statement from the
// statement's connection, runtime and allocator. Reads return
// KELDOR_DATA_TRUNC while more chunks follow, KELDOR_OK with the last chunk,
// KELDOR_NO_DATA_FOUND when nothing is left and KELDOR_NOT_OK on failure.
// Used on the caller's thread only.
class ItabReader : public ConnectionItem, public RuntimeItem {
public:
    ItabReader(Connection* connection, Runtime& runtime, ubxc::allocator& allocator)
        : ConnectionItem(connection), RuntimeItem(runtime, allocator) {}
    ~ItabReader() override = default;

    // The next chunk into the memory that shm names, at most fetchSize rows.
    virtual KELDOR_Retcode read(FdaShmDescriptor_v0_0& shm, unsigned int fetchSize) = 0;
    // The next chunk into the memory of the reader's parameter data.
    virtual KELDOR_Retcode read(unsigned int fetchSize) = 0;
    virtual FdaChunkHeader_v0_0* getResultMetadata() = 0;
    virtual void close() = 0;
    virtual char const* getWorkloadReplayResultHash() const = 0;
    virtual bool hasWorkloadReplayResultHash() const = 0;
    virtual void clearWorkloadReplayResultHash() = 0;
    virtual int64_t getServerProcessingTime() const = 0;
    virtual WorkloadReplayContext const& getWorkloadReplayContext() const = 0;
};

}  // namespace KELDOR
