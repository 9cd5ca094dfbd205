// The operating-system layer's small file library: files by descriptor, files
// and directories by name, and text operations on paths.
//
// Every kernel call goes through the System::UX wrappers and inherits their
// retry rules. Operations that return a SysRC never throw: they return
// SYSRC_OK or the error number the C library left. Queries return their
// failure value (-1, 0 or all ones) and leave the cause in errno. Nothing
// here keeps shared state except the file-creation mask, read once on first
// use; all functions may be called from any thread.
//
// Paths are limited to PATH_MAX_LENGTH characters. A path operation whose
// input or result would not fit fails (ENAMETOOLONG, a false result or a bad
// stream) rather than going on with a shortened path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Grundix/Diagnose/Errors.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/string.hpp"

namespace FileAccess {

using FileDescriptor = int32_t;
constexpr FileDescriptor INVALID_FILE_DESCRIPTOR = -1;
using DeviceID = uint64_t;

// The longest path, in characters, that the path operations accept.
constexpr size_t PATH_MAX_LENGTH = 512;

enum Mode { MODE_READ = 0, MODE_WRITE = 1, MODE_READWRITE = 2 };

enum Flags : uint32_t {
    NO_FLAGS = 0,
    FLAG_ASYNC_DIRECT = 1,   // direct input and output
    FLAG_MUST_EXIST = 2,     // no creation; otherwise a missing file is created
    FLAG_MUST_NOT_EXIST = 4, // create, failing when the file exists
    FLAG_TRUNCATE = 8,
    FLAG_APPEND = 16,
    FLAG_NO_LOCK = 32, // no exclusive lock on a writing open
    ALL_FLAGS = 63,
};
constexpr Flags operator|(Flags a, Flags b) { return static_cast<Flags>(uint32_t(a) | uint32_t(b)); }
constexpr Flags operator&(Flags a, Flags b) { return static_cast<Flags>(uint32_t(a) & uint32_t(b)); }

enum AccessRights : int32_t {
    INVALID_ACCESS_RIGHTS = -1,
    NO_ACCESS_RIGHTS = 0,
    OTHER_EXECUTE = 1,
    OTHER_WRITE = 2,
    OTHER_READ = 4,
    GROUP_EXECUTE = 8,
    GROUP_WRITE = 16,
    GROUP_READ = 32,
    OWNER_EXECUTE = 64,
    OWNER_WRITE = 128,
    OWNER_READ = 256,
    FULL_EXECUTE_ACCESS_RIGHTS = 73,
    FULL_WRITE_ACCESS_RIGHTS = 146,
    FULL_READ_ACCESS_RIGHTS = 292,
    RESTRICTED_ACCESS_RIGHTS = 416, // owner read and write, group read
    DEFAULT_ACCESS_RIGHTS = 436,    // owner and group read and write, others read
    FULL_ACCESS_RIGHTS = 511,
};

// Files by descriptor.

// Opens fileName. A writing open takes an exclusive record lock on the whole
// file unless FLAG_NO_LOCK is given, and then truncates (FLAG_TRUNCATE) only
// once it holds the lock; when another process holds a lock the file is
// closed again untouched, lockError is set and errno holds the lock's
// error. Returns INVALID_FILE_DESCRIPTOR on failure (cause in errno).
FileDescriptor fileOpen(const char* fileName, Mode mode, int32_t access, Flags flags, bool& lockError);
Diagnose::SysRC fileClose(FileDescriptor fd);
// One read or write call: a short transfer is possible. -1 on failure.
int64_t fileRead(FileDescriptor fd, void* buffer, size_t size);
int64_t fileWrite(FileDescriptor fd, const void* buffer, size_t size);
Diagnose::SysRC fileSync(FileDescriptor fd);
Diagnose::SysRC fileDataSync(FileDescriptor fd);
// fsync, repeated up to three times after a pause of 500 ms when it fails
// with EINTR, EIO, EAGAIN or ENOSPC; a final failure is not reported.
void forceFileSync(FileDescriptor fd);
Diagnose::SysRC fileResize(FileDescriptor fd, uint64_t newSize);
// One non-waiting record-lock request for the whole file: a write lock when
// lock and exclusive, a read lock when lock alone, an unlock otherwise.
Diagnose::SysRC fileLock(FileDescriptor fd, bool lock, bool exclusive);
inline Diagnose::SysRC fileLockExclusive(FileDescriptor fd) { return fileLock(fd, true, true); }
inline Diagnose::SysRC fileUnlock(FileDescriptor fd) { return fileLock(fd, false, false); }
int64_t fileSize(FileDescriptor fd);
// Modification time in milliseconds since the epoch: UTC, or the local wall
// clock; 0 on failure.
uint64_t fileModificationTimeUTC(FileDescriptor fd);
uint64_t fileModificationTime(FileDescriptor fd);

// Files and directories by name.

// A regular file or a symbolic link (followed); a directory is not a file.
bool fileExists(const char* fileName);
bool directoryExists(const char* dirName);
int64_t fileSize(const char* fileName);
uint64_t fileModificationTimeUTC(const char* fileName);
uint64_t fileModificationTime(const char* fileName);
// All ones on failure.
DeviceID getDeviceID(const char* fileName);
// The permission bits, or -1 on failure.
int32_t getPermissions(const char* fileName);
Diagnose::SysRC setPermissions(const char* fileName, int32_t perm);
// Gives the owner read and write (and execute on a directory); changed tells
// whether the owner lacked write before.
Diagnose::SysRC makeWritable(const char* fileName, bool& changed);
// Takes write away from the owner; changed tells whether it had it.
Diagnose::SysRC makeReadOnly(const char* fileName, bool& changed);
// The permission bits that the process's file-creation mask lets through.
int32_t getAllowedOpenFileAccessRights();
// Bytes available to unprivileged users on the file system of path; all
// ones on failure.
uint64_t freeSpace(const char* path);
// The current directory into buffer (size bytes); false when it does not
// fit or cannot be determined, and for a null buffer (errno EINVAL).
bool getCurrentDirectory(char* buffer, size_t size);
// False when the directory cannot be determined (or is longer than the path
// limit); the string is then left unchanged.
bool getCurrentDirectory(ubxc::basic_string<char>& directory);
Diagnose::SysRC fileRename(const char* source, const char* destination);
Diagnose::SysRC fileDelete(const char* fileName);
// Copies in chunks into destinationFile, which is created when missing and
// locked; createNew requires it to be new, append appends, and otherwise it
// is written from its start without truncation. forceSync syncs it after a
// successful copy. A file copied onto itself (under any name) gives the
// bytes it held when opened. The result is the first failure: of the copy,
// of closing the destination, of closing the source.
Diagnose::SysRC fileCopy(const char* sourceFile, const char* destinationFile, bool createNew, bool append,
                         bool forceSync);
Diagnose::SysRC directoryCreate(const char* dirName);
Diagnose::SysRC directoryRemove(const char* dirName);
// Removes the tree below dirName as far as it can, then dirName itself,
// whose removal decides the result. SYSRC_PATH_NOT_FOUND when dirName is
// not a directory (a symbolic link to one included).
Diagnose::SysRC directoryRemoveRecursively(const char* dirName);
// Creates every missing directory along path: SYSRC_OK when it created one,
// SYSRC_ALREADY_EXISTS when all existed (also those another creator made
// meanwhile), ENOTDIR when something else stands in the way, else the
// failing error number.
Diagnose::SysRC pathCreate(const char* path);

// Paths (text only).

bool isAbsolute(const ubxc::basic_string<char>& path);
bool isAbsolute(const char* path);
bool isAbsolute(const char* path, size_t length);
bool isRelative(const ubxc::basic_string<char>& path);
bool isRelative(const char* path);
bool hasPathSeparators(const char* path);
// Equal apart from one trailing "/" on either side.
bool equalPath(const ubxc::basic_string<char>& path1, const ubxc::basic_string<char>& path2);

// Writes parent "/" sub to out (no "/" when parent ends in one; only the other
// part when one is empty). An absolute sub-path is an assertion failure. A
// null part where the other is empty, or a NUL-terminated part longer than
// the path limit, sets badbit instead.
void joinPath(const char* parent, size_t parentLength, const char* subPath, size_t subPathLength, ubxc::ostream& out);
void joinPath(const ubxc::basic_string<char>& parent, const ubxc::basic_string<char>& subPath, ubxc::ostream& out);
void joinPath(const ubxc::basic_string<char>& parent, const char* subPath, ubxc::ostream& out);
void joinPath(const char* parent, const ubxc::basic_string<char>& subPath, ubxc::ostream& out);
void joinPath(const char* parent, const char* subPath, ubxc::ostream& out);
// The same into result (which may be parent or subPath itself). False, with
// result unchanged, when a part or the joined path exceeds the path limit.
bool joinPath(const char* parent, const char* subPath, size_t subPathLength, ubxc::basic_string<char>& result);
bool joinPath(const ubxc::basic_string<char>& parent, const ubxc::basic_string<char>& subPath,
              ubxc::basic_string<char>& result);
bool joinPath(const ubxc::basic_string<char>& parent, const char* subPath, ubxc::basic_string<char>& result);
bool joinPath(const char* parent, const ubxc::basic_string<char>& subPath, ubxc::basic_string<char>& result);
bool joinPath(const char* parent, const char* subPath, ubxc::basic_string<char>& result);

// Splits at the last "/" (trailing ones ignored): "/a/b" gives "/a" and "b",
// "/a" gives "/" and "a", "a" gives "" and "a". Both streams are reset to
// good first. A text longer than the path limit sets badbit on both.
void splitPath(const char* fullPath, size_t length, ubxc::ostream& path, ubxc::ostream& name);
void splitPath(const char* fullPath, ubxc::ostream& path, ubxc::ostream& name);
// False, with both strings unchanged, when fullPath exceeds the path limit.
bool splitPath(const ubxc::basic_string<char>& fullPath, ubxc::basic_string<char>& path,
               ubxc::basic_string<char>& name);

// Text of flags ("MUST_EXIST|TRUNCATE", "<none>") and of rights
// ("rw-r-----", "<INVALID>"); attached to an exception as "flags" and
// "accessrights".
ubxc::ostream& operator<<(ubxc::ostream& os, Flags flags);
ubxc::ostream& operator<<(ubxc::ostream& os, AccessRights rights);
ubxc::exception& operator<<(ubxc::exception& e, Flags flags);
ubxc::exception& operator<<(ubxc::exception& e, AccessRights rights);

} // namespace FileAccess
