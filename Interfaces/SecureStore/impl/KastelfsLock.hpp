// The store's lock file, which serializes writers and conversions between
// processes, and the check for backups left by an unfinished conversion.
//
// The lock file is created exclusively and its holder keeps an fcntl write
// lock on it for as long as it holds the store, so a lock file whose holder
// died (its fcntl lock went with it) is taken over by the next writer
// instead of blocking all writes for ever; a live holder still means 3.
// Internal to the engine; runs under the engine mutex.
#pragma once

#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"

struct kastelfsLock {
    int fd = -1; // open and fcntl-locked while held
};

// 0 and the lock held; 3 with the holder's user, host and time; -6 for a
// damaged lock file; -3 when it cannot be created or written.
kstl_kvlt_rc kastelfs_lockSet(const kastelfsConfiguration& configuration, kastelfsLock& lock);
// Removes the lock file and lets go of the lock; -3 when the file cannot be
// removed (after 60 attempts a second apart).
kstl_kvlt_rc kastelfs_lockRemove(const kastelfsConfiguration& configuration, kastelfsLock& lock);
// -6 when a data or key file backup exists.
kstl_kvlt_rc kastelfs_checkForExistingBackupFiles(const kastelfsConfiguration& configuration);
