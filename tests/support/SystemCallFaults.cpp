// The link-time wrappers of the C library's calls that fail on purpose, their
// books on closes, and the sweep over call sites.
#include "tests/support/SystemCallFaults.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

namespace keldor::test {

namespace {

// What the wrappers share: the fault to inject, the calls seen so far and the books on closes.
// arm() replaces the whole of it, while disarm() clears only the flag, so the results of a run can
// still be read after it.
struct State {
    bool armed = false;
    // SysCall::Count is no real kind, so a fault with it matches no call: the default state counts
    // and watches but fails nothing.
    InjectedFault fault{SysCall::Count, 0, 0, 0};
    // Indexed by SysCall; Count, the enumerator after the last kind, gives the size.
    std::array<long, static_cast<size_t>(SysCall::Count)> calls{};
    long injected = 0;
    // Descriptor numbers closed while armed and not handed out again since by a wrapped open or
    // socket.
    std::set<int> closedDescriptors;
    std::set<const void*> closedStreams; // DIR* and FILE*
    std::vector<std::string> closedTwice;
};

// A static inside the function is built on first use, so a wrapped call made while other globals
// are still being constructed finds a valid state.
State& state() {
    static State s;
    return s;
}

// Counts the call and tells whether it fails, and how: 0 when it runs as
// asked, else the error number or kShortTransfer.
int fate(SysCall call) {
    State& s = state();
    // Returning before the count keeps set-up calls out of the numbers, and leaves the counts of a
    // finished run as they were after disarm.
    if (!s.armed) return 0;
    // Counted before the comparison, so the first call after arming has the number 1, as nth
    // expects.
    const long n = ++s.calls[static_cast<size_t>(call)];
    const InjectedFault& f = s.fault;
    // The failing calls are nth up to, but not including, nth + times. With nth 2 and times 1,
    // call 1 runs (1 < 2), call 2 fails and call 3 runs again (3 >= 3).
    if (call != f.call || n < f.nth || n >= f.nth + f.times) return 0;
    // A short transfer counts as injected too, even for a kind whose wrapper has no short form and
    // runs the call as asked.
    ++s.injected;
    return f.error;
}

// Result is deduced from the failure value, or named by the caller where a plain -1 or nullptr
// would give the wrong type.
template <class Result>
Result failWith(int error, Result failure) {
    errno = error;
    return failure;
}

// The kernel reuses descriptor numbers: if 5 is closed and the next open returns 5, its old entry
// must go, or the rightful close of the new 5 would be recorded as a second one. A failed open
// (-1) changes nothing.
void noteOpened(int fd) {
    if (fd >= 0) state().closedDescriptors.erase(fd);
}

// The allocator can hand out the address of a freed stream again, so a new stream clears the entry
// that an earlier one left at its address.
void noteOpenedStream(const void* stream) {
    if (stream != nullptr) state().closedStreams.erase(stream);
}

// True when the descriptor may be closed; records a second close.
bool firstClose(int fd) {
    State& s = state();
    if (!s.armed) return true;
    // Two tests, because the books hold only closes that went through __wrap_close. A descriptor
    // that fclose or closedir released inside the C library is not in the set, but fcntl then
    // reports EBADF for it.
    if (s.closedDescriptors.count(fd) != 0 || (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)) {
        s.closedTwice.push_back("descriptor " + std::to_string(fd) + " closed twice");
        return false;
    }
    // Entered before the real close, and kept even when a failure is injected, since the
    // descriptor is gone either way.
    s.closedDescriptors.insert(fd);
    return true;
}

// Works like firstClose, but from the books alone: the address is only compared and never
// followed, since after a first close it points to freed memory. insert() reports in one step
// whether the address was already there.
bool firstStreamClose(const void* stream, const char* what) {
    State& s = state();
    if (!s.armed) return true;
    if (!s.closedStreams.insert(stream).second) {
        s.closedTwice.push_back(std::string(what) + " closed twice");
        return false;
    }
    return true;
}

// A short transfer moves half of what was asked, at least one byte.
size_t shortened(size_t count) { return count > 1 ? count / 2 : count; }

}  // namespace

}  // namespace keldor::test

using keldor::test::SysCall;
using keldor::test::kShortTransfer;
namespace kt = keldor::test;

extern "C" {

// With --wrap=open the linker sends references to open to __wrap_open, and those to __real_open to
// the C library. Both names must have C linkage to match, and a wrapper must call the __real_
// name, or it would call itself.
int __real_open(const char*, int, ...);
int __real_open64(const char*, int, ...);
ssize_t __real_read(int, void*, size_t);
ssize_t __real_write(int, const void*, size_t);
ssize_t __real_pread(int, void*, size_t, off_t);
ssize_t __real_pread64(int, void*, size_t, off64_t);
ssize_t __real_pwrite(int, const void*, size_t, off_t);
ssize_t __real_pwrite64(int, const void*, size_t, off64_t);
int __real_fsync(int);
int __real_fdatasync(int);
int __real_ftruncate(int, off_t);
int __real_ftruncate64(int, off64_t);
int __real_rename(const char*, const char*);
int __real_link(const char*, const char*);
int __real_unlink(const char*);
int __real_mkdir(const char*, mode_t);
int __real_close(int);
DIR* __real_opendir(const char*);
struct dirent* __real_readdir(DIR*);
struct dirent64* __real_readdir64(DIR*);
int __real_closedir(DIR*);
int __real_select(int, fd_set*, fd_set*, fd_set*, struct timeval*);
int __real_poll(struct pollfd*, nfds_t, int);
size_t __real_fwrite(const void*, size_t, size_t, FILE*);
int __real_fflush(FILE*);
int __real_fclose(FILE*);
FILE* __real_fdopen(int, const char*);
unsigned int __real_sleep(unsigned int);
int __real_socket(int, int, int);
int __real_connect(int, const struct sockaddr*, socklen_t);
ssize_t __real_recv(int, void*, size_t, int);
ssize_t __real_send(int, const void*, size_t, int);
ssize_t __real_sendmsg(int, const struct msghdr*, int);

// The fate is settled before the real call, so an injected failure neither creates nor truncates a
// file. Testing for e > 0 lets kShortTransfer, which is negative, run as an ordinary open.
#define KELDOR_OPEN_WRAPPER(name)                                                                                      \
    int __wrap_##name(const char* path, int flags, ...) {                                                              \
        mode_t mode = 0;                                                                                               \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                                           \
            va_list ap;                                                                                                \
            va_start(ap, flags);                                                                                       \
            mode = static_cast<mode_t>(va_arg(ap, int));                                                               \
            va_end(ap);                                                                                                \
        }                                                                                                              \
        if (const int e = kt::fate(SysCall::Open); e > 0) return kt::failWith(e, -1);                                  \
        const int fd = __real_##name(path, flags, mode);                                                               \
        kt::noteOpened(fd);                                                                                            \
        return fd;                                                                                                     \
    }
KELDOR_OPEN_WRAPPER(open)
KELDOR_OPEN_WRAPPER(open64)
#undef KELDOR_OPEN_WRAPPER

ssize_t __wrap_read(int fd, void* buf, size_t count) {
    const int e = kt::fate(SysCall::Read);
    // Asking the real call for fewer bytes keeps the count and the file position true: a read of
    // 100 becomes one of 50. A read of 1 stays 1, because a result of 0 would look like the end of
    // the file.
    if (e == kShortTransfer) return __real_read(fd, buf, kt::shortened(count));
    if (e != 0) return kt::failWith<ssize_t>(e, -1);
    return __real_read(fd, buf, count);
}

ssize_t __wrap_write(int fd, const void* buf, size_t count) {
    const int e = kt::fate(SysCall::Write);
    if (e == kShortTransfer) return __real_write(fd, buf, kt::shortened(count));
    // An injected error moves no bytes, so a caller that repeats the write with the same buffer
    // writes nothing twice.
    if (e != 0) return kt::failWith<ssize_t>(e, -1);
    return __real_write(fd, buf, count);
}

// Only the count shrinks and the offset stays, so a caller that completes a short transfer must
// advance both its buffer and its offset by the returned count.
#define KELDOR_POSITIONAL_WRAPPER(name, kind, Buffer, Offset)                                                          \
    ssize_t __wrap_##name(int fd, Buffer buf, size_t count, Offset at) {                                               \
        const int e = kt::fate(SysCall::kind);                                                                         \
        if (e == kShortTransfer) return __real_##name(fd, buf, kt::shortened(count), at);                              \
        if (e != 0) return kt::failWith<ssize_t>(e, -1);                                                               \
        return __real_##name(fd, buf, count, at);                                                                      \
    }
KELDOR_POSITIONAL_WRAPPER(pread, Pread, void*, off_t)
KELDOR_POSITIONAL_WRAPPER(pread64, Pread, void*, off64_t)
KELDOR_POSITIONAL_WRAPPER(pwrite, Pwrite, const void*, off_t)
KELDOR_POSITIONAL_WRAPPER(pwrite64, Pwrite, const void*, off64_t)
#undef KELDOR_POSITIONAL_WRAPPER

// Calls that either happen or fail with the error, whatever its kind.
#define KELDOR_PLAIN_WRAPPER(name, kind, Result, Params, Args)                                                         \
    Result __wrap_##name Params {                                                                                      \
        if (const int e = kt::fate(SysCall::kind); e > 0) return kt::failWith<Result>(e, -1);                          \
        return __real_##name Args;                                                                                     \
    }
KELDOR_PLAIN_WRAPPER(fsync, Fsync, int, (int fd), (fd))
KELDOR_PLAIN_WRAPPER(fdatasync, Fdatasync, int, (int fd), (fd))
KELDOR_PLAIN_WRAPPER(ftruncate, Ftruncate, int, (int fd, off_t n), (fd, n))
KELDOR_PLAIN_WRAPPER(ftruncate64, Ftruncate, int, (int fd, off64_t n), (fd, n))
KELDOR_PLAIN_WRAPPER(rename, Rename, int, (const char* from, const char* to), (from, to))
KELDOR_PLAIN_WRAPPER(link, Link, int, (const char* from, const char* to), (from, to))
KELDOR_PLAIN_WRAPPER(unlink, Unlink, int, (const char* path), (path))
KELDOR_PLAIN_WRAPPER(mkdir, Mkdir, int, (const char* path, mode_t mode), (path, mode))
KELDOR_PLAIN_WRAPPER(select, Select, int, (int n, fd_set* r, fd_set* w, fd_set* x, struct timeval* t), (n, r, w, x, t))
KELDOR_PLAIN_WRAPPER(poll, Poll, int, (struct pollfd * fds, nfds_t n, int timeout), (fds, n, timeout))
#undef KELDOR_PLAIN_WRAPPER

// The kernel releases a descriptor even when close reports a failure, so an
// injected failure comes after the real close, as it does on Linux.
int __wrap_close(int fd) {
    // Taken before the books are asked, so a refused second close still counts as a call. If a
    // fault was due on it, EBADF is reported instead.
    const int e = kt::fate(SysCall::Close);
    if (!kt::firstClose(fd)) return kt::failWith(EBADF, -1);
    const int rc = __real_close(fd);
    return e > 0 ? kt::failWith(e, -1) : rc;
}

DIR* __wrap_opendir(const char* path) {
    // Fails before anything is opened, so the caller has no stream to close.
    if (const int e = kt::fate(SysCall::Opendir); e > 0) return kt::failWith<DIR*>(e, nullptr);
    DIR* dir = __real_opendir(path);
    kt::noteOpenedStream(dir);
    return dir;
}

struct dirent* __wrap_readdir(DIR* dir) {
    // A null result means both the end of the directory and an error; only errno, set here, tells
    // them apart. A caller that does not look at errno takes the fault for a listing that ended
    // early.
    if (const int e = kt::fate(SysCall::Readdir); e > 0) return kt::failWith<struct dirent*>(e, nullptr);
    return __real_readdir(dir);
}

struct dirent64* __wrap_readdir64(DIR* dir) {
    if (const int e = kt::fate(SysCall::Readdir); e > 0) return kt::failWith<struct dirent64*>(e, nullptr);
    return __real_readdir64(dir);
}

// closedir frees the stream whatever it reports; a second one is not passed
// on, so that the books name it instead of a crash.
int __wrap_closedir(DIR* dir) {
    const int e = kt::fate(SysCall::Closedir);
    // The stream is entered before it is really closed, so a caller that answers an injected
    // failure by closing again is caught here.
    if (!kt::firstStreamClose(dir, "directory stream")) return kt::failWith(EBADF, -1);
    const int rc = __real_closedir(dir);
    return e > 0 ? kt::failWith(e, -1) : rc;
}

// fwrite continues short writes itself: a short count is always a failure,
// so a short transfer passes whole.
size_t __wrap_fwrite(const void* buf, size_t size, size_t count, FILE* file) {
    const int e = kt::fate(SysCall::Fwrite);
    if (e > 0) return kt::failWith<size_t>(e, 0);
    return __real_fwrite(buf, size, count, file);
}

int __wrap_fflush(FILE* file) {
    // Nothing is flushed on an injected failure: the data stays in the stream's buffer, and a
    // later flush or close can still write it.
    if (const int e = kt::fate(SysCall::Fflush); e > 0) return kt::failWith(e, EOF);
    return __real_fflush(file);
}

int __wrap_fclose(FILE* file) {
    const int e = kt::fate(SysCall::Fclose);
    if (!kt::firstStreamClose(file, "C stream")) return kt::failWith(EBADF, EOF);
    // The real close flushes and frees the stream even when a failure is reported after it, so the
    // data may have reached the file although the caller sees EOF.
    const int rc = __real_fclose(file);
    return e > 0 ? kt::failWith(e, EOF) : rc;
}

FILE* __wrap_fdopen(int fd, const char* mode) {
    // No fault is injected here and no kind counts it; the wrapper exists only so that a reused
    // FILE address is taken off the books.
    FILE* file = __real_fdopen(fd, mode);
    kt::noteOpenedStream(file);
    return file;
}

int __wrap_socket(int domain, int type, int protocol) {
    if (const int e = kt::fate(SysCall::Socket); e > 0) return kt::failWith(e, -1);
    const int fd = __real_socket(domain, type, protocol);
    kt::noteOpened(fd);
    return fd;
}

// An interrupted connect goes on in the kernel: the connect is made and the
// interruption reported after it, as a signal during a blocking connect does.
int __wrap_connect(int fd, const struct sockaddr* address, socklen_t length) {
    const int e = kt::fate(SysCall::Connect);
    if (e == EINTR) {
        // The result is dropped on purpose. The socket may be connected when the caller sees
        // EINTR, so one that simply calls connect again has to cope with EISCONN.
        __real_connect(fd, address, length);
        return kt::failWith(EINTR, -1);
    }
    if (e > 0) return kt::failWith(e, -1);
    return __real_connect(fd, address, length);
}

ssize_t __wrap_recv(int fd, void* buf, size_t count, int flags) {
    const int e = kt::fate(SysCall::Recv);
    if (e == kShortTransfer) return __real_recv(fd, buf, kt::shortened(count), flags);
    if (e != 0) return kt::failWith<ssize_t>(e, -1);
    return __real_recv(fd, buf, count, flags);
}

ssize_t __wrap_send(int fd, const void* buf, size_t count, int flags) {
    const int e = kt::fate(SysCall::Send);
    if (e == kShortTransfer) return __real_send(fd, buf, kt::shortened(count), flags);
    if (e != 0) return kt::failWith<ssize_t>(e, -1);
    return __real_send(fd, buf, count, flags);
}

// A short gathered send takes the first half of the first buffer.
ssize_t __wrap_sendmsg(int fd, const struct msghdr* message, int flags) {
    const int e = kt::fate(SysCall::Sendmsg);
    // With no buffers, or an empty first one, there is nothing to halve, and the message goes out
    // whole below.
    if (e == kShortTransfer && message->msg_iovlen > 0 && message->msg_iov[0].iov_len > 0) {
        // The caller's message is const, so a copy is changed. It keeps the address, the control
        // data and the flags; only the buffer list is replaced. With buffers of 10 and 6 bytes, 5
        // bytes are sent.
        msghdr shorter = *message;
        iovec first = message->msg_iov[0];
        first.iov_len = kt::shortened(first.iov_len);
        shorter.msg_iov = &first;
        shorter.msg_iovlen = 1;
        return __real_sendmsg(fd, &shorter, flags);
    }
    if (e > 0) return kt::failWith<ssize_t>(e, -1);
    return __real_sendmsg(fd, message, flags);
}

// Pauses between repeats of a failing call pass at once while armed, so that
// a call that waits out a lasting failure ends in moments.
unsigned int __wrap_sleep(unsigned int seconds) { return kt::state().armed ? 0 : __real_sleep(seconds); }

}  // extern "C"

namespace keldor::test {

// The names follow the order of SysCall. The assertion catches a missing or surplus name but not
// two that are swapped, so a new kind goes into the same place in both. Count itself must not be
// passed, as it lies past the end.
const char* sysCallName(SysCall call) {
    static const char* const names[] = {"open",  "read",    "write",   "pread",    "pwrite", "fsync",  "fdatasync",
                                        "ftruncate", "rename", "link",  "unlink",   "mkdir",  "close",  "opendir",
                                        "readdir", "closedir", "select", "poll",    "fwrite", "fflush", "fclose",
                                        "socket",  "connect",  "recv",   "send",    "sendmsg"};
    static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(SysCall::Count));
    return names[static_cast<size_t>(call)];
}

void SystemCallFaults::arm(const InjectedFault& fault) {
    State& s = state();
    // Starting from a fresh State empties counts and books, so nothing carries over from the run
    // before. Results must be read before the next arm() or watch().
    s = State{};
    s.fault = fault;
    s.armed = true;
}

void SystemCallFaults::watch() { arm({SysCall::Count, 0, 0, 0}); }

void SystemCallFaults::disarm() { state().armed = false; }

long SystemCallFaults::calls(SysCall call) { return state().calls[static_cast<size_t>(call)]; }

long SystemCallFaults::injected() { return state().injected; }

// Refers to the live list, which the next arm() or watch() empties.
const std::vector<std::string>& SystemCallFaults::closedTwice() { return state().closedTwice; }

// The brief faults ask whether an operation recovers, the lasting ones whether it reports the
// failure. judge() tells the two apart by comparing times with kForever.
const std::vector<FaultKind>& standardFaultKinds() {
    static const std::vector<FaultKind> kinds = {
        {EINTR, 1}, {EAGAIN, 1}, {kShortTransfer, 1}, {ENOSPC, SystemCallFaults::kForever},
        {EIO, SystemCallFaults::kForever}};
    return kinds;
}

// The listing also holds "." and ".." and the descriptor that reads it. These are in every count,
// so they cancel when two counts are compared. Goes through the wrapped calls, so the sweep uses
// it only while disarmed. Returns 0 when the directory cannot be opened.
int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

namespace {

std::string lower(std::string text) {
    // Taken as unsigned char because tolower is undefined for negative values, which bytes above
    // 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A failure names its cause by its error number (as the result or as
// "error code N" in its text) or by the system's text for it ("no space
// left" for a full disk in any wording).
bool namesCause(const SiteOutcome& outcome, int error) {
    if (outcome.error == error) return true;
    const std::string text = lower(outcome.text);
    if (text.find("error code " + std::to_string(error)) != std::string::npos) return true;
    if (error == ENOSPC && text.find("no space left") != std::string::npos) return true;
    // Null for a number the C library does not know; such an error can be named only by its
    // number.
    const char* description = ::strerrordesc_np(error);
    return description != nullptr && text.find(lower(description)) != std::string::npos;
}

std::string errorName(int error) {
    if (error == kShortTransfer) return "short transfer";
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

// What is wrong with one run's outcome under the fault; "" when nothing.
std::string judge(const FaultSite& site, SysCall call, const FaultKind& kind, const SiteOutcome& outcome) {
    // The rules below run in order and the first one broken is the answer, so a run with several
    // faults shows only one of them.
    const bool lasting = kind.times == SystemCallFaults::kForever;
    // An absorbed call may survive a lasting failure but need not: if the operation does fail, it
    // must still name the cause.
    const bool absorbed = std::find(site.absorbs.begin(), site.absorbs.end(), call) != site.absorbs.end();
    if (kind.error == kShortTransfer && !outcome.ok) return "a short transfer was not completed: " + outcome.text;
    // Closing and making a socket never wait, so an interruption there is
    // a failure like any other.
    const bool waits = call != SysCall::Close && call != SysCall::Closedir && call != SysCall::Socket;
    if (!lasting && kind.error == EINTR && !outcome.ok && !site.reportsInterruption && waits)
        return "an interrupted call was not repeated: " + outcome.text;
    // For example, EIO on every write from the 2nd on with an outcome of ok is wrong, unless the
    // site lists Write in absorbs. A brief EAGAIN may end either way: success passes here, and a
    // failure only has to name it.
    if (lasting && outcome.ok && !absorbed) return "the failure was reported as success";
    if (!outcome.ok && kind.error != kShortTransfer && !namesCause(outcome, kind.error))
        return "the failure does not name its cause (error " + std::to_string(outcome.error) + ", \"" + outcome.text +
               "\")";
    // Asked after successes and failures alike, so the site's check must know from the outcome
    // what the files should hold.
    return site.check(outcome);
}

}  // namespace

long sweepSystemCallFaults(const FaultSite& site, const std::vector<SysCall>& listed) {
    // Comes before watch(), so that the calls of the set-up are not counted among those to fail.
    site.prepare();
    SystemCallFaults::watch();
    const SiteOutcome clean = site.run();
    SystemCallFaults::disarm();
    EXPECT_TRUE(clean.ok) << site.name << ": fails without a fault: " << clean.text;
    std::array<long, static_cast<size_t>(SysCall::Count)> made{};
    std::vector<SysCall> calls = listed;
    for (size_t i = 0; i < made.size(); ++i) {
        const SysCall call = static_cast<SysCall>(i);
        // Copied now because the arm() of the first faulty run resets the counts. Filled for every
        // kind, also when the caller listed some, since the loops below take their limits from it.
        made[i] = SystemCallFaults::calls(call);
        if (listed.empty() && made[i] > 0) calls.push_back(call);
    }
    long runs = 0;
    for (SysCall call : calls) {
        // Catches a listed kind that the operation no longer makes; without it the inner loop
        // would run zero times and the sweep would pass having tested nothing.
        EXPECT_GT(made[static_cast<size_t>(call)], 0) << site.name << " makes no " << sysCallName(call) << " call";
        for (const FaultKind& kind : standardFaultKinds()) {
            // One run for each call and fault kind: a clean run with 3 writes and 2 fsyncs gives
            // (3 + 2) * 5 = 25 runs.
            for (long nth = 1; nth <= made[static_cast<size_t>(call)]; ++nth) {
                site.prepare();
                // Taken after prepare, so what it leaves open is not blamed on the operation, and
                // before arming, so the calls that count are not themselves counted or failed.
                const int descriptors = openDescriptorCount();
                SystemCallFaults::arm({call, kind.error, nth, kind.times});
                const SiteOutcome outcome = site.run();
                SystemCallFaults::disarm();
                ++runs;
                // The run never reached the nth call, so there is no fault to judge it by; it
                // still counts in the result.
                if (SystemCallFaults::injected() == 0) continue;
                const std::string where = std::string(site.name) + ", " + sysCallName(call) + " #" +
                                          std::to_string(nth) + " " + errorName(kind.error) + ": ";
                for (const std::string& twice : SystemCallFaults::closedTwice()) ADD_FAILURE() << where << twice;
                // Holds for failed runs too: an operation that gives up halfway must close what it
                // opened.
                EXPECT_EQ(openDescriptorCount(), descriptors) << where << "descriptors left open";
                const std::string wrong = judge(site, call, kind, outcome);
                EXPECT_EQ(wrong, "") << where << wrong;
            }
        }
    }
    return runs;
}

}  // namespace keldor::test
