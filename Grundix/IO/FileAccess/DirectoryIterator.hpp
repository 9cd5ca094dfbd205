// Walking the entries of one directory: an entry positioned on a directory
// record, and an iterator over the entries other than "." and "..".
//
// An entry or iterator belongs to one thread at a time. It is either
// positioned (an open directory stream and a current record) or not: before
// the start, after the end, after a failure, after reset and when moved
// from. Copying from a non-constant entry or iterator moves its state, the
// source is left not positioned.
#pragma once

#include <dirent.h>

#include "ubx/ext/buffer_stream.hpp"
#include "ubx/string.hpp"

namespace FileAccess {

using DIR_HANDLE = DIR*;
constexpr DIR_HANDLE INVALID_DIR_HANDLE = nullptr;
using DIR_ENTRY = struct dirent64;

class DirectoryEntry {
public:
    // Not positioned.
    DirectoryEntry();
    // Opens path and positions on its first entry other than "." and "..".
    // A directory that cannot be read, is empty, or whose path (with a "/")
    // exceeds the path limit leaves the entry not positioned.
    explicit DirectoryEntry(const char* path);
    DirectoryEntry(DirectoryEntry& other);
    DirectoryEntry(DirectoryEntry&& other);
    DirectoryEntry& operator=(DirectoryEntry& other);
    DirectoryEntry& operator=(DirectoryEntry&& other);
    ~DirectoryEntry();

    bool isValid() const { return m_DirHandle != INVALID_DIR_HANDLE; }

    // These require a positioned entry (an assertion failure otherwise).
    const char* getName() const;
    // The directory path followed by the name; empty when that does not fit
    // the path limit.
    const char* getFullName();
    bool isDirectory();
    bool isRegularFile();
    bool isLink();
    // Steps to the next record; at the end or on a failure the entry is no
    // longer positioned.
    void findNext();

    // Opens the directory again and reads its first record ("." included).
    void findFirst();
    // Closes the directory; the entry is no longer positioned.
    void reset();
    // Steps over "." and "..".
    void skipDotEntries();

    // Two entries that are not positioned are equal; a positioned one equals
    // only an entry on the same stream and the same record.
    bool operator==(const DirectoryEntry& other) const;
    bool operator!=(const DirectoryEntry& other) const { return !(*this == other); }

private:
    void takeFrom(DirectoryEntry& other);
    void requirePositioned(int line, const char* message) const;
    // The record's type, or what the file system says of the full name when
    // the record does not tell (type DT_UNKNOWN).
    bool hasType(unsigned char type, bool followLinks);

    ubxc::buffer_stream<512> m_Path;     // the directory and a "/" unless empty
    ubxc::buffer_stream<512> m_FullName; // built on demand, emptied at every step
    DIR_HANDLE m_DirHandle;
    DIR_ENTRY m_DirEntry;
};

class DirectoryIterator {
public:
    DirectoryIterator() = default;
    explicit DirectoryIterator(const char* path) : m_DirEntry(path) {}
    explicit DirectoryIterator(const ubxc::basic_string<char>& path) : m_DirEntry(path.c_str()) {}
    DirectoryIterator(DirectoryIterator& other) : m_DirEntry(other.m_DirEntry) {}
    DirectoryIterator(DirectoryIterator&& other) : m_DirEntry(static_cast<DirectoryEntry&&>(other.m_DirEntry)) {}
    DirectoryIterator& operator=(DirectoryIterator& other) {
        m_DirEntry = other.m_DirEntry;
        return *this;
    }
    DirectoryIterator& operator=(DirectoryIterator&& other) {
        m_DirEntry = static_cast<DirectoryEntry&&>(other.m_DirEntry);
        return *this;
    }

    DirectoryEntry* operator->() { return &m_DirEntry; }
    DirectoryEntry& operator*() { return m_DirEntry; }
    // The next entry other than "." and ".."; requires a positioned entry.
    DirectoryIterator& operator++() {
        m_DirEntry.findNext();
        m_DirEntry.skipDotEntries();
        return *this;
    }
    bool operator==(const DirectoryIterator& other) const { return m_DirEntry == other.m_DirEntry; }
    bool operator!=(const DirectoryIterator& other) const { return !(m_DirEntry == other.m_DirEntry); }

    // A shared iterator that is not positioned.
    static const DirectoryIterator& end();

private:
    DirectoryEntry m_DirEntry;
};

} // namespace FileAccess
