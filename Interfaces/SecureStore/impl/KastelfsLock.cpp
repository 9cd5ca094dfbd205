// Taking, reporting and releasing the store's lock file.
#include "Interfaces/SecureStore/impl/KastelfsLock.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "crt/krn/rscp/strf.h"

namespace {

const char kLockPreamble[] = "KastelfsLock";

// Looks at a lock path whose file keeps being released or replaced under
// us before the lock is reported busy.
constexpr int kLockAttempts = 20;

// How long an unheld lock file that is not a whole lock record counts as
// still being written by its creator rather than as damaged.
constexpr std::time_t kGraceSeconds = 10;

bool tryWriteLock(int fd) {
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &region) == 0;
}

std::size_t readAt(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t used = 0;
    while (used < size) {
        const ssize_t got = ::pread(fd, buffer + used, size - used, static_cast<off_t>(used));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
    return used;
}

bool writeRecord(int fd) {
    unsigned char record[KASTELFS_LOCKFILE_SIZE];
    std::memcpy(record, kLockPreamble, 12);
    record[12] = 1;
    record[13] = 1;
    kastelfs_getEnvironmentInfo(record + 14);
    return kastelfs_writeAt(fd, record, sizeof record, 0) && ::ftruncate(fd, sizeof record) == 0;
}

// True when fd is still the file at path (not removed or replaced).
bool stillAtPath(int fd, const char* path) {
    struct stat open, named;
    return ::fstat(fd, &open) == 0 && ::lstat(path, &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

enum class Content { Valid, ShortLength, WrongContent, ZeroFilled };

Content examine(int fd, unsigned char record[KASTELFS_LOCKFILE_SIZE], std::size_t& got) {
    got = readAt(fd, record, KASTELFS_LOCKFILE_SIZE);
    if (got < KASTELFS_LOCKFILE_SIZE) return Content::ShortLength;
    if (std::all_of(record, record + KASTELFS_LOCKFILE_SIZE, [](unsigned char b) { return b == 0; }))
        return Content::ZeroFilled;
    if (std::memcmp(record, kLockPreamble, 12) != 0 || record[12] != 1) return Content::WrongContent;
    return Content::Valid;
}

kstl_kvlt_rc reportDamage(const char* path, Content content, std::size_t got) {
    if (content == Content::ShortLength)
        KASTELFS_TRACE(KASTELFS_TRCERR, "Lockfile at \"%s\" has unexpected length %d instead of %d", path,
                       static_cast<int>(got), static_cast<int>(KASTELFS_LOCKFILE_SIZE));
    else
        KASTELFS_TRACE(KASTELFS_TRCERR, "Lockfile at \"%s\" has unexpected content", path);
    return KSTL_KVLT_RC_FILE_CORRUPTION;
}

kstl_kvlt_rc reportBusy(const char* path, const char* state) {
    KASTELFS_TRACE(KASTELFS_TRC2_RETURNED,
                   "Update of the secure storage is locked by another process (lockfile at \"%s\" %s)", path, state);
    return KSTL_KVLT_RC_CONCURRENT_UPDATE;
}

// Seconds since the file was last written (negative when stamped ahead).
bool fileAge(int fd, std::time_t& age) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    age = std::time(nullptr) - st.st_mtime;
    return true;
}

bool writtenRecently(int fd) {
    std::time_t age = 0;
    return fileAge(fd, age) && age < kGraceSeconds && age > -kGraceSeconds;
}

// A whole lock file nobody fcntl-locks is stale only once it is old: a
// time stamp ahead of now is no proof of age either.
bool leftLongAgo(int fd) {
    std::time_t age = 0;
    return fileAge(fd, age) && age >= KASTELFS_STALE_LOCK_SECONDS;
}

// The time as the lock texts show it: "%Y-%m-%d  %H:%M:%S  UTC".
struct LockTime {
    char text[51] = "";
    explicit LockTime(std::time_t t) {
        std::tm broken;
        if (::gmtime_r(&t, &broken) != nullptr) std::strftime(text, 50, "%Y-%m-%d  %H:%M:%S  UTC", &broken);
    }
};

// Busy, naming the holder of a whole lock record; when no process holds
// the file (takeoverAt given), also when the next writer takes it over.
kstl_kvlt_rc reportHolder(const unsigned char record[KASTELFS_LOCKFILE_SIZE], const std::time_t* takeoverAt) {
    const unsigned char* info = record + 14;
    std::int64_t seconds = 0;
    for (int i = 0; i < 8; ++i) seconds = static_cast<std::int64_t>((static_cast<std::uint64_t>(seconds) << 8) | info[i]);
    char user[25];
    char host[25];
    strzcpy(user, reinterpret_cast<const char*>(info + 8), 24);
    strzcpy(host, reinterpret_cast<const char*>(info + 32), 24);
    const LockTime since(static_cast<std::time_t>(seconds));
    if (takeoverAt == nullptr) {
        KASTELFS_TRACE(KASTELFS_TRC2_RETURNED,
                       "Update of the secure storage is locked for %s by user \"%s\" from host \"%s\" since \"%s\"",
                       record[13] == 0 ? "read" : "update", user, host, since.text);
    } else {
        KASTELFS_TRACE(KASTELFS_TRC2_RETURNED,
                       "Update of the secure storage is locked for %s by user \"%s\" from host \"%s\" since \"%s\". "
                       "No process holds the lock file open; unless its holder removes it, the first update from "
                       "\"%s\" on takes the lock over",
                       record[13] == 0 ? "read" : "update", user, host, since.text, LockTime(*takeoverAt).text);
    }
    return KSTL_KVLT_RC_CONCURRENT_UPDATE;
}

// The moment from which a whole lock file that nobody holds counts as left
// by a writer that ended.
std::time_t takeoverTime(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_mtime + KASTELFS_STALE_LOCK_SECONDS : std::time(nullptr);
}

// The process id of a per-process lock file name ("<lock file>.<pid>"), or
// 0 when the name is no such name.
pid_t processOfLockFileName(const char* name, const std::string& prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
    const char* digits = name + prefix.size();
    const std::size_t count = std::strlen(digits);
    if (count == 0 || count > 9 || std::strspn(digits, "0123456789") != count) return 0;
    return static_cast<pid_t>(std::strtol(digits, nullptr, 10));
}

// True when the per-process lock file at path (of process pid) was left by
// a writer that ended: its process is gone, or the name is a second name of
// the lock file we hold, or no process fcntl-locks the file and it has not
// been written within the grace period. A live writer locks its file right
// after creating it and keeps the lock until it removes the name, so an
// unlocked file that old is no live writer's, though its process id may by
// now belong to another running process.
bool leftByEndedWriter(const std::string& path, pid_t pid, int heldFd) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    struct stat named, held;
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    // Opening and closing our own lock file under another name would drop
    // our fcntl lock, so a second name of it is recognised without opening.
    if (::fstat(heldFd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    const bool unheld = ::fcntl(fd, F_GETLK, &region) == 0 && region.l_type == F_UNLCK;
    const bool left = unheld && !writtenRecently(fd);
    ::close(fd);
    return left;
}

// Removes the per-process lock files of writers that ended between creating
// theirs and linking it to the lock path; a name (a link included) is
// removed, never followed.
void removeLeftLockFiles(const char* path, int heldFd) {
    const std::string lockPath = path;
    const std::size_t slash = lockPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : lockPath.substr(0, slash + 1);
    const std::string prefix = lockPath.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    // Closed however the walk ends: its texts may run out of memory.
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(directory.c_str()), ::closedir);
    if (d == nullptr) return;
    while (const dirent* entry = ::readdir(d.get())) {
        const pid_t pid = processOfLockFileName(entry->d_name, prefix);
        const std::string left = directory + entry->d_name;
        if (pid <= 0 || !leftByEndedWriter(left, pid, heldFd)) continue;
        if (::unlink(left.c_str()) == 0)
            KASTELFS_TRACE(KASTELFS_TRC2, "Lockfile \"%s\" of a process that ended removed", left.c_str());
    }
}

// Writes our record into the locked file and keeps it open as the lock.
kstl_kvlt_rc hold(int fd, const char* path, kastelfsLock& lock) {
    if (!writeRecord(fd)) {
        const int error = errno;
        ::close(fd);
        KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to write content to lockfile \"%s\"%s", path,
                       kastelfs_writeFailureCause(error).c_str());
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    lock.fd = fd;
    return KSTL_KVLT_RC_OK;
}

enum class Publication { Held, PathTaken, Failed };

// Writes a whole, locked lock record under a name of this process and links
// it to the lock path, so the path never shows an empty or partial file and
// the file is locked from the moment it appears there.
Publication publish(const char* path, kastelfsLock& lock) {
    const std::string temporary = std::string(path) + "." + std::to_string(::getpid());
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), flags, KASTELFS_FILE_MODE);
    if (fd < 0 && errno == EEXIST) {
        // Left by an ended process of the same id: calls of one process
        // never overlap, so no call of ours is using it.
        ::unlink(temporary.c_str());
        fd = ::open(temporary.c_str(), flags, KASTELFS_FILE_MODE);
    }
    if (fd < 0) {
        const int error = errno;
        KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to open \"%s\" for write%s", temporary.c_str(),
                       kastelfs_writeFailureCause(error).c_str());
        return Publication::Failed;
    }
    // The record is on disk before the name links to it: a power cut after
    // the link leaves a whole lock file, never an empty one.
    if (!tryWriteLock(fd) || !writeRecord(fd) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to write content to lockfile \"%s\"%s", temporary.c_str(),
                       kastelfs_writeFailureCause(error).c_str());
        return Publication::Failed;
    }
    const bool linked = ::link(temporary.c_str(), path) == 0;
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked) {
        lock.fd = fd;
        return Publication::Held;
    }
    ::close(fd);
    if (linkError == EEXIST) return Publication::PathTaken;
    KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to create lockfile \"%s\"; error code %d", path, linkError);
    return Publication::Failed;
}

kstl_kvlt_rc takeLock(const char* path, kastelfsLock& lock) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        switch (publish(path, lock)) {
        case Publication::Held: return KSTL_KVLT_RC_OK;
        case Publication::Failed: return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
        case Publication::PathTaken: break;
        }
        int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue; // released meanwhile
            if (errno == ELOOP) return kastelfs_refuseSymbolicLink(path);
            const int error = errno;
            KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to open \"%s\" for write%s", path,
                           kastelfs_writeFailureCause(error).c_str());
            return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
        }
        unsigned char record[KASTELFS_LOCKFILE_SIZE];
        std::size_t got = 0;
        if (!tryWriteLock(fd)) {
            // A live holder: busy, whatever its file shows at this moment.
            const Content content = examine(fd, record, got);
            ::close(fd);
            return content == Content::Valid ? reportHolder(record, nullptr) : reportBusy(path, "not yet complete");
        }
        if (!stillAtPath(fd, path)) { // removed or replaced while we opened it
            ::close(fd);
            continue;
        }
        const Content content = examine(fd, record, got);
        if (content != Content::Valid) {
            // Nobody holds it. A writer that creates the file in place (not
            // by publishing it whole) may still be filling it: give it the
            // grace period before calling the file damaged. A short or
            // zero-filled file is what a power cut leaves of a lock record
            // whose data was not yet on disk: once stale, its writer counts
            // as ended like that of a whole one.
            const bool recent = writtenRecently(fd);
            const bool tornAndStale = content != Content::WrongContent && leftLongAgo(fd);
            if (!tornAndStale) {
                ::close(fd);
                return recent ? reportBusy(path, "not yet complete") : reportDamage(path, content, got);
            }
            KASTELFS_TRACE(KASTELFS_TRC2, "Incomplete lockfile at \"%s\" was left by a process that ended; taking it over",
                           path);
            return hold(fd, path, lock);
        }
        // No fcntl holder: a writer that keeps the lock by the file alone
        // may be at work, so the file is its lock until it is stale.
        if (!leftLongAgo(fd)) {
            const std::time_t takeoverAt = takeoverTime(fd);
            ::close(fd);
            return reportHolder(record, &takeoverAt);
        }
        KASTELFS_TRACE(KASTELFS_TRC2, "Lockfile at \"%s\" was left by a process that ended; taking it over", path);
        return hold(fd, path, lock);
    }
    // The lock changed hands on every look: other writers are at work.
    return reportBusy(path, "changing hands");
}

} // namespace

kstl_kvlt_rc kastelfs_lockSet(const kastelfsConfiguration& configuration, kastelfsLock& lock) {
    const kstl_kvlt_rc rc = takeLock(configuration.pLockFile, lock);
    if (rc != KSTL_KVLT_RC_OK) return rc;
    // Tidying up after ended writers is left for a later writer when memory
    // runs out: the lock is held and must reach the caller, who removes it.
    try {
        removeLeftLockFiles(configuration.pLockFile, lock.fd);
    } catch (const std::bad_alloc&) {
    }
    return rc;
}

kstl_kvlt_rc kastelfs_lockRemove(const kastelfsConfiguration& configuration, kastelfsLock& lock) {
    kstl_kvlt_rc rc = KSTL_KVLT_RC_OK;
    // Removed while still locked, so no writer can take over a file that is
    // about to go.
    for (int attempt = 1;; ++attempt) {
        if (::unlink(configuration.pLockFile) == 0 || errno == ENOENT) break;
        if (attempt == 60) {
            KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to remove lock file \"%s\"; error code %d", configuration.pLockFile,
                           errno);
            rc = KSTL_KVLT_RC_NO_WRITE_PERMISSION;
            break;
        }
        ::sleep(1);
    }
    // The removal is on disk before the call reports its outcome: a power
    // cut after it leaves no lock file that keeps writers out.
    if (rc == KSTL_KVLT_RC_OK) kastelfs_syncDirectoryOf(configuration.pLockFile);
    if (lock.fd >= 0) ::close(lock.fd);
    lock.fd = -1;
    return rc;
}
