// The store's lock file, which serializes writers and conversions between
// processes.
//
// A writer writes and fcntl-locks its lock record under a name of its own
// and links it to the lock path, so the path never shows an empty or
// partial file; the holder keeps the fcntl lock for as long as it holds the
// store. A live fcntl holder means 3 whatever its file shows. A whole lock
// record that no process fcntl-locks may be the lock of a writer that keeps
// it by the file's existence alone: it is 3, naming that holder, until its
// time stamp is KASTELFS_STALE_LOCK_SECONDS old; then its writer counts as
// ended and the next writer takes the lock over instead of every write
// being refused for ever. An unheld file that is not a whole lock record
// is damage only once it has been left unchanged for a grace period of
// seconds; until then its creator may still be writing it. A short, empty
// or zero-filled one (what a power cut leaves of a record not yet on disk)
// is taken over once it is as old as a stale whole one. A per-process
// file of a writer that ended before linking it is removed by the next
// writer that takes the lock. The record is on disk before it is linked,
// and the lock file's removal before the call returns.
// Internal to the engine; runs under the engine mutex.
#pragma once

#include <ctime>
#include <new>

#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"

// The age from which a whole lock file that no process fcntl-locks counts
// as left by a writer that ended: far beyond the time any write or
// conversion takes.
inline constexpr std::time_t KASTELFS_STALE_LOCK_SECONDS = 10 * 60;

struct kastelfsLock {
    int fd = -1; // open and fcntl-locked while held
};

// 0 and the lock held, per-process lock files of ended writers removed; 3
// when another process holds or is creating the lock or an unheld whole
// lock file is not yet stale, with the holder's user, host and time when
// its record is whole (and, when no process holds it, the time from which
// it is taken over); -6 for a damaged lock file or a symbolic link at its
// name; -3 when it cannot be created or written.
kstl_kvlt_rc kastelfs_lockSet(const kastelfsConfiguration& configuration, kastelfsLock& lock);
// Removes the lock file and lets go of the lock; -3 when the file cannot be
// removed (after 60 attempts a second apart).
kstl_kvlt_rc kastelfs_lockRemove(const kastelfsConfiguration& configuration, kastelfsLock& lock);

// Runs work (a kstl_kvlt_rc()) with the lock held: set first, removed
// afterwards also when work runs out of memory in its C++ containers
// (std::bad_alloc, which ends as low memory). The first code other than 0
// is returned.
template <class Work>
kstl_kvlt_rc kastelfs_underLock(const kastelfsConfiguration& configuration, Work&& work) {
    kastelfsLock lock;
    kstl_kvlt_rc rc = kastelfs_lockSet(configuration, lock);
    if (rc != KSTL_KVLT_RC_OK) return rc;
    try {
        rc = work();
    } catch (const std::bad_alloc&) {
        rc = kastelfs_noteLowMemory();
    }
    const kstl_kvlt_rc unlockRc = kastelfs_lockRemove(configuration, lock);
    return rc == KSTL_KVLT_RC_OK ? unlockRc : rc;
}
