// The shared trace flag file: creating, mapping and reading it, and the
// slot operations of the writer side.
#include "Interfaces/KELDOR/impl/trace/TraceSharedMemory.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Interfaces/KELDOR/impl/trace/TraceErrorCodes.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "ubx/base/exception.hpp"

namespace KELDOR {

namespace {

ubxc::allocator& clientAllocator() { return ubxc::allocator::internal_global_allocator(); }

// A symbolic link at the name is no valid file: it is replaced, never
// followed, so that no file elsewhere is mapped and written.
bool isValidFile(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) == TraceSharedMemory::TotalSize && ::access(path, R_OK) == 0;
}

bool isProcessDead(pid_t pid) { return pid != 0 && ::kill(pid, 0) == -1 && errno == ESRCH; }

int32_t loadShared(const int32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
void storeShared(int32_t& word, int32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELEASE); }

} // namespace

TraceSharedMemory::TraceSharedMemory()
    : m_header(nullptr),
      m_ownpart(nullptr),
      m_readCount(0),
      m_sharedmemorypath(clientAllocator()),
      m_profilepath_opened(false),
      m_user(clientAllocator()),
      m_hostname(clientAllocator()),
      m_myflags{},
      m_flagsCountTaken(false),
      m_flagsCount(0) {}

TraceSharedMemory::~TraceSharedMemory() { detach(); }

void TraceSharedMemory::throwIfAttached() const {
    if (m_header != nullptr) ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_TRACESHM_ALREADY_ATTACHED()));
}

void TraceSharedMemory::attach(const char* component, const char* hostname) {
    throwIfAttached();
    const ubxc::string host(hostname != nullptr ? hostname : "", clientAllocator());
    SecureStore::UserProfile::getUserProfilePath(m_sharedmemorypath, host, false, false);
    appendFileName(component);
    attachToCurrentPath();
}

void TraceSharedMemory::attach(const char* component, const char* hostname, const char* username) {
    throwIfAttached();
    m_hostname.assign(hostname != nullptr ? hostname : "");
    m_user.assign(username != nullptr ? username : "");
    SecureStore::UserProfile::openUserProfilePath(m_sharedmemorypath, m_user, m_hostname, false);
    m_profilepath_opened = true;
    try {
        appendFileName(component);
        attachToCurrentPath();
    } catch (...) {
        m_profilepath_opened = false;
        try {
            SecureStore::UserProfile::closeUserProfilePath(m_user, m_hostname, false);
        } catch (...) {
            // The attach's own failure is the one to report.
        }
        throw;
    }
}

void TraceSharedMemory::appendFileName(const char* component) {
    if (!m_sharedmemorypath.empty()) m_sharedmemorypath.append("/");
    m_sharedmemorypath.append(component);
    m_sharedmemorypath.append(".shm");
}

void TraceSharedMemory::attachToPath(const char* path) {
    throwIfAttached();
    m_sharedmemorypath.assign(path);
    attachToCurrentPath();
}

void TraceSharedMemory::attachToCurrentPath() {
    if (!isValidFile(m_sharedmemorypath.c_str())) createShmFile();
    m_mappedmemory = System::MemoryMapping::open(clientAllocator(), m_sharedmemorypath.c_str(), TotalSize, 0,
                                                 System::MemoryMapping::FLAG_ACC_SHARED |
                                                     System::MemoryMapping::FLAG_READ_WRITE);
    m_header = static_cast<Header*>(m_mappedmemory->getAddress());
    if (loadShared(m_header->version) != 1) initializeSharedMemoryHeader();
}

// A new file is built complete under a name of its own and then put in
// place, so that no process ever maps a file that is still being written,
// and an existing file (mapped by other processes) is never truncated. A
// missing file is put in place with link(), which fails when another
// process got there first; its file is then used. A file of the wrong size
// is replaced by rename(); processes that map the old one keep their
// mapping of it.
void TraceSharedMemory::createShmFile() {
    const char* path = m_sharedmemorypath.c_str();
    char temporary[4200];
    if (std::snprintf(temporary, sizeof temporary, "%s.%ld.new", path, static_cast<long>(::getpid())) >=
        static_cast<int>(sizeof temporary)) {
        throwTraceFileCannotOpen(path, nullptr, ENAMETOOLONG);
    }
    ::unlink(temporary);
    const int fd = ::open(temporary, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throwTraceFileCannotOpen(path, nullptr, errno);
    int failure = 0;
    const char* failedCall = nullptr;
    static const char zeros[TotalSize] = {};
    std::size_t done = 0;
    while (done < TotalSize) {
        const ssize_t n = ::write(fd, zeros + done, TotalSize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            failedCall = "fwrite";
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (failure == 0 && ::fchmod(fd, 0600) != 0) {
        failure = errno;
        failedCall = "chmod";
    }
    ::close(fd);
    if (failure == 0) {
        if (::link(temporary, path) != 0) {
            if (errno != EEXIST) {
                failure = errno;
                failedCall = "link";
            } else if (!isValidFile(path) && ::rename(temporary, path) != 0) {
                failure = errno;
                failedCall = "rename";
            }
        }
    }
    ::unlink(temporary);
    if (failure != 0) throwTraceFileCannotOpen(path, failedCall, failure);
}

void TraceSharedMemory::detach() {
    if (m_spinlock.isLocked()) m_spinlock.unlock();
    m_ownpart = nullptr;
    m_header = nullptr;
    m_flagsCountTaken = false;
    m_mappedmemory = System::MemoryMappingHandle();
    if (m_profilepath_opened) {
        m_profilepath_opened = false;
        try {
            SecureStore::UserProfile::setOwner(m_sharedmemorypath, m_user);
        } catch (...) {
            // The file stays with this process's user.
        }
    }
}

void TraceSharedMemory::initializeSharedMemoryHeader() {
    if (m_header == nullptr) return;
    storeShared(m_header->totalSize, static_cast<int32_t>(TotalSize));
    storeShared(m_header->version, 1);
    storeShared(m_header->globalReRead, 1);
    storeShared(m_header->initialized, 1);
}

bool TraceSharedMemory::isMyReadCountLower() const {
    return m_header != nullptr && m_readCount != loadShared(m_header->updateCount);
}

void TraceSharedMemory::updateMyReadCount() {
    if (m_header == nullptr) return;
    m_readCount = m_flagsCountTaken ? m_flagsCount : loadShared(m_header->updateCount);
    m_flagsCountTaken = false;
    if (Part* own = getPart()) storeShared(own->readCount, m_readCount);
}

const char* TraceSharedMemory::getMyFlags() {
    if (m_header == nullptr) return nullptr;
    // The writer changes a slot before it advances the count: the string
    // read after the count belongs to that count or a later one.
    m_flagsCount = loadShared(m_header->updateCount);
    m_flagsCountTaken = true;
    Part* own = getPart();
    if (own == nullptr) return nullptr;
    // The writer may change the slot at any time: work on a copy, ended at
    // the field's last byte when the writer left no terminator.
    std::memcpy(m_myflags, own->flags, sizeof own->flags);
    m_myflags[sizeof own->flags] = '\0';
    return m_myflags;
}

TraceSharedMemory::Part* TraceSharedMemory::getAllParts() {
    return m_header == nullptr ? nullptr : reinterpret_cast<Part*>(reinterpret_cast<char*>(m_header) + sizeof(Header));
}

TraceSharedMemory::Part* TraceSharedMemory::getPart() {
    if (m_ownpart == nullptr) m_ownpart = getPart(::getpid(), false);
    return m_ownpart;
}

TraceSharedMemory::Part* TraceSharedMemory::getPart(pid_t pid, bool create) {
    Part* parts = getAllParts();
    if (parts == nullptr || pid == 0) return nullptr;
    for (std::size_t i = 0; i < PartCount; ++i) {
        if (loadShared(parts[i].processID) == pid) return &parts[i];
    }
    return create ? createPart(pid) : nullptr;
}

TraceSharedMemory::Part* TraceSharedMemory::createPart(pid_t pid) {
    Part* parts = getAllParts();
    if (parts == nullptr || pid == 0) return nullptr;
    for (std::size_t i = 0; i < PartCount; ++i) {
        const int32_t owner = loadShared(parts[i].processID);
        if (owner == 0 || isProcessDead(owner)) {
            storeShared(parts[i].processID, pid);
            return &parts[i];
        }
    }
    return nullptr;
}

bool TraceSharedMemory::setFlags(pid_t pid, const char* flags) {
    if (m_header == nullptr || flags == nullptr || std::strlen(flags) >= sizeof(Part::flags)) return false;
    Part* part = getPart(pid, true);
    if (part == nullptr) return false;
    std::memcpy(part->flags, flags, std::strlen(flags) + 1);
    return true;
}

bool TraceSharedMemory::getFlags(pid_t pid, ubxc::string& flags) {
    Part* part = getPart(pid, false);
    if (part == nullptr) return false;
    flags.assign(part->flags, ::strnlen(part->flags, sizeof part->flags));
    return true;
}

void TraceSharedMemory::clearDeadParts() {
    Part* parts = getAllParts();
    if (parts == nullptr) return;
    for (std::size_t i = 0; i < PartCount; ++i) {
        if (isProcessDead(loadShared(parts[i].processID))) {
            storeShared(parts[i].processID, 0);
            storeShared(parts[i].readCount, 0);
            parts[i].flags[0] = '\0';
        }
    }
}

} // namespace KELDOR
