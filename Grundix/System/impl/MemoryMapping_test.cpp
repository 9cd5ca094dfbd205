// Tests of file mappings: windows at any offset, errors, flushing, sharing
// with another process (Python's mmap) and the lifetime of a mapping.
#include "Grundix/System/MemoryMapping.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "Grundix/Diagnose/Errors.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/base/new.hpp"

namespace {

using System::MemoryMapping;
using System::MemoryMappingHandle;

using keldor::test::alloc;

// The number of descriptors the process has open.
int openDescriptors() {
    // Lists the process's own descriptor directory; the listing needs a descriptor itself, so the
    // raw count is one too high until the return corrects it.
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (struct dirent* e = ::readdir(dir)) {
        // Skips "." and "..": entries for descriptors are plain numbers, so a leading dot cannot
        // belong to one.
        if (e->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - 1; // the one of the listing itself
}

// Whether the page holding address is mapped.
bool isMapped(const void* address) {
    // Clears the in-page bits, which works because a page size is a power of two: with 4096-byte
    // pages 0x5010 becomes 0x5000. msync demands an aligned address and would otherwise fail with
    // EINVAL, which the next line would take for a mapped page.
    const uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~(System::getSystemPageSize() - 1);
    // msync reports ENOMEM for memory that is not mapped; another failure still counts as mapped.
    // MS_ASYNC keeps the probe from waiting for a write to disk.
    return ::msync(reinterpret_cast<void*>(page), 1, MS_ASYNC) == 0 || errno != ENOMEM;
}

// A temporary file of size bytes whose byte i is (i * 7) & 0xff.
class MappedFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkstemp replaces the six X characters in place with the name
        // it chose. The file starts empty, and its descriptor is closed at once so that it does
        // not outlive the set-up.
        char name[] = "/tmp/grundix_map_XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        m_name = name;
    }
    void TearDown() override { ::unlink(m_name.c_str()); }
    // Replaces the whole content. As 7 is odd, the pattern repeats after 256 bytes and no sooner,
    // so a window that starts a few bytes off shows a wrong value: byte 37 is 259 & 0xff, which is
    // 3.
    void fill(size_t size) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7);
        const int fd = ::open(m_name.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_EQ(::write(fd, data.data(), size), static_cast<ssize_t>(size));
        ::close(fd);
    }
    // Reads the file through a fresh descriptor instead of a mapping, which shows what other
    // readers see. The 16384 bytes exceed the largest file filled here, 10000 bytes; a failed read
    // gives an empty string.
    std::string contents() {
        std::string data(16384, '\0');
        const int fd = ::open(m_name.c_str(), O_RDONLY);
        const ssize_t n = ::read(fd, data.data(), data.size());
        ::close(fd);
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return data;
    }
    std::string m_name;
};

TEST_F(MappedFile, WindowsStartAtTheRequestedByte) {
    fill(10000);
    const uint64_t page = System::getSystemPageSize();
    struct Case {
        // The length asked for, the offset in the file and the size the mapping must report. A
        // length of all ones asks for everything from the offset on, so offset 5000 in 10000 bytes
        // leaves 5000.
        uint64_t length, offset, size;
    } const cases[] = {
        {~uint64_t(0), 5000, 5000}, // the rest of the file from an unaligned offset
        {~uint64_t(0), 0, 10000},
        {100, 4096, 100},
        {10, 9990, 10},
        {1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        MemoryMappingHandle h = MemoryMapping::open(alloc(), m_name.c_str(), c.length, c.offset,
                                                    MemoryMapping::FLAG_ACC_SHARED | MemoryMapping::FLAG_READ_ONLY);
        ASSERT_TRUE(h.is_valid());
        EXPECT_EQ(h->getSize(), c.size);
        // The kernel maps from page boundaries, so the address handed out must lie as deep in its
        // page as the offset does in its own: for offset 5000 and 4096-byte pages that is 904.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h->getAddress()) % page, c.offset % page);
        const auto* p = static_cast<const unsigned char*>(h->getAddress());
        EXPECT_EQ(p[0], static_cast<unsigned char>(c.offset * 7));
        // Checks the last byte of the window as well as the first, so a wrong size shows up too.
        // For offset 5000 the last byte is number 9999, whose value is 69993 & 0xff, or 105.
        EXPECT_EQ(p[c.size - 1], static_cast<unsigned char>((c.offset + c.size - 1) * 7));
        EXPECT_FALSE(h->isWritable());
        EXPECT_FALSE(h->isPrivate());
        EXPECT_FALSE(h->isExecutable());
    }
}

TEST_F(MappedFile, FailuresThrowTheOpenErrorAndLeaveNoDescriptor) {
    fill(8192);
    // Taken before the loop as the common baseline, so a descriptor lost in one case also shows in
    // the cases after it.
    const int before = openDescriptors();
    struct Case {
        std::string file;
        // In the overflow case the length is 2^64 - 51; adding the offset of 100 would wrap round
        // to 49, a small length that looks valid. It has to be refused before such a sum is used.
        uint64_t length, offset;
        int rc;
    } const cases[] = {
        {m_name + ".missing", ~uint64_t(0), 0, ENOENT},
        {m_name, ~uint64_t(0), 8192, EINVAL}, // nothing left to map
        {m_name, 0, 0, EINVAL},
        {m_name, ~uint64_t(0), 8192 + 4096 + 100, EINVAL}, // past the end: not a wrapped length
        {m_name, ~uint64_t(0), 3 * 4096, EINVAL},
        {m_name, ~uint64_t(0) - 50, 100, EINVAL},          // length and in-page offset overflow
        {"/", 10, 0, ENODEV},                 // a directory cannot be mapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.offset));
        // Declared outside the try block so that its state can be checked after the exception: a
        // failed open must leave the handle empty.
        MemoryMappingHandle h;
        try {
            h = MemoryMapping::open(alloc(), c.file.c_str(), c.length, c.offset, MemoryMapping::FLAG_READ_ONLY);
            ADD_FAILURE() << "no exception";
        } catch (const ubxc::exception& e) {
            EXPECT_TRUE(e.is_identified_by(System__ERR_SYS_MEMORYMAP_OPEN_ERR()));
            EXPECT_STREQ(e.get_msgarg_by_name("name"), c.file.c_str());
            // The error number travels as decimal text in the message argument, hence the
            // comparison of strings.
            EXPECT_EQ(std::string(e.get_msgarg_by_name("sysrc")), std::to_string(c.rc));
        }
        EXPECT_FALSE(h.is_valid());
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST_F(MappedFile, OnlySharedWritableMappingsCanBeFlushed) {
    fill(100);
    // Three ways to miss the condition: not writable, writable but private, and private with no
    // access flag at all. The message must return the flags exactly as they were given to open.
    const int32_t refused[] = {MemoryMapping::FLAG_READ_ONLY,
                               MemoryMapping::FLAG_ACC_PRIVATE | MemoryMapping::FLAG_READ_WRITE,
                               MemoryMapping::FLAG_ACC_PRIVATE};
    for (int32_t flags : refused) {
        MemoryMappingHandle h = MemoryMapping::open(alloc(), m_name.c_str(), 100, 0, flags);
        try {
            h->flushMapping();
            ADD_FAILURE() << "flushed with flags " << flags;
        } catch (const ubxc::exception& e) {
            EXPECT_TRUE(e.is_identified_by(System__ERR_SYS_MEMORYMAP_FLUSHINVALID_ERR()));
            EXPECT_EQ(std::string(e.get_msgarg_by_name("length")), "100");
            EXPECT_EQ(std::string(e.get_msgarg_by_name("flags")), std::to_string(flags));
        }
    }
}

TEST_F(MappedFile, PrivateChangesStayInTheProcess) {
    fill(100);
    MemoryMappingHandle h = MemoryMapping::open(alloc(), m_name.c_str(), ~uint64_t(0), 10,
                                                MemoryMapping::FLAG_ACC_PRIVATE | MemoryMapping::FLAG_READ_WRITE);
    EXPECT_TRUE(h->isPrivate());
    EXPECT_TRUE(h->isWritable());
    // The window starts at byte 10 of 100, so these 90 bytes fill it to its end. File byte 50 is
    // window byte 40 and thus among those overwritten, yet the file must still hold 350 & 0xff, or
    // 94, there.
    std::memset(h->getAddress(), 'P', 90);
    EXPECT_EQ(contents()[50], static_cast<char>(50 * 7));
}

TEST_F(MappedFile, SharedWithAnotherProcessMappingTheSameFile) {
    fill(10000);
    MemoryMappingHandle h = MemoryMapping::open(alloc(), m_name.c_str(), 200, 5000,
                                                MemoryMapping::FLAG_ACC_SHARED | MemoryMapping::FLAG_READ_WRITE);
    // Copies 8 characters without the terminating zero, so the file's next byte keeps its old
    // value.
    std::memcpy(h->getAddress(), "from C++", 8);
    h->flushMapping();
    // Python maps the whole file, reads what we wrote at 5000 and writes its
    // own text at 5100 through its mapping.
    const std::string out = keldor::test::runPython(
        "import mmap\n"
        "with open('" + m_name + "', 'r+b') as f:\n"
        "    m = mmap.mmap(f.fileno(), 0)\n"
        "    print(m[5000:5008].decode())\n"
        "    m[5100:5111] = b'from Python'\n"
        "    m.flush()\n"
        "    m.close()\n");
    EXPECT_EQ(out, "from C++\n");
    // Python's position 5100 is byte 100 of this window, which starts at 5000. The mapping was
    // open before Python wrote, so the text must appear without mapping the file again.
    EXPECT_EQ(std::string(static_cast<const char*>(h->getAddress()) + 100, 11), "from Python");
    EXPECT_EQ(contents().substr(5000, 8), "from C++");
}

TEST_F(MappedFile, TheLastHandleUnmaps) {
    fill(100);
    MemoryMappingHandle first = MemoryMapping::open(alloc(), m_name.c_str(), 100, 0, MemoryMapping::FLAG_READ_ONLY);
    const void* address = first->getAddress();
    // Copying the handle shares the one mapping object and raises its count to 2. The first reset
    // lowers it to 1 and must leave the memory in place; the second brings it to 0 and unmaps.
    MemoryMappingHandle second = first;
    EXPECT_EQ(first->getRefCount(), 2u);
    first.reset();
    EXPECT_TRUE(isMapped(address));
    EXPECT_EQ(static_cast<const char*>(second->getAddress())[1], 7);
    second.reset();
    // The address is only probed here and not read, since reading unmapped memory would end the
    // process.
    EXPECT_FALSE(isMapped(address));
}

TEST_F(MappedFile, AnObjectThatCannotBeAllocatedLeavesNoMapping) {
    fill(100);
    keldor::test::FaultAllocator fa;
    const int before = openDescriptors();
    // Mappings of our file, as the kernel lists them.
    auto mappingsOfFile = [this] {
        // The listing is made by a child process, so the path needs this process's number;
        // /proc/self would describe the child.
        const std::string maps = keldor::test::runCommand("cat /proc/" + std::to_string(::getpid()) + "/maps");
        size_t count = 0;
        for (size_t at = maps.find(m_name); at != std::string::npos; at = maps.find(m_name, at + 1)) ++count;
        return count;
    };
    // Makes the first allocation fail. Whatever was opened or mapped by then has to be undone on
    // the way out, which the four checks after the throw confirm.
    fa.failAt(1);
    EXPECT_THROW(MemoryMapping::open(fa, m_name.c_str(), 100, 0, MemoryMapping::FLAG_READ_ONLY), ubxc::bad_alloc);
    EXPECT_TRUE(fa.failureHit());
    EXPECT_EQ(mappingsOfFile(), 0u);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(fa.liveBlocks(), 0u);

    MemoryMappingHandle h = MemoryMapping::open(fa, m_name.c_str(), 100, 0, MemoryMapping::FLAG_READ_ONLY);
    EXPECT_EQ(mappingsOfFile(), 1u);
    // The one live block shows that the object comes from the allocator passed to open, and the
    // reset must give it back there along with the mapping.
    EXPECT_EQ(fa.liveBlocks(), 1u);
    h.reset();
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

TEST(PageSize, IsTheSystemsPageSize) {
    EXPECT_EQ(System::getSystemPageSize(), static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
}

} // namespace
