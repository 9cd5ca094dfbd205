// Failing system calls on purpose: link-time wrappers (-Wl,--wrap) around
// the C library's file, directory, socket and wait calls that fail a chosen call
// with a chosen error number, and keep books on descriptors, directory
// streams and C streams closed twice. A table-driven sweep runs one
// operation with the 1st, 2nd, ... call of one kind failing and checks what
// the operation reports.
//
//   keldor_link_system_call_faults(my_test)   # CMake: wraps and links
//
//   SystemCallFaults::arm({SysCall::Write, EIO, 2, SystemCallFaults::kForever});
//   ... run the operation ...
//   SystemCallFaults::disarm();
//
// Calls are counted and faults injected only while armed, so the test's own
// set-up is left alone; while armed, sleep returns at once. Single-threaded: arm, run and disarm on one thread.
#pragma once

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace keldor::test {

// One kind of call; the 64-bit and plain names of a call count as one.
enum class SysCall {
    Open,
    Read,
    Write,
    Pread,
    Pwrite,
    Fsync,
    Fdatasync,
    Ftruncate,
    Rename,
    Link,
    Unlink,
    Mkdir,
    Close,
    Opendir,
    Readdir,
    Closedir,
    Select,
    Poll,
    Fwrite,
    Fflush,
    Fclose,
    Socket,
    Connect,
    Recv,
    Send,
    Sendmsg,
    Count
};

const char* sysCallName(SysCall call);

// The error number that stands for a short transfer: a read or write moves
// half the bytes it was asked for (at least one) and succeeds.
inline constexpr int kShortTransfer = -1;

struct InjectedFault {
    SysCall call;
    int error;   // an errno value, or kShortTransfer
    long nth;    // the nth call of the kind from arming on is the first to fail
    long times;  // how many calls in a row fail
};

class SystemCallFaults {
public:
    static constexpr long kForever = 1L << 40;

    static void arm(const InjectedFault& fault);
    // Counts calls and watches closes without failing any.
    static void watch();
    static void disarm();

    // Calls of the kind since arming, and faults injected.
    static long calls(SysCall call);
    static long injected();
    // One line for each descriptor, directory stream or C stream closed
    // again after it was closed while armed.
    static const std::vector<std::string>& closedTwice();
};

// What one run of an operation reported: success, or the error number it
// named (0 when it named none), with its text.
struct SiteOutcome {
    bool ok = false;
    int error = 0;
    std::string text;
};

// One call site of the sweep: prepare puts the files in place before each
// run, run performs the operation, and check (given the outcome) returns ""
// when the files hold what they must, else what is wrong. absorbs lists the
// calls whose lasting failure the operation may survive (a best-effort
// directory sync, a close after reading). An interrupted call must be
// repeated unless reportsInterruption, when it may fail the operation with
// its cause named.
struct FaultSite {
    const char* name;
    std::function<void()> prepare;
    std::function<SiteOutcome()> run;
    std::function<std::string(const SiteOutcome&)> check;
    std::vector<SysCall> absorbs;
    bool reportsInterruption = false;
};

// The fault kinds of a sweep: EINTR and EAGAIN once, a short transfer once,
// ENOSPC and EIO for good from the nth call on.
struct FaultKind {
    int error;
    long times;
};
const std::vector<FaultKind>& standardFaultKinds();

// Sweeps every kind of call in calls (all that a clean run of the site
// makes when calls is empty), every fault kind and every nth call that the
// clean run makes, and records a gtest failure for each
// run that crashed nothing but got something wrong: a descriptor closed
// twice, a descriptor left open, a lasting ENOSPC or EIO reported as success,
// a failure that does not name its cause, or files that lost what was
// written. Returns the number of runs.
long sweepSystemCallFaults(const FaultSite& site, const std::vector<SysCall>& calls);

// The number of descriptors the process holds open.
int openDescriptorCount();

}  // namespace keldor::test
