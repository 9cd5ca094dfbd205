// Files by descriptor and files and directories by name.
#include "Grundix/IO/FileAccess/FileAccess.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>

#include "Grundix/IO/FileAccess/DirectoryIterator.hpp"
#include "Grundix/System/UX.hpp"
#include "ubx/ext/time.hpp"

namespace FileAccess {

using Diagnose::SysRC;
using Diagnose::SYSRC_OK;
namespace UX = System::UX;

namespace {

constexpr size_t kCopyChunk = 4096;
constexpr uint64_t kMillisPerSecond = 1000;

SysRC resultOf(int rc) { return rc == 0 ? SYSRC_OK : Diagnose::getSystemError(); }

int openFlags(Mode mode, Flags flags) {
    int result = mode == MODE_WRITE ? O_WRONLY : mode == MODE_READWRITE ? O_RDWR : O_RDONLY;
    if (flags & FLAG_ASYNC_DIRECT) result |= O_DIRECT;
    if (!(flags & FLAG_MUST_EXIST)) result |= O_CREAT;
    if (flags & FLAG_MUST_NOT_EXIST) result |= O_CREAT | O_EXCL;
    if (flags & FLAG_TRUNCATE) result |= O_TRUNC;
    if (flags & FLAG_APPEND) result |= O_APPEND;
    return result;
}

// Milliseconds of the local wall clock at the given instant, whole seconds.
uint64_t localMillis(time_t seconds) {
    struct tm local;
    if (::localtime_r(&seconds, &local) == nullptr) return 0;
    const ubxc::time_date date(static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday));
    return uint64_t{date.sc_} * ubxc::MILLIS_PER_DAY
           + ((uint64_t(local.tm_hour) * 60 + uint64_t(local.tm_min)) * 60 + uint64_t(local.tm_sec)) * kMillisPerSecond;
}

uint64_t modificationUTC(const UX::statt& st) { return uint64_t(st.st_mtime) * kMillisPerSecond; }

// The file-creation mask, read from the kernel's status of the process
// without changing it; 022 should the kernel not report it.
int32_t readCreationMask() {
    const int fd = UX::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 022;
    char text[4096];
    const ssize_t n = UX::readFull(fd, text, sizeof text - 1);
    UX::close(fd);
    if (n <= 0) return 022;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nUmask:");
    if (line == nullptr) return 022;
    char* end = nullptr;
    const long mask = std::strtol(line + 7, &end, 8);
    if (end == line + 7 || mask < 0 || mask > 0777) return 022;
    return static_cast<int32_t>(mask);
}

// Cuts the file to length 0 as O_TRUNC would: a regular file only; a FIFO
// or a device is left as it is.
SysRC truncateAsOpenWould(FileDescriptor fd) {
    UX::statt st;
    if (UX::fstat(fd, &st) != 0) return Diagnose::getSystemError();
    return S_ISREG(st.st_mode) ? resultOf(UX::ftrunc(fd, 0)) : SYSRC_OK;
}

} // namespace

FileDescriptor fileOpen(const char* fileName, Mode mode, int32_t access, Flags flags, bool& lockError) {
    lockError = false;
    const bool locks = mode != MODE_READ && !(flags & FLAG_NO_LOCK);
    // A locking open truncates only once it holds the lock: a file that
    // another process holds locked keeps its data when the open is refused.
    const bool truncateLocked = locks && (flags & FLAG_TRUNCATE);
    const Flags opening = truncateLocked ? static_cast<Flags>(flags & ~uint32_t(FLAG_TRUNCATE)) : flags;
    const FileDescriptor fd = UX::open(fileName, openFlags(mode, opening), static_cast<mode_t>(access & 0777));
    if (fd == INVALID_FILE_DESCRIPTOR || !locks) return fd;
    SysRC rc = fileLock(fd, true, true);
    lockError = rc != SYSRC_OK;
    if (rc == SYSRC_OK && truncateLocked) rc = truncateAsOpenWould(fd);
    if (rc != SYSRC_OK) {
        UX::close(fd);
        errno = rc;
        return INVALID_FILE_DESCRIPTOR;
    }
    return fd;
}

SysRC fileClose(FileDescriptor fd) { return resultOf(UX::close(fd)); }

int64_t fileRead(FileDescriptor fd, void* buffer, size_t size) { return UX::read(fd, buffer, size); }

int64_t fileWrite(FileDescriptor fd, const void* buffer, size_t size) { return UX::write(fd, buffer, size); }

SysRC fileSync(FileDescriptor fd) { return resultOf(UX::fsync(fd)); }

SysRC fileDataSync(FileDescriptor fd) { return resultOf(UX::fdatasync(fd)); }

void forceFileSync(FileDescriptor fd) {
    for (int repeats = 0; UX::fsync(fd) != 0; ++repeats) {
        const int err = errno;
        if (err != EINTR && err != EIO && err != EAGAIN && err != ENOSPC) return;
        if (repeats >= 3) return;
        UX::sleep(500);
    }
}

SysRC fileResize(FileDescriptor fd, uint64_t newSize) { return resultOf(UX::ftrunc(fd, newSize)); }

SysRC fileLock(FileDescriptor fd, bool lock, bool exclusive) {
    struct flock request = {};
    request.l_type = static_cast<short>(!lock ? F_UNLCK : exclusive ? F_WRLCK : F_RDLCK);
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0; // to the end, however far the file grows
    return resultOf(UX::fcntl(fd, F_SETLK, &request));
}

int64_t fileSize(FileDescriptor fd) {
    UX::statt st;
    errno = 0;
    return UX::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

uint64_t fileModificationTimeUTC(FileDescriptor fd) {
    UX::statt st;
    errno = 0;
    return UX::fstat(fd, &st) == 0 ? modificationUTC(st) : 0;
}

uint64_t fileModificationTime(FileDescriptor fd) {
    UX::statt st;
    errno = 0;
    return UX::fstat(fd, &st) == 0 ? localMillis(st.st_mtime) : 0;
}

bool fileExists(const char* fileName) {
    UX::statt st;
    if (UX::stat(fileName, &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

bool directoryExists(const char* dirName) {
    UX::statt st;
    return UX::stat(dirName, &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t fileSize(const char* fileName) {
    UX::statt st;
    errno = 0;
    return UX::stat(fileName, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

uint64_t fileModificationTimeUTC(const char* fileName) {
    UX::statt st;
    errno = 0;
    return UX::stat(fileName, &st) == 0 ? modificationUTC(st) : 0;
}

uint64_t fileModificationTime(const char* fileName) {
    UX::statt st;
    errno = 0;
    return UX::stat(fileName, &st) == 0 ? localMillis(st.st_mtime) : 0;
}

DeviceID getDeviceID(const char* fileName) {
    UX::statt st;
    return UX::stat(fileName, &st) == 0 ? static_cast<DeviceID>(st.st_dev) : ~DeviceID(0);
}

int32_t getPermissions(const char* fileName) {
    UX::statt st;
    return UX::stat(fileName, &st) == 0 ? static_cast<int32_t>(st.st_mode & 0777) : -1;
}

SysRC setPermissions(const char* fileName, int32_t perm) {
    return resultOf(UX::chmod(fileName, static_cast<mode_t>(perm & 0777)));
}

SysRC makeWritable(const char* fileName, bool& changed) {
    UX::statt st;
    errno = 0;
    if (UX::stat(fileName, &st) != 0) return Diagnose::getSystemError();
    const bool isDirectory = S_ISDIR(st.st_mode);
    const bool ownerWrite = (st.st_mode & S_IWUSR) != 0;
    if (ownerWrite && !(isDirectory && !(st.st_mode & S_IXUSR))) {
        changed = false;
        return SYSRC_OK;
    }
    mode_t mode = (st.st_mode & 07777) | S_IRUSR | S_IWUSR;
    if (isDirectory) mode |= S_IXUSR;
    if (UX::chmod(fileName, mode) != 0) return Diagnose::getSystemError();
    changed = !ownerWrite;
    return SYSRC_OK;
}

SysRC makeReadOnly(const char* fileName, bool& changed) {
    UX::statt st;
    errno = 0;
    if (UX::stat(fileName, &st) != 0) return Diagnose::getSystemError();
    if (!(st.st_mode & S_IWUSR)) {
        changed = false;
        return SYSRC_OK;
    }
    const mode_t mode = ((st.st_mode & 07777) & ~mode_t(S_IWUSR)) | S_IRUSR;
    if (UX::chmod(fileName, mode) != 0) return Diagnose::getSystemError();
    changed = true;
    return SYSRC_OK;
}

int32_t getAllowedOpenFileAccessRights() {
    // Read once, on first use. Setting the mask to learn it would leave a
    // moment in which other threads create files without any mask.
    static const int32_t mask = readCreationMask();
    return ~mask & 0777;
}

uint64_t freeSpace(const char* path) {
    UX::statvfst st;
    if (UX::statvfs(path, &st) != 0) return ~uint64_t(0);
    return uint64_t(st.f_frsize) * uint64_t(st.f_bavail);
}

bool getCurrentDirectory(char* buffer, size_t size) {
    // Without a buffer the C library would allocate one on the side and the
    // caller receive neither the directory nor the block.
    if (buffer == nullptr) {
        errno = EINVAL;
        return false;
    }
    return UX::getcwd(buffer, size) != nullptr;
}

bool getCurrentDirectory(ubxc::basic_string<char>& directory) {
    char buffer[PATH_MAX_LENGTH];
    if (!getCurrentDirectory(buffer, sizeof buffer)) return false;
    directory.assign(buffer);
    return true;
}

SysRC fileRename(const char* source, const char* destination) { return resultOf(UX::rename(source, destination)); }

SysRC fileDelete(const char* fileName) { return resultOf(UX::unlink(fileName)); }

namespace {
// Owns a descriptor and closes it when it goes out of scope.
class FileGuard {
public:
    explicit FileGuard(FileDescriptor fd) : m_FileDescriptor(fd) {}
    ~FileGuard() {
        if (m_FileDescriptor != INVALID_FILE_DESCRIPTOR) fileClose(m_FileDescriptor);
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    FileDescriptor get() const { return m_FileDescriptor; }
    // Closes now and returns the result; the guard then owns nothing.
    SysRC close() {
        const SysRC rc = fileClose(m_FileDescriptor);
        m_FileDescriptor = INVALID_FILE_DESCRIPTOR;
        return rc;
    }

private:
    FileDescriptor m_FileDescriptor;
};

// The most bytes a copy takes: the source's size when the destination is
// the source itself (under any name), whose end a copy would otherwise
// chase for ever when appending; no limit otherwise.
uint64_t copyLimit(FileDescriptor from, FileDescriptor to) {
    UX::statt source, destination;
    if (UX::fstat(from, &source) != 0 || UX::fstat(to, &destination) != 0) return UINT64_MAX;
    const bool same = source.st_dev == destination.st_dev && source.st_ino == destination.st_ino;
    return same ? static_cast<uint64_t>(source.st_size) : UINT64_MAX;
}

// Copies until end of file or `limit` bytes; SYSRC_OK or the error of the
// failing call. A short write is continued, so that a full disk is reported
// as such (EIO for a write that moves nothing and leaves errno untouched).
SysRC copyContents(FileDescriptor from, FileDescriptor to, uint64_t limit) {
    char chunk[kCopyChunk];
    for (uint64_t copied = 0; copied < limit;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, limit - copied));
        const int64_t got = fileRead(from, chunk, want);
        if (got == 0) return SYSRC_OK;
        if (got < 0) return Diagnose::getSystemError();
        errno = 0;
        const ssize_t put = UX::writeFull(to, chunk, static_cast<size_t>(got));
        if (put != got) {
            const SysRC rc = Diagnose::getSystemError();
            return rc != SYSRC_OK ? rc : EIO;
        }
        copied += static_cast<uint64_t>(got);
    }
    return SYSRC_OK;
}
} // namespace

SysRC fileCopy(const char* sourceFile, const char* destinationFile, bool createNew, bool append, bool forceSync) {
    bool lockError = false;
    FileGuard source(fileOpen(sourceFile, MODE_READ, DEFAULT_ACCESS_RIGHTS, FLAG_MUST_EXIST, lockError));
    if (source.get() == INVALID_FILE_DESCRIPTOR) return Diagnose::getSystemError();
    Flags flags = NO_FLAGS;
    if (createNew) flags = flags | FLAG_MUST_NOT_EXIST;
    if (append) flags = flags | FLAG_APPEND;
    FileGuard destination(fileOpen(destinationFile, MODE_WRITE, DEFAULT_ACCESS_RIGHTS, flags, lockError));
    if (destination.get() == INVALID_FILE_DESCRIPTOR) return Diagnose::getSystemError();
    SysRC rc = copyContents(source.get(), destination.get(), copyLimit(source.get(), destination.get()));
    if (rc == SYSRC_OK && forceSync) forceFileSync(destination.get());
    // A file system may report a failed write-back only when the file is
    // closed: a copy is whole only when both files closed cleanly.
    const SysRC destinationClosed = destination.close();
    const SysRC sourceClosed = source.close();
    if (rc == SYSRC_OK) rc = destinationClosed != SYSRC_OK ? destinationClosed : sourceClosed;
    return rc;
}

// Owner and group everything, others only passage; the creation mask applies.
SysRC directoryCreate(const char* dirName) { return resultOf(UX::mkdir(dirName, 0771)); }

SysRC directoryRemove(const char* dirName) { return resultOf(UX::rmdir(dirName)); }

SysRC directoryRemoveRecursively(const char* dirName) {
    // The name itself must be a directory: a link to one is not followed,
    // or what it points at would be emptied and the link then refused.
    UX::statt st;
    if (UX::lstat(dirName, &st) != 0 || !S_ISDIR(st.st_mode)) return Diagnose::SYSRC_PATH_NOT_FOUND;
    {
        DirectoryIterator end;
        for (DirectoryIterator it(dirName); it != end; ++it) {
            // A name that does not fit the path limit comes back empty and is
            // skipped: a shortened name could name a different file.
            const char* fullName = it->getFullName();
            if (*fullName == '\0') continue;
            // A link is removed, never followed: its target may lie outside
            // the tree.
            if (!it->isLink() && it->isDirectory()) {
                directoryRemoveRecursively(fullName);
            } else {
                fileDelete(fullName);
            }
        }
    }
    return directoryRemove(dirName);
}

SysRC pathCreate(const char* path) {
    const size_t length = path == nullptr ? 0 : ::strnlen(path, PATH_MAX_LENGTH + 1);
    if (length == 0) return Diagnose::SYSRC_PATH_NOT_FOUND;
    // The path, a "/" when it lacks one at the end, and the terminator.
    char buffer[PATH_MAX_LENGTH + 2];
    if (length > PATH_MAX_LENGTH) return ENAMETOOLONG;
    std::memcpy(buffer, path, length);
    size_t end = length;
    if (buffer[end - 1] != '/') buffer[end++] = '/';
    buffer[end] = '\0';
    bool created = false;
    for (size_t i = 1; i < end; ++i) {
        if (buffer[i] != '/') continue;
        buffer[i] = '\0';
        if (!directoryExists(buffer)) {
            const SysRC rc = directoryCreate(buffer);
            if (rc == SYSRC_OK) {
                created = true;
            } else if (rc != EEXIST) {
                return rc;
            } else if (!directoryExists(buffer)) {
                // Something other than a directory is in the way: the path
                // cannot be made, which the "already exists" answer (the
                // same number) would hide.
                return ENOTDIR;
            }
            // Otherwise another creator made it meanwhile.
        }
        buffer[i] = '/';
    }
    return created ? SYSRC_OK : Diagnose::SYSRC_ALREADY_EXISTS;
}

} // namespace FileAccess
