// Files mapped into memory, released with their last handle.
#include "Grundix/System/MemoryMapping.hpp"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Diagnose/TraceStream.hpp"
#include "Grundix/Diagnose/TraceTopic.hpp"

namespace System {

namespace {

// The line comes from the caller, so the exception names the check that failed and not this
// helper.
[[noreturn]] void throwOpenError(int line, const char* filename, int rc) {
    ubxc::exception e(__FILE__, line, System__ERR_SYS_MEMORYMAP_OPEN_ERR());
    e << ubxc::msgarg_text("name", filename) << ubxc::msgarg_sysrc(rc);
    ubxc::tThrow(e);
}

// For failures between opening and mapping. The error code arrives by value, so close cannot
// change what is reported.
[[noreturn]] void failBeforeMapping(int fd, int line, const char* filename, int rc) {
    ::close(fd);
    throwOpenError(line, filename, rc);
}

} // namespace

uint64_t getSystemPageSize() {
    static const uint64_t pageSize = static_cast<uint64_t>(::getpagesize());
    return pageSize;
}

MemoryMapping::MemoryMapping(ubxc::allocator& allocator, void* base, uint64_t inPageOffset, uint64_t length,
                             int32_t flags)
    : ubxc::allocated_refcounted(allocator), m_pBase(base), m_InPageOffset(inPageOffset), m_Length(length),
      m_Flags(flags) {}

MemoryMapping::~MemoryMapping() {
    if (m_pBase == nullptr) return;
    // The region starts at the page boundary, not at the first byte asked for, so the in-page
    // offset counts too. With 4096-byte pages, offset 5000 and length 100 give 904 + 100 = 1004;
    // the kernel rounds up to whole pages.
    const uint64_t length = m_InPageOffset + m_Length;
    if (::munmap(m_pBase, length) == 0) return;
    // Saved at once, since the trace calls below may overwrite errno.
    const int rc = errno;
    if (!Diagnose::TRACE_BASIS.isTraceOn(Diagnose::Trace_Error)) return;
    try {
        Diagnose::TraceStream record(Diagnose::TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
        record << "Unmap failed (~MemoryMapping()): RC=" << rc << ", length=" << length
               << ", base=" << static_cast<const void*>(m_pBase);
    } catch (...) {
        // The trace must not turn a release into a failure.
    }
}

MemoryMappingHandle MemoryMapping::open(ubxc::allocator& allocator, const char* filename, uint64_t length,
                                        uint64_t offset, int32_t flags) {
    const uint64_t pageSize = getSystemPageSize();
    const bool writable = (flags & FLAG_READ_WRITE) != 0;
    // Without a create flag the file must already exist. A writable mapping needs read-write
    // access to the file even when it is private.
    const int fd = ::open64(filename, writable ? O_RDWR : O_RDONLY);
    if (fd < 0) throwOpenError(__LINE__, filename, errno);

    // mmap accepts only page-aligned file offsets, so the mapping begins this many bytes early and
    // getAddress adds them back.
    const uint64_t inPageOffset = offset % pageSize;
    if (length == ~uint64_t(0)) {
        const off64_t size = ::lseek64(fd, 0, SEEK_END);
        // An offset past the end has no rest to map: the difference would
        // wrap into a length that no mapping covers.
        if (size < 0 || static_cast<uint64_t>(size) < offset) failBeforeMapping(fd, __LINE__, filename, EINVAL);
        // A 10000-byte file from offset 5000 leaves 5000 bytes. If offset equals the size the rest
        // is 0; when that offset is also page-aligned, as with an empty file, mmap is asked for 0
        // bytes and fails, so open throws.
        length = static_cast<uint64_t>(size) - offset;
    }
    // Nor may the length and the in-page offset wrap around together.
    if (length > ~uint64_t(0) - inPageOffset) failBeforeMapping(fd, __LINE__, filename, EINVAL);
    int protection = PROT_READ;
    if (writable) protection |= PROT_WRITE;
    if ((flags & FLAG_EXECUTE) != 0) protection |= PROT_EXEC;
    const int sharing = (flags & FLAG_ACC_PRIVATE) != 0 ? MAP_PRIVATE : MAP_SHARED;
    void* base = ::mmap64(nullptr, length + inPageOffset, protection, sharing, fd,
                          static_cast<off64_t>(offset - inPageOffset));
    // Read before close, which may set errno itself. The value means something only if base is
    // MAP_FAILED.
    const int mapError = errno;
    ::close(fd); // the mapping keeps the file referenced
    if (base == MAP_FAILED) throwOpenError(__LINE__, filename, mapError);

    // Should the object itself not be allocated, the region goes again:
    // nothing else would ever unmap it.
    void* storage;
    try {
        storage = allocator.allocate(sizeof(MemoryMapping));
    } catch (...) {
        ::munmap(base, length + inPageOffset);
        throw;
    }
    // From here the object owns the region, and its destructor unmaps it.
    return MemoryMappingHandle(new (storage) MemoryMapping(allocator, base, inPageOffset, length, flags));
}

void MemoryMapping::flushMapping() {
    const uint64_t length = m_InPageOffset + m_Length;
    // Changes to a private mapping never reach the file, and a read-only one has none to write, so
    // both are refused before the system is asked.
    if (isPrivate() || !isWritable()) {
        ubxc::exception e(__FILE__, __LINE__, System__ERR_SYS_MEMORYMAP_FLUSHINVALID_ERR());
        e << ubxc::msgarg_ptr("base", m_pBase) << ubxc::msgarg_size("length", length)
          << ubxc::message_argument<int>("flags", m_Flags);
        ubxc::tThrow(e);
    }
    // msync needs a page-aligned start, hence m_pBase and the length that includes the in-page
    // offset. MS_SYNC returns only after the write is done or has failed.
    if (::msync(m_pBase, length, MS_SYNC) != 0) {
        const int rc = errno;
        ubxc::exception e(__FILE__, __LINE__, System__ERR_SYS_MEMORYMAP_FLUSH_ERR());
        e << ubxc::msgarg_ptr("base", m_pBase) << ubxc::msgarg_size("length", length) << ubxc::msgarg_sysrc(rc);
        ubxc::tThrow(e);
    }
}

} // namespace System
