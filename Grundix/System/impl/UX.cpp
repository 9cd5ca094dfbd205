// The POSIX call wrappers with their retry rules, and the composite
// operations built on them.
#include "Grundix/System/UX.hpp"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include "ubx/impl/c_locale.hpp"

namespace System::UX {

namespace {

// Null selects the default in pause(). Relaxed access is enough, because the pointer itself is the
// only thing handed between threads.
std::atomic<PauseFunction> g_pause{nullptr};

// One step of a full transfer: moves up to count bytes at offset (ignored by
// the plain forms) and returns what the wrapper returned.
template <class Buffer, class Step>
ssize_t transferFull(Buffer* buf, size_t count, int64_t offset, size_t& done, Step step) {
    // Set before anything can return, so the caller may read it after a failure and after an empty
    // transfer alike.
    done = 0;
    // An empty transfer makes no call, so even an invalid descriptor gives 0 here.
    if (count == 0) return 0;
    // Byte pointer that keeps the constness of the buffer, which lets one loop serve both reading
    // and writing.
    auto* p = static_cast<std::conditional_t<std::is_const_v<Buffer>, const char, char>*>(buf);
    while (done < count) {
        // A call may move less than asked, so the next one resumes behind it. If the first of
        // 10000 bytes' steps moves 4096, the second gets p + 4096, 5904 bytes and an offset raised
        // by 4096.
        const ssize_t r = step(p + done, count - done, offset + static_cast<int64_t>(done));
        // The failure is passed on even when earlier steps moved data; done then tells how much.
        // With 4096 bytes moved before the error the result is -1 and done is 4096.
        if (r < 0) return r;
        // Zero means end of file when reading. Stopping here avoids an endless loop and gives a
        // result smaller than count, which is how a caller recognises the end.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

// Rounds up to whole pages. With 4096-byte pages 1 and 4096 both give 4096, 4097 gives 8192, and 0
// stays 0.
size_t roundToPages(size_t size) {
    const size_t page = static_cast<size_t>(::getpagesize());
    return (size + page - 1) / page * page;
}

} // namespace

// Takes effect for the whole process; null brings the default pause back.
void setPauseFunction(PauseFunction pause) { g_pause.store(pause, std::memory_order_relaxed); }

void pause() {
    // Loaded once into a local, so a concurrent change to null cannot slip in between the test and
    // the call.
    if (PauseFunction p = g_pause.load(std::memory_order_relaxed)) {
        p();
    } else {
        ::sleep(0);
    }
}

// Rule 1.
ssize_t read(int fd, void* buf, size_t count) { return SafeIO<ssize_t>::exec(fd, buf, count, ::read); }
ssize_t write(int fd, const void* buf, size_t count) { return SafeIO<ssize_t>::exec(fd, buf, count, ::write); }
ssize_t readv(int fd, const struct iovec* iov, int iovcnt) { return SafeIO<ssize_t>::exec(fd, iov, iovcnt, ::readv); }
ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
    return SafeIO<ssize_t>::exec(fd, iov, iovcnt, ::writev);
}
// Leaves the descriptor's own file position alone. The 64-bit call keeps offsets beyond 2 GiB
// usable on platforms where off_t is narrower.
ssize_t pread(int fd, void* buf, size_t count, int64_t offset) {
    return SafeIO<ssize_t>::exec(fd, buf, count, static_cast<off64_t>(offset), ::pread64);
}
ssize_t pwrite(int fd, const void* buf, size_t count, int64_t offset) {
    return SafeIO<ssize_t>::exec(fd, buf, count, static_cast<off64_t>(offset), ::pwrite64);
}

// A close interrupted by a signal has released the descriptor all the same,
// and closedir frees its stream whatever it reports: a repeat would close a
// descriptor that another thread may have been given meanwhile, or free the
// stream twice.
int close(int fd) { return ::close(fd); }
int closedir(DIR* dir) { return ::closedir(dir); }

// Rule 2.
int access(const char* path, int mode) { return SafeCall<int>::exec(path, mode, ::access); }
int chdir(const char* path) { return SafeCall<int>::exec(path, ::chdir); }
int chmod(const char* path, mode_t mode) { return SafeCall<int>::exec(path, mode, ::chmod); }
int chown(const char* path, uid_t owner, gid_t group) { return SafeCall<int>::exec(path, owner, group, ::chown); }
int dup2(int oldfd, int newfd) { return SafeCall<int>::exec(oldfd, newfd, ::dup2); }
// The exec family returns only when it failed, so a result from these wrappers means that the old
// program is still running.
int execv(const char* path, char* const argv[]) { return SafeCall<int>::exec(path, argv, ::execv); }
int execve(const char* path, char* const argv[], char* const envp[]) {
    return SafeCall<int>::exec(path, argv, envp, ::execve);
}
int execvp(const char* file, char* const argv[]) { return SafeCall<int>::exec(file, argv, ::execvp); }
int fchmod(int fd, mode_t mode) { return SafeCall<int>::exec(fd, mode, ::fchmod); }
int fchown(int fd, uid_t owner, gid_t group) { return SafeCall<int>::exec(fd, owner, group, ::fchown); }

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    // ::fcntl is variadic; the lambda gives it a fixed signature, and a repeat passes the same
    // three values again.
    return SafeCall<int>::exec(fd, cmd, arg, [](int f, int c, void* a) { return ::fcntl(f, c, a); });
}

int fdatasync(int fd) { return SafeCall<int>::exec(fd, ::fdatasync); }
pid_t fork() { return SafeCall<pid_t>::exec(::fork); }
int fstat(int fd, statt* st) { return SafeCall<int>::exec(fd, st, ::fstat64); }
int fsync(int fd) { return SafeCall<int>::exec(fd, ::fsync); }
// The length becomes signed for the kernel: 2^63 and above turn negative, which the kernel refuses
// with EINVAL. The same holds for truncate.
int ftrunc(int fd, uint64_t length) {
    return SafeCall<int>::exec(fd, static_cast<off64_t>(length), ::ftruncate64);
}
// Pointer results count as failed only when all bits are ones. Null from getcwd, opendir or
// readdir is therefore handed back without a repeat, and the caller looks at errno for the reason.
char* getcwd(char* buf, size_t size) { return SafeCall<char*>::exec(buf, size, ::getcwd); }
gid_t getegid() { return SafeCall<gid_t>::exec(::getegid); }
uid_t geteuid() { return SafeCall<uid_t>::exec(::geteuid); }
gid_t getgid() { return SafeCall<gid_t>::exec(::getgid); }
pid_t getpid() { return SafeCall<pid_t>::exec(::getpid); }
pid_t getppid() { return SafeCall<pid_t>::exec(::getppid); }
pid_t getsid(pid_t pid) { return SafeCall<pid_t>::exec(pid, ::getsid); }
uid_t getuid() { return SafeCall<uid_t>::exec(::getuid); }
int kill(pid_t pid, int sig) { return SafeCall<int>::exec(pid, sig, ::kill); }
int64_t lseek(int fd, int64_t offset, int whence) {
    return SafeCall<int64_t>::exec(fd, static_cast<off64_t>(offset), whence, ::lseek64);
}
int lstat(const char* path, statt* st) { return SafeCall<int>::exec(path, st, ::lstat64); }
int mkdir(const char* path, mode_t mode) { return SafeCall<int>::exec(path, mode, ::mkdir); }
int mkfifo(const char* path, mode_t mode) { return SafeCall<int>::exec(path, mode, ::mkfifo); }
// Writes the chosen name into pathTemplate, which must be writable and end in six X characters.
int mkstemp(char* pathTemplate) { return SafeCall<int>::exec(pathTemplate, ::mkstemp64); }
int msgctl(int id, int cmd, ::msqid_ds* buf) { return SafeCall<int>::exec(id, cmd, buf, ::msgctl); }
int msgget(key_t key, int flags) { return SafeCall<int>::exec(key, flags, ::msgget); }
int msgsnd(int id, const void* msg, size_t size, int flags) {
    return SafeCall<int>::exec(id, msg, size, flags, ::msgsnd);
}
int munmap(void* addr, size_t length) { return SafeCall<int>::exec(addr, length, ::munmap); }
int open(const char* path, int flags, mode_t mode) {
    // Another variadic call behind a lambda. The mode matters only when the flags let the call
    // create a file.
    return SafeCall<int>::exec(path, flags, mode, [](const char* p, int f, mode_t m) { return ::open64(p, f, m); });
}
DIR* opendir(const char* path) { return SafeCall<DIR*>::exec(path, ::opendir); }
int pipe(int fds[2]) { return SafeCall<int>::exec(fds, [](int* f) { return ::pipe(f); }); }
int poll(struct pollfd* fds, nfds_t nfds, int timeout) { return SafeCall<int>::exec(fds, nfds, timeout, ::poll); }

// The C library's readdir is safe for distinct directory streams, which is
// all the layer needs from it.
struct dirent64* readdir(DIR* dir) { return SafeCall<struct dirent64*>::exec(dir, ::readdir64); }

// Returns the error number instead of leaving it in errno, and errno keeps the caller's value on
// both paths. The end of the directory is a return of 0 with *result null.
int readdir_r(DIR* dir, struct dirent64* entry, struct dirent64** result) {
    const int saved = errno;
    // readdir64 returns null both at the end and on an error, and sets errno only for the error.
    // Clearing it first makes 0 mean the end.
    errno = 0;
    struct dirent64* next = ::readdir64(dir);
    if (next == nullptr) {
        const int err = errno;
        *result = nullptr;
        errno = saved;
        return err;
    }
    // The whole record is cleared first, so that two copies of the same entry
    // compare byte for byte.
    std::memset(entry, 0, sizeof *entry);
    // The entry's own length may be smaller than the structure, since names are stored shortened;
    // copying the full size could read behind the library's buffer. The upper bound protects the
    // caller's record from a longer one.
    const size_t length = next->d_reclen < sizeof *entry ? next->d_reclen : sizeof *entry;
    std::memcpy(entry, next, length);
    // Ends the name even when the bound above cut the record off inside it.
    entry->d_name[sizeof entry->d_name - 1] = '\0';
    *result = entry;
    errno = saved;
    return 0;
}

int rename(const char* from, const char* to) { return SafeCall<int>::exec(from, to, ::rename); }
int rmdir(const char* path) { return SafeCall<int>::exec(path, ::rmdir); }
int semctl(int id, int num, int cmd, semun arg) {
    return SafeCall<int>::exec(id, num, cmd, arg, [](int i, int n, int c, semun a) { return ::semctl(i, n, c, a); });
}
int semget(key_t key, int count, int flags) { return SafeCall<int>::exec(key, count, flags, ::semget); }
int semop(int id, ::sembuf* ops, size_t count) { return SafeCall<int>::exec(id, ops, count, ::semop); }
int setgid(gid_t gid) { return SafeCall<int>::exec(gid, ::setgid); }
int setregid(gid_t rgid, gid_t egid) { return SafeCall<int>::exec(rgid, egid, ::setregid); }
int setreuid(uid_t ruid, uid_t euid) { return SafeCall<int>::exec(ruid, euid, ::setreuid); }
int setuid(uid_t uid) { return SafeCall<int>::exec(uid, ::setuid); }
// shmat reports failure as (void*)-1, the all-ones value that the pointer form recognises; a null
// address would pass as a result.
void* shmat(int id, const void* addr, int flags) { return SafeCall<void*>::exec(id, addr, flags, ::shmat); }
int shmctl(int id, int cmd, ::shmid_ds* buf) { return SafeCall<int>::exec(id, cmd, buf, ::shmctl); }
int shmdt(const void* addr) { return SafeCall<int>::exec(addr, ::shmdt); }
int shmget(key_t key, size_t size, int flags) { return SafeCall<int>::exec(key, size, flags, ::shmget); }
int stat(const char* path, statt* st) { return SafeCall<int>::exec(path, st, ::stat64); }
int statvfs(const char* path, statvfst* st) { return SafeCall<int>::exec(path, st, ::statvfs64); }
int truncate(const char* path, uint64_t length) {
    return SafeCall<int>::exec(path, static_cast<off64_t>(length), ::truncate64);
}
mode_t umask(mode_t mask) { return SafeCall<mode_t>::exec(mask, ::umask); }
int unlink(const char* path) { return SafeCall<int>::exec(path, ::unlink); }
pid_t waitpid(pid_t pid, int* status, int options) { return SafeCall<pid_t>::exec(pid, status, options, ::waitpid); }

// Rule 3. These take more arguments than a holder carries, so the call is
// packaged with its arguments bound.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout) {
    // The pointers are captured, not what they point to. Linux writes the time left into timeout,
    // so a repeat after a signal waits for the remainder and not for the full time again.
    return SafeInterrupted<int>::exec([=] { return ::select(nfds, readfds, writefds, exceptfds, timeout); });
}
ssize_t msgrcv(int id, void* msg, size_t size, long type, int flags) {
    return SafeInterrupted<ssize_t>::exec([=] { return ::msgrcv(id, msg, size, type, flags); });
}
// The offset must be a multiple of the page size, or the kernel answers EINVAL. Failure is
// MAP_FAILED and not null.
void* mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset) {
    return SafeInterrupted<void*>::exec(
        [=] { return ::mmap64(addr, length, prot, flags, fd, static_cast<off64_t>(offset)); });
}

// Called once, with no repeat on any error.
int mprotect(void* addr, size_t length, int prot) { return ::mprotect(addr, length, prot); }

// The step ignores the offset, because the descriptor's own position moves on with each read.
// Blocks until count bytes arrived, the end was reached or a read failed.
ssize_t readFull(int fd, void* buf, size_t count, size_t& done) {
    return transferFull(buf, count, 0, done, [fd](char* p, size_t n, int64_t) { return UX::read(fd, p, n); });
}
// Without the count, a failure after part of the data looks the same as one at the start; callers
// that must resume need the form with done. The other short forms share this.
ssize_t readFull(int fd, void* buf, size_t count) {
    size_t done;
    return readFull(fd, buf, count, done);
}
ssize_t writeFull(int fd, const void* buf, size_t count, size_t& done) {
    return transferFull(buf, count, 0, done, [fd](const char* p, size_t n, int64_t) { return UX::write(fd, p, n); });
}
ssize_t writeFull(int fd, const void* buf, size_t count) {
    size_t done;
    return writeFull(fd, buf, count, done);
}
// Here the step uses the offset, which the loop advances by what was moved, so the pieces join up
// without touching the descriptor's position.
ssize_t preadFull(int fd, void* buf, size_t count, int64_t offset, size_t& done) {
    return transferFull(buf, count, offset, done,
                        [fd](char* p, size_t n, int64_t at) { return UX::pread(fd, p, n, at); });
}
ssize_t preadFull(int fd, void* buf, size_t count, int64_t offset) {
    size_t done;
    return preadFull(fd, buf, count, offset, done);
}
ssize_t pwriteFull(int fd, const void* buf, size_t count, int64_t offset, size_t& done) {
    return transferFull(buf, count, offset, done,
                        [fd](const char* p, size_t n, int64_t at) { return UX::pwrite(fd, p, n, at); });
}
ssize_t pwriteFull(int fd, const void* buf, size_t count, int64_t offset) {
    size_t done;
    return pwriteFull(fd, buf, count, offset, done);
}

int sleep(uint64_t milliseconds) {
    struct timeval timeout;
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // Only the part below a second goes here, as tv_usec must stay under 1000000: 1500 ms gives 1
    // s and 500000 us.
    timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    // With no descriptors to watch, select is a plain wait: 0 once the time has passed, -1 on
    // failure. It resumes after signals.
    return UX::select(0, nullptr, nullptr, nullptr, &timeout);
}

void* allocSystemPagesUncached(size_t& size, bool shared) {
    // Written back to the caller, also when the mapping then fails. A size of 0 stays 0, which
    // mmap refuses, so the result is null.
    size = roundToPages(size);
    // Shared pages remain common to parent and child after a fork; private ones are copied on
    // writing. Anonymous memory has no file, hence descriptor -1.
    void* p = UX::mmap(nullptr, size, PROT_READ | PROT_WRITE, (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Rounds again, so both the size first asked for and the rounded one free the same pages. A start
// that is not on a page boundary gives false.
bool freeSystemPagesUncached(void* start, size_t size) { return UX::munmap(start, roundToPages(size)) == 0; }

const char* strerror(int error, char* buffer, size_t size) {
    // The C locale's text: errors go to the trace, whose texts do not follow
    // the application's language.
    const ubxc::impl::CLocaleScope cLocale;
    // This form of strerror_r returns the text and may leave buffer unused, so callers must take
    // the returned pointer and not read buffer.
    const char* text = ::strerror_r(error, buffer, size);
    return text != nullptr ? text : "<unknown>";
}

const char* translate_errno(int error, int forWhichSystemCall, char* buffer, size_t size) {
    // Only the value 1 selects the IPC wording. Those texts are literals and leave buffer
    // untouched; other numbers fall through to the general text.
    if (forWhichSystemCall == 1) {
        switch (error) {
        case ENOENT:
            return "ENOENT: identifier does not exist";
        case EEXIST:
            return "EEXIST: identifier already exists";
        case EINVAL:
            return "EINVAL: invalid parameter passed";
        case ENOSPC:
            return "ENOSPC: system imposed limit exceeded";
        default:
            break;
        }
    }
    return UX::strerror(error, buffer, size);
}

int endmntent(FILE*) { return 0; }

} // namespace System::UX
