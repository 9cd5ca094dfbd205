// Directory entries and the iterator over them.
#include "Grundix/IO/FileAccess/DirectoryIterator.hpp"

#include <cstring>

#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/System/UX.hpp"

namespace FileAccess {

namespace UX = System::UX;

namespace {

// A match needs the terminator right after one or two dots: ".hidden" fails at name[1] and "..a"
// at name[2]. name[2] is read only when name[1] is a dot, so the test stays inside a one-character
// name.
bool isDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties a text and makes it accept output again after a cut.
void restart(ubxc::buffer_stream<512>& text) {
    text.clear();
    text.getStream().clear();
}

} // namespace

DirectoryEntry::DirectoryEntry()
    : m_Path(ubxc::ios_base::goodbit), m_FullName(ubxc::ios_base::goodbit), m_DirHandle(INVALID_DIR_HANDLE),
      m_DirEntry() {}

// Delegating first makes the object complete, so the destructor still runs and closes an open
// stream should the body throw.
DirectoryEntry::DirectoryEntry(const char* path) : DirectoryEntry() {
    // A null path names no directory, as the empty one.
    const size_t length = path == nullptr ? 0 : std::strlen(path);
    if (length != 0) m_Path.getStream().write(path, static_cast<ubxc::streamsize>(length));
    // getFullName() appends the name directly to this text: "/tmp" is stored as "/tmp/", while
    // "/tmp/" stays as it is.
    if (length != 0 && path[length - 1] != '/') m_Path << '/';
    if (m_Path.truncated()) {
        // A shortened path would name another directory.
        restart(m_Path);
        return;
    }
    findFirst();
    skipDotEntries();
}

DirectoryEntry::DirectoryEntry(DirectoryEntry& other) : DirectoryEntry() { takeFrom(other); }

DirectoryEntry::DirectoryEntry(DirectoryEntry&& other) : DirectoryEntry() { takeFrom(other); }

DirectoryEntry& DirectoryEntry::operator=(DirectoryEntry& other) {
    // Without this check a self-assignment would close the stream and empty the path before taking
    // them over.
    if (this != &other) {
        reset();
        takeFrom(other);
    }
    return *this;
}

// The named parameter is an lvalue, so this calls the overload above, which already moves the
// state.
DirectoryEntry& DirectoryEntry::operator=(DirectoryEntry&& other) { return *this = other; }

DirectoryEntry::~DirectoryEntry() {
    if (m_DirHandle != INVALID_DIR_HANDLE) UX::closedir(m_DirHandle);
}

// Requires that this entry holds no open stream, because the handle is overwritten without being
// closed. The constructors ensure it by delegating, the assignment by calling reset(). Clearing
// the source's handle leaves one owner to close the stream.
void DirectoryEntry::takeFrom(DirectoryEntry& other) {
    restart(m_Path);
    restart(m_FullName);
    m_Path << other.m_Path.c_str();
    m_FullName << other.m_FullName.c_str();
    m_DirHandle = other.m_DirHandle;
    m_DirEntry = other.m_DirEntry;
    other.m_DirHandle = INVALID_DIR_HANDLE;
    restart(other.m_Path);
    restart(other.m_FullName);
}

// Callers pass their own __LINE__, so the assertion carries the line of the refused call, not of
// this helper.
void DirectoryEntry::requirePositioned(int line, const char* message) const {
    if (m_DirHandle != INVALID_DIR_HANDLE) return;
    Diagnose::AssertError e(__FILE__, line, FileAccess__ERR_FILE_GENERIC_ERROR(), "INVALID_DIR_HANDLE != m_DirHandle");
    e << message;
    ubxc::tThrow(e);
}

// Works from the stored path, which reset() empties: an entry that ran past the end can't be
// brought back to its directory this way.
void DirectoryEntry::findFirst() {
    if (m_DirHandle != INVALID_DIR_HANDLE) UX::closedir(m_DirHandle);
    restart(m_FullName);
    m_DirHandle = UX::opendir(m_Path.c_str());
    if (m_DirHandle == INVALID_DIR_HANDLE) {
        reset();
        return;
    }
    DIR_ENTRY* result = nullptr;
    // readdir_r reports the end as 0 with a null result and a failure as a nonzero code; both
    // leave the entry not positioned.
    if (UX::readdir_r(m_DirHandle, &m_DirEntry, &result) != 0 || result == nullptr) reset();
}

void DirectoryEntry::findNext() {
    requirePositioned(__LINE__, "Invalid file descriptor");
    restart(m_FullName);
    DIR_ENTRY* result = nullptr;
    if (UX::readdir_r(m_DirHandle, &m_DirEntry, &result) != 0 || result == nullptr) reset();
}

void DirectoryEntry::skipDotEntries() {
    while (m_DirHandle != INVALID_DIR_HANDLE && isDotEntry(m_DirEntry.d_name)) findNext();
}

// May be called without an open stream, as findFirst() does when opendir fails.
void DirectoryEntry::reset() {
    restart(m_Path);
    restart(m_FullName);
    if (m_DirHandle != INVALID_DIR_HANDLE) UX::closedir(m_DirHandle);
    m_DirHandle = INVALID_DIR_HANDLE;
}

const char* DirectoryEntry::getName() const {
    requirePositioned(__LINE__, "Invalid directory handle!");
    return m_DirEntry.d_name;
}

const char* DirectoryEntry::getFullName() {
    requirePositioned(__LINE__, "Invalid directory handle!");
    // An empty text means "not built yet", so a name that does not fit is tried again, and comes
    // back empty, at every call.
    if (m_FullName.empty()) {
        m_FullName << m_Path.c_str() << m_DirEntry.d_name;
        // A shortened name would name another file.
        if (m_FullName.truncated()) restart(m_FullName);
    }
    return m_FullName.c_str();
}

// followLinks matters only for DT_UNKNOWN. Then a link to a directory answers yes to both
// isDirectory() and isLink(), so a caller that must not follow links has to ask isLink() too.
bool DirectoryEntry::hasType(unsigned char type, bool followLinks) {
    if (m_DirEntry.d_type != DT_UNKNOWN) return m_DirEntry.d_type == type;
    const char* fullName = getFullName();
    if (*fullName == '\0') return false;
    UX::statt st;
    if ((followLinks ? UX::stat(fullName, &st) : UX::lstat(fullName, &st)) != 0) return false;
    switch (type) {
    case DT_DIR:
        return S_ISDIR(st.st_mode);
    case DT_REG:
        return S_ISREG(st.st_mode);
    default:
        return S_ISLNK(st.st_mode);
    }
}

bool DirectoryEntry::isDirectory() {
    requirePositioned(__LINE__, "Invalid directory handle!");
    return hasType(DT_DIR, true);
}

bool DirectoryEntry::isRegularFile() {
    requirePositioned(__LINE__, "Invalid directory handle!");
    return hasType(DT_REG, true);
}

bool DirectoryEntry::isLink() {
    requirePositioned(__LINE__, "Invalid directory handle!");
    return hasType(DT_LNK, false);
}

bool DirectoryEntry::operator==(const DirectoryEntry& other) const {
    // A reset keeps the old bytes in m_DirEntry, so records are compared only when both entries
    // are positioned.
    if (m_DirHandle == INVALID_DIR_HANDLE || other.m_DirHandle == INVALID_DIR_HANDLE) {
        return m_DirHandle == other.m_DirHandle;
    }
    return m_DirHandle == other.m_DirHandle && std::memcmp(&m_DirEntry, &other.m_DirEntry, sizeof m_DirEntry) == 0;
}

// Built on the first call. Being constant, it cannot be copied from, since the copy and move
// operations take non-constant references; its state therefore can't be moved away.
const DirectoryIterator& DirectoryIterator::end() {
    static const DirectoryIterator theEnd;
    return theEnd;
}

} // namespace FileAccess
