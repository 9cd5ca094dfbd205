// Bringing a store back to whole files after a writer or a key conversion
// that ended half-way (killed, crashed, out of space), and the backup
// texts for what cannot be settled without the user.
//
// A conversion writes its backups, then the new data and key files under
// their temporary names (kastelfsReplacement), renames the data file and
// then the key file into place, and removes the data backup and then the
// key backup. Whatever step it ended at, the recovery finds the store as
// it was or completes the conversion, and removes the backups only once
// the store's files give back every record they hold.
//
// Internal to the engine; runs under the engine mutex.
#pragma once

#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"

// Run by every writer and conversion right after it took the lock, in this
// order:
// - a symbolic link at a data, key or backup file name, or at one of their
//   temporary names, is -6;
// - a new data file at its temporary name means that no file was replaced:
//   the temporary files are removed, the new data file last;
// - otherwise a whole new key file at its temporary name belongs to the
//   data file that was renamed into place: it is renamed into place too
//   (-3 when that fails); a partial one is removed;
// - temporary files of backups are removed;
// - the data file backup is removed when the data file gives back every
//   record of the backup that a reader finds, with an equal value;
//   otherwise -6 with the text that asks to restore it;
// - the key file backup is removed unless a live record opens only with
//   its key and not with the key file's; otherwise -6 with the text that
//   asks to restore it.
kstl_kvlt_rc kastelfs_recoverStore(const kastelfsConfiguration& configuration);

// True while a conversion runs (or after one that ended half-way): a data
// or key file backup exists.
bool kastelfs_backupFilesExist(const kastelfsConfiguration& configuration);

// The new key at the key file's temporary name, which a conversion that
// has replaced the data file has yet to rename into place: a reader tries
// it on records that neither the key file's key nor the default key opens.
// False when there is no whole key record there.
bool kastelfs_pendingKey(const kastelfsConfiguration& configuration, unsigned char key[KASTELFS_STORE_KEY_SIZE]);
