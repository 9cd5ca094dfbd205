// The interface through which the public handles write a table in chunks.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"

namespace KELDOR {

// A writer of one bulk insert or update, built for a prepared statement from
// the statement's connection, runtime and allocator. Used on the caller's
// thread only.
class ItabWriter : public ConnectionItem, public RuntimeItem {
public:
    ItabWriter(Connection* connection, Runtime& runtime, ubxc::allocator& allocator)
        : ConnectionItem(connection), RuntimeItem(runtime, allocator) {}
    ~ItabWriter() override = default;

    // Sends the chunk that header describes, held in the memory shm names.
    virtual KELDOR_Retcode write(FdaShmDescriptor_v0_0& shm, FdaChunkHeader_v0_0& header) = 0;
    // Sends the chunk whose header lies at the start of the memory shm names.
    virtual KELDOR_Retcode write(FdaShmDescriptor_v0_0& shm) = 0;
    // Sends the chunk in the memory of the writer's parameter data.
    virtual KELDOR_Retcode write() = 0;
    virtual void close() = 0;
    virtual int64_t getServerProcessingTime() const = 0;
};

}  // namespace KELDOR
