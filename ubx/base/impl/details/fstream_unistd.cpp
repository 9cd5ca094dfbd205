// The POSIX file layer of the file stream buffer: open by mode, read,
// write, seek, size and memory mapping over one descriptor.
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ubx/fstream.hpp"

namespace ubxc::impl {

namespace {

// Keeps one descriptor together with its mode, whether it is open, whether closing it is this
// object's job and whether it is a regular file. Opening by name translates the mode into open(2)
// flags and takes ownership; opening by number goes the other way, reading the mode from the
// descriptor and leaving ownership with the caller. One of the two has to succeed first, since
// reading, writing, seeking and mapping pass the stored number straight to the system. Failures
// come back as false, -1 or null.
IosOpenmode flagToOpenmode(int flags) {
    int mode = 0;
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        mode = _S_in;
        break;
    case O_WRONLY:
        mode = _S_out;
        break;
    case O_RDWR:
        mode = _S_in | _S_out;
        break;
    default:
        break;
    }
    if ((flags & O_APPEND) != 0) mode |= _S_app;
    return static_cast<IosOpenmode>(mode);
}

bool isRegularFile(int fd) {
    struct stat64 st;
    return ::fstat64(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Anything but a regular file, and a descriptor that fstat64 rejects, counts as size 0, so 0 does
// not prove that there is nothing to read.
streamoff fileSize(int fd) {
    struct stat64 st;
    if (::fstat64(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size > 0 ? st.st_size : 0;
}

// The open(2) flags of an open mode without ate and _S_bin; -1 for a
// combination that makes no sense. The second value tells whether the
// caller's permission applies.
struct OpenFlags {
    int flags;
    bool permission;
};

OpenFlags openFlags(int key) {
    switch (key) {
    case _S_app:
    case _S_out | _S_app:
        return {O_WRONLY | O_CREAT | O_APPEND, true};
    case _S_in:
        return {O_RDONLY, false};
    case _S_in | _S_app:
    case _S_in | _S_out | _S_app:
        return {O_RDWR | O_CREAT | O_APPEND, true};
    case _S_out:
    case _S_out | _S_trunc:
        return {O_WRONLY | O_CREAT | O_TRUNC, true};
    case _S_in | _S_out:
        // There is no O_CREAT here: in together with out needs an existing file, and open(2) then
        // ignores the permission.
        return {O_RDWR, true};
    case _S_in | _S_out | _S_trunc:
        return {O_RDWR | O_CREAT | O_TRUNC, true};
    case _S_out | _S_sync:
        return {O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC, true};
    default:
        return {-1, false};
    }
}

int openRetrying(const char* name, int flags, mode_t permission) {
    int fd;
    do {
        // O_CLOEXEC is added for all modes, so that a program started by exec does not inherit the
        // descriptor.
        fd = ::open64(name, flags | O_CLOEXEC, permission);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

Filebuf_base::Filebuf_base()
    : file_id_(-1), openmode_(static_cast<IosOpenmode>(0)), is_open_(false), should_close_(false),
      regular_file_(true) {}

bool Filebuf_base::open(const char* name, IosOpenmode openmode, long permission) {
    if (is_open_) return false;
    const int key = openmode & ~(_S_ate | _S_bin);
    const OpenFlags f = openFlags(key);
    if (f.flags < 0) return false;
    const int fd = openRetrying(name, f.flags, f.permission ? static_cast<mode_t>(permission) : 0);
    if (fd < 0) return false;
    // O_APPEND moves only writes to the end, so the first read position needs this seek as well. A
    // FIFO cannot seek, so app or ate on one fails here and the new descriptor is closed again.
    if ((openmode & (_S_app | _S_ate)) != 0 && ::lseek64(fd, 0, SEEK_END) == -1) {
        ::close(fd);
        return false;
    }
    // Members change only after the last step that can fail, so a refused open leaves the object
    // closed.
    regular_file_ = isRegularFile(fd);
    file_id_ = fd;
    should_close_ = true;
    is_open_ = true;
    openmode_ = openmode;
    return true;
}

bool Filebuf_base::open(const char* name, IosOpenmode openmode) { return open(name, openmode, 0666); }

bool Filebuf_base::open(int file_no, IosOpenmode) {
    if (is_open_ || file_no < 0) return false;
    // F_GETFL tests that the number is an open descriptor and also yields its real mode; the mode
    // argument is ignored.
    const int flags = ::fcntl(file_no, F_GETFL);
    if (flags == -1) return false;
    regular_file_ = isRegularFile(file_no);
    openmode_ = flagToOpenmode(flags);
    file_id_ = file_no;
    is_open_ = true;
    should_close_ = false;
    return true;
}

bool Filebuf_base::close() noexcept {
    if (!is_open_) return false;
    bool ok = true;
    // The descriptor is released even when close reports an interruption;
    // repeating it could close a descriptor that another thread got since.
    if (should_close_) ok = ::close(file_id_) == 0;
    should_close_ = false;
    // file_id_ keeps its old number; is_open_ alone tells that it is no longer in use.
    is_open_ = false;
    openmode_ = static_cast<IosOpenmode>(0);
    return ok;
}

ptrdiff_t Filebuf_base::read(char* buf, ptrdiff_t n) {
    ssize_t r;
    do {
        r = ::read(file_id_, buf, static_cast<size_t>(n));
    } while (r < 0 && errno == EINTR);
    return r;
}

bool Filebuf_base::write(const char* buf, ptrdiff_t n) {
    for (;;) {
        const ssize_t r = ::write(file_id_, buf, static_cast<size_t>(n));
        // Of 10 bytes with 4 accepted, the next round sends 6 from buf + 4. With n of 0, a result
        // of 0 equals n and counts as success.
        if (r == n) return true;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= r;
    }
}

streamoff Filebuf_base::seek(streamoff offset, IosSeekdir dir) {
    switch (dir) {
    case _S_beg:
        if (offset < 0) return -1;
        return ::lseek64(file_id_, offset, SEEK_SET);
    case _S_cur:
        return ::lseek64(file_id_, offset, SEEK_CUR);
    case _S_end:
        // Compared without negating the offset, which may be the lowest value;
        // a size is never below -1, so its negation cannot overflow.
        if (offset < -file_size()) return -1;
        // With a size of 10, offset -10 arrives here and gives position 0, while -11 was refused
        // above.
        return ::lseek64(file_id_, offset, SEEK_END);
    default:
        return -1;
    }
}

streamoff Filebuf_base::file_size() { return fileSize(file_id_); }

void* Filebuf_base::mmap(streamoff offset, streamoff len) {
    void* base = ::mmap64(nullptr, static_cast<size_t>(len), PROT_READ, MAP_PRIVATE, file_id_, offset);
    if (base == MAP_FAILED) return nullptr;
    // Mapping does not move the file position, so it is set behind the window, as if the bytes had
    // been read.
    if (::lseek64(file_id_, offset + len, SEEK_SET) < 0) {
        ::munmap(base, static_cast<size_t>(len));
        return nullptr;
    }
    return base;
}

void Filebuf_base::unmap(void* base, streamoff len) { ::munmap(base, static_cast<size_t>(len)); }

size_t Filebuf_base::page_size() {
    static const size_t s_page_size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return s_page_size;
}

} // namespace ubxc::impl
