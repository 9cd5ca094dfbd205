// Thin wrappers around the POSIX calls that the operating-system layer makes,
// with the layer's retry rules, and a few composite operations built on them.
//
// Every wrapper takes exactly the C library call's arguments and returns its
// result unchanged, with the error number left in errno. Three retry rules:
//   rule 1 (read/write family): a call interrupted by a signal is repeated at
//     once; a try-again or out-of-memory failure is repeated after a yield,
//     at most 9999 times;
//   rule 2 (most other calls): interrupted calls are repeated; a failure that
//     leaves errno at 0 is repeated after a yield, at most 9999 times;
//   rule 3 (select, msgrcv, mmap): only interrupted calls are repeated.
// close and closedir are called once: the kernel releases the descriptor
// (and closedir the stream) even when the call reports a failure.
// Nothing here keeps state; every function may be called from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <type_traits>
#include <unistd.h>

namespace System::UX {

// The C library's 64-bit status records.
using statt = struct stat64;
using statvfst = struct statvfs64;

// The argument of semctl, which the caller defines on Linux.
union semun {
    int val;
    ::semid_ds* buf;
    unsigned short* array;
    ::seminfo* __buf;
};

// Yields the processor between paused repeats; tests may replace it to count
// the pauses. Null restores the C library's sleep(0).
using PauseFunction = void (*)();
void setPauseFunction(PauseFunction pause);
void pause();

// A retried call is made at most this many times: the last failure is
// returned instead of a further pause, so there are at most 9999 pauses.
constexpr unsigned MAX_PAUSED_RETRIES = 10000;

// A call and its arguments, packaged so that one retry loop can repeat any
// call. Fn is the function (pointer) type.
template <class Fn>
struct SafeArgAux0 {
    Fn fn;
    auto operator()() const { return fn(); }
};
template <class Fn, class A1>
struct SafeArgAux1 {
    Fn fn;
    A1 a1;
    auto operator()() const { return fn(a1); }
};
template <class Fn, class A1, class A2>
struct SafeArgAux2 {
    Fn fn;
    A1 a1;
    A2 a2;
    auto operator()() const { return fn(a1, a2); }
};
template <class Fn, class A1, class A2, class A3>
struct SafeArgAux3 {
    Fn fn;
    A1 a1;
    A2 a2;
    A3 a3;
    auto operator()() const { return fn(a1, a2, a3); }
};
template <class Fn, class A1, class A2, class A3, class A4>
struct SafeArgAux4 {
    Fn fn;
    A1 a1;
    A2 a2;
    A3 a3;
    A4 a4;
    auto operator()() const { return fn(a1, a2, a3, a4); }
};

// Invokes a packaged call and converts its result to Result.
template <class Result>
struct Caller {
    template <class Holder>
    static Result call(const Holder& h) {
        return static_cast<Result>(h());
    }
};

// The retry rule. Result is the call's result type; the failure value is -1
// for integer results and the all-ones pointer for pointer results. Besides
// EINTR (repeated at once, without count), the error numbers Error1 and
// Error2 earn a pause and a repeat; after 9999 such repeats the failure is
// returned. Any other error number is returned at once.
template <class Result, int Error1, int Error2>
struct SafeCallAux {
    static bool isFailure(Result r) {
        if constexpr (std::is_pointer_v<Result>) {
            return reinterpret_cast<uintptr_t>(r) == ~uintptr_t(0);
        } else {
            return r == static_cast<Result>(-1);
        }
    }

    template <class Holder>
    static Result run(const Holder& h) {
        unsigned paused = 0;
        for (;;) {
            Result r = Caller<Result>::call(h);
            if (!isFailure(r)) return r;
            const int err = errno;
            if (err == EINTR) continue;
            if (err == Error1 || err == Error2) {
                if (++paused >= MAX_PAUSED_RETRIES) return r;
                pause();
                continue;
            }
            return r;
        }
    }

    template <class Fn>
    static Result exec(Fn fn) {
        return run(SafeArgAux0<Fn>{fn});
    }
    template <class A1, class Fn>
    static Result exec(A1 a1, Fn fn) {
        return run(SafeArgAux1<Fn, A1>{fn, a1});
    }
    template <class A1, class A2, class Fn>
    static Result exec(A1 a1, A2 a2, Fn fn) {
        return run(SafeArgAux2<Fn, A1, A2>{fn, a1, a2});
    }
    template <class A1, class A2, class A3, class Fn>
    static Result exec(A1 a1, A2 a2, A3 a3, Fn fn) {
        return run(SafeArgAux3<Fn, A1, A2, A3>{fn, a1, a2, a3});
    }
    template <class A1, class A2, class A3, class A4, class Fn>
    static Result exec(A1 a1, A2 a2, A3 a3, A4 a4, Fn fn) {
        return run(SafeArgAux4<Fn, A1, A2, A3, A4>{fn, a1, a2, a3, a4});
    }
};

// Rule 1: the read and write family.
template <class Result>
using SafeIO = SafeCallAux<Result, ENOMEM, EAGAIN>;
// Rule 2: interrupted calls, and failures that leave errno at 0.
template <class Result>
using SafeCall = SafeCallAux<Result, 0, 0>;
// Rule 3: interrupted calls only (no error number is negative).
template <class Result>
using SafeInterrupted = SafeCallAux<Result, -1, -1>;

// Rule 1.
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);
ssize_t readv(int fd, const struct iovec* iov, int iovcnt);
ssize_t writev(int fd, const struct iovec* iov, int iovcnt);
ssize_t pread(int fd, void* buf, size_t count, int64_t offset);
ssize_t pwrite(int fd, const void* buf, size_t count, int64_t offset);

// Called once, never repeated.
int close(int fd);
int closedir(DIR* dir);

// Rule 2.
int access(const char* path, int mode);
int chdir(const char* path);
int chmod(const char* path, mode_t mode);
int chown(const char* path, uid_t owner, gid_t group);
int dup2(int oldfd, int newfd);
int execv(const char* path, char* const argv[]);
int execve(const char* path, char* const argv[], char* const envp[]);
int execvp(const char* file, char* const argv[]);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t owner, gid_t group);
// Forwards exactly one pointer-sized argument taken from the variable ones.
int fcntl(int fd, int cmd, ...);
int fdatasync(int fd);
pid_t fork();
int fstat(int fd, statt* st);
int fsync(int fd);
int ftrunc(int fd, uint64_t length);
char* getcwd(char* buf, size_t size);
gid_t getegid();
uid_t geteuid();
gid_t getgid();
pid_t getpid();
pid_t getppid();
pid_t getsid(pid_t pid);
uid_t getuid();
int kill(pid_t pid, int sig);
int64_t lseek(int fd, int64_t offset, int whence);
int lstat(const char* path, statt* st);
int mkdir(const char* path, mode_t mode);
int mkfifo(const char* path, mode_t mode);
int mkstemp(char* pathTemplate);
int msgctl(int id, int cmd, ::msqid_ds* buf);
int msgget(key_t key, int flags);
int msgsnd(int id, const void* msg, size_t size, int flags);
int munmap(void* addr, size_t length);
// The mode is passed on; the kernel uses it only when the flags create.
int open(const char* path, int flags, mode_t mode = 0);
DIR* opendir(const char* path);
int pipe(int fds[2]);
int poll(struct pollfd* fds, nfds_t nfds, int timeout);
// The next entry of dir, or null at the end or on failure.
struct dirent64* readdir(DIR* dir);
// Copies the next entry into *entry and sets *result to it, or to null at the
// end; returns 0 or an error number.
int readdir_r(DIR* dir, struct dirent64* entry, struct dirent64** result);
int rename(const char* from, const char* to);
int rmdir(const char* path);
int semctl(int id, int num, int cmd, semun arg);
int semget(key_t key, int count, int flags);
int semop(int id, ::sembuf* ops, size_t count);
int setgid(gid_t gid);
int setregid(gid_t rgid, gid_t egid);
int setreuid(uid_t ruid, uid_t euid);
int setuid(uid_t uid);
void* shmat(int id, const void* addr, int flags);
int shmctl(int id, int cmd, ::shmid_ds* buf);
int shmdt(const void* addr);
int shmget(key_t key, size_t size, int flags);
int stat(const char* path, statt* st);
int statvfs(const char* path, statvfst* st);
int truncate(const char* path, uint64_t length);
mode_t umask(mode_t mask);
int unlink(const char* path);
pid_t waitpid(pid_t pid, int* status, int options);

// Rule 3.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout);
ssize_t msgrcv(int id, void* msg, size_t size, long type, int flags);
void* mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset);

// Plain forwarder.
int mprotect(void* addr, size_t length, int prot);

// Full transfers: repeat the single call until count bytes are moved, the
// call reports end of file (result 0) or it fails. Return the bytes moved,
// or -1 on failure. The forms with `done` also store the bytes moved before
// the failure there, so a caller can tell how much reached the file; on
// success `done` equals the result.
ssize_t readFull(int fd, void* buf, size_t count);
ssize_t readFull(int fd, void* buf, size_t count, size_t& done);
ssize_t writeFull(int fd, const void* buf, size_t count);
ssize_t writeFull(int fd, const void* buf, size_t count, size_t& done);
ssize_t preadFull(int fd, void* buf, size_t count, int64_t offset);
ssize_t preadFull(int fd, void* buf, size_t count, int64_t offset, size_t& done);
ssize_t pwriteFull(int fd, const void* buf, size_t count, int64_t offset);
ssize_t pwriteFull(int fd, const void* buf, size_t count, int64_t offset, size_t& done);

// Waits milliseconds with a descriptor-less select; returns its result.
int sleep(uint64_t milliseconds);

// Maps size bytes (rounded up to whole pages; the rounded size is stored
// back) of anonymous read-write memory, shared between forked processes when
// shared is true. Null on failure.
void* allocSystemPagesUncached(size_t& size, bool shared);
// Unmaps what allocSystemPagesUncached returned; true on success.
bool freeSystemPagesUncached(void* start, size_t size);

// The C library's text of error, written into buffer (GNU strerror_r), or
// "<unknown>".
const char* strerror(int error, char* buffer, size_t size);
// As strerror, except that with forWhichSystemCall 1 the errors of the
// System V IPC calls ENOENT, EEXIST, EINVAL and ENOSPC get texts of their own.
const char* translate_errno(int error, int forWhichSystemCall, char* buffer, size_t size);

// Always 0; the stream is not touched.
int endmntent(FILE* stream);

} // namespace System::UX
