// The store's lock file, which serializes writers and conversions between
// processes, and the check for backups left by an unfinished conversion.
//
// A writer writes and fcntl-locks its lock record under a name of its own
// and links it to the lock path, so the path never shows an empty or
// partial file; the holder keeps the fcntl lock for as long as it holds the
// store. A lock file whose holder died (its fcntl lock went with it) is
// taken over by the next writer instead of blocking all writes for ever; a
// live holder means 3 whatever its file shows. An unheld file that is not a
// whole lock record is damage only once it has been left unchanged for a
// grace period of seconds; until then its creator may still be writing it.
// Internal to the engine; runs under the engine mutex.
#pragma once

#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"

struct kastelfsLock {
    int fd = -1; // open and fcntl-locked while held
};

// 0 and the lock held; 3 when another process holds or is creating the
// lock, with the holder's user, host and time when its record is whole; -6
// for a damaged lock file; -3 when it cannot be created or written.
kstl_kvlt_rc kastelfs_lockSet(const kastelfsConfiguration& configuration, kastelfsLock& lock);
// Removes the lock file and lets go of the lock; -3 when the file cannot be
// removed (after 60 attempts a second apart).
kstl_kvlt_rc kastelfs_lockRemove(const kastelfsConfiguration& configuration, kastelfsLock& lock);
// -6 when a data or key file backup exists.
kstl_kvlt_rc kastelfs_checkForExistingBackupFiles(const kastelfsConfiguration& configuration);
