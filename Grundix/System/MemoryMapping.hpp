// A file, or a window of it, mapped into the process; the mapping goes when
// the last handle on it is released.
//
// A MemoryMapping is made only by open() and lives in the allocator given
// there. It holds no lock: handles may be copied and released on several
// threads (the count is atomic), but how the mapped bytes are shared is the
// user's business.
#pragma once

#include <cstdint>

#include "ubx/impl/memory.hpp"

namespace System {

class MemoryMapping;
using MemoryMappingHandle = ubxc::refcounted_handle<MemoryMapping>;

class MemoryMapping : public ubxc::allocated_refcounted {
public:
    enum {
        FLAG_ACC_SHARED = 0,  // changes reach the file and other processes
        FLAG_ACC_PRIVATE = 2, // copy-on-write
        FLAG_READ_ONLY = 0,
        FLAG_READ_WRITE = 4,  // open read-write and map writable
        FLAG_EXECUTE = 8,
    };

    // Maps length bytes of the existing file filename from byte offset (any
    // offset; the mapping itself starts at the page below it). A length of
    // all ones maps everything from offset to the end of the file. Throws
    // System__ERR_SYS_MEMORYMAP_OPEN_ERR with "name" and the system return
    // code when the file cannot be opened or mapped; no descriptor stays
    // open either way.
    static MemoryMappingHandle open(ubxc::allocator& allocator, const char* filename, uint64_t length,
                                    uint64_t offset, int32_t flags);

    // The first byte asked for.
    void* getAddress() const { return static_cast<char*>(m_pBase) + m_InPageOffset; }
    uint64_t getSize() const { return m_Length; }
    bool isWritable() const { return (m_Flags & FLAG_READ_WRITE) != 0; }
    bool isExecutable() const { return (m_Flags & FLAG_EXECUTE) != 0; }
    bool isPrivate() const { return (m_Flags & FLAG_ACC_PRIVATE) != 0; }

    // Writes the mapped pages back to the file synchronously. Throws
    // System__ERR_SYS_MEMORYMAP_FLUSHINVALID_ERR for a private or read-only
    // mapping and System__ERR_SYS_MEMORYMAP_FLUSH_ERR when the system fails.
    void flushMapping();

    MemoryMapping(const MemoryMapping&) = delete;
    MemoryMapping& operator=(const MemoryMapping&) = delete;

protected:
    MemoryMapping(ubxc::allocator& allocator, void* base, uint64_t inPageOffset, uint64_t length, int32_t flags);
    // Unmaps the region; never throws (a failure is traced).
    ~MemoryMapping() override;

private:
    void* const m_pBase;           // page-aligned start the kernel returned
    const uint64_t m_InPageOffset; // requested offset modulo the page size
    const uint64_t m_Length;       // bytes asked for
    const int32_t m_Flags;
};

// The page size in bytes, asked of the system once.
uint64_t getSystemPageSize();

} // namespace System
