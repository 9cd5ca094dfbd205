// The shared trace flag file: one small file per user and host that every
// client process maps, through which a tool outside the library changes the
// trace settings of running processes. It holds an update counter and 100
// slots (process id, the update count that process read last, an option
// string). A process notices a changed counter at its next trace update and
// applies its slot's option string, or re-reads its stored configuration
// when the string begins with "R" or it has no slot.
//
// File layout (native byte order, 26656 bytes): a 256-byte header
// (updateCount, totalSize, version, globalReRead, initialized, spinLock,
// reserved zeros), then slots of 264 bytes at 256 + 264 * i (processID,
// readCount, 256 bytes of option string). The layout is described for tool
// writers in docs/trace-flag-file.md.
//
// The client writes only its own slot's readCount and, when it initialises
// a header, the header's fields. One thread at a time applies an update
// (the object's process-local spin lock).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "Grundix/Synchronization/SpinLock.hpp"
#include "Grundix/System/MemoryMapping.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class TraceSharedMemory {
public:
    struct Header {
        int32_t updateCount;
        int32_t totalSize;
        int32_t version;
        int32_t globalReRead;
        int32_t initialized;
        uint32_t spinLock;  // for the writer side
        char reserved[232];
    };
    struct Part {
        int32_t processID;
        int32_t readCount;
        char flags[256];
    };
    static constexpr std::size_t PartCount = 100;
    static constexpr std::size_t TotalSize = sizeof(Header) + PartCount * sizeof(Part);

    TraceSharedMemory();
    ~TraceSharedMemory();
    TraceSharedMemory(const TraceSharedMemory&) = delete;
    TraceSharedMemory& operator=(const TraceSharedMemory&) = delete;

    static uint64_t getTotalSize() { return TotalSize; }

    // Attaches <profile directory of hostname>/<component>.shm, creating the
    // file when it is missing or has the wrong size. Throws
    // ERR_KELDOR_TRACESHM_ALREADY_ATTACHED when attached, and
    // ERR_KELDOR_TRACESHM_CANNOT_OPEN_FILE or the mapping's error when the
    // file cannot be made or mapped.
    void attach(const char* component, const char* hostname);
    // Writer side: attaches the file in the profile directory of username
    // on hostname. Throws ERR_KELDOR_TRACESHM_ALREADY_ATTACHED when
    // attached; this platform offers no access to another user's profile,
    // so it then always throws ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION.
    void attach(const char* component, const char* hostname, const char* username);
    // The same for a file named directly.
    void attachToPath(const char* path);
    // Releases the mapping; a file attached for another user is handed to
    // that user.
    void detach();
    bool isAttached() const { return m_header != nullptr; }
    const char* getPath() const { return m_sharedmemorypath.c_str(); }

    // Reader side.
    bool isMyReadCountLower() const;
    // Records as read the update count that the last getMyFlags saw (the
    // header's current count when it was not called), so that a change the
    // writer makes after that read is still pending.
    void updateMyReadCount();
    // This process's option string (a copy, terminated), or null when not
    // attached or the process has no slot.
    const char* getMyFlags();
    Synchronization::impl::SpinLock& spinlock() { return m_spinlock; }

    // Writer side: slots of other processes.
    Part* getAllParts();
    void initializeSharedMemoryHeader();
    Part* getPart();
    Part* getPart(pid_t pid, bool create);
    Part* createPart(pid_t pid);
    bool setFlags(pid_t pid, const char* flags);
    bool getFlags(pid_t pid, ubxc::string& flags);
    void clearDeadParts();

private:
    void throwIfAttached() const;
    void appendFileName(const char* component);
    void attachToCurrentPath();
    void createShmFile();

    Header* m_header;
    Part* m_ownpart;
    int32_t m_readCount;
    Synchronization::impl::SpinLock m_spinlock;
    ubxc::string m_sharedmemorypath;
    bool m_profilepath_opened;  // the path was opened for m_user (writer side)
    ubxc::string m_user;
    ubxc::string m_hostname;
    System::MemoryMappingHandle m_mappedmemory;
    char m_myflags[sizeof(Part::flags) + 1];
    bool m_flagsCountTaken;  // getMyFlags ran since the last updateMyReadCount
    int32_t m_flagsCount;    // the update count getMyFlags read before the slot
};

static_assert(sizeof(TraceSharedMemory::Header) == 256, "header layout of the flag file");
static_assert(sizeof(TraceSharedMemory::Part) == 264, "slot layout of the flag file");
static_assert(TraceSharedMemory::TotalSize == 26656, "size of the flag file");

} // namespace KELDOR
