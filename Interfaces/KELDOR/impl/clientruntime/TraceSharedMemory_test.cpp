// The shared trace flag file, with a Python mmap script standing in for
// the outside tool that writes it: creation and layout, a running process
// switched by the tool, replacing a file of the wrong size under a live
// mapping, creation races between processes, and the slot operations.
#include "Interfaces/KELDOR/impl/trace/TraceSharedMemory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace KELDOR;

// The outside tool: maps the file and runs body with m (the mapping), the
// slot helpers and the header fields at hand; prints what body prints.
std::string tool(const std::string& path, const std::string& body) {
    return keldor::test::runPython(
        "import mmap, struct\n"
        "f = open('" + path + "', 'r+b')\n"
        "m = mmap.mmap(f.fileno(), 26656)\n"
        "def header(): return struct.unpack_from('<6i', m, 0)\n"
        "def slot(i): return struct.unpack_from('<2i256s', m, 256 + 264 * i)\n"
        "def find(pid):\n"
        "    for i in range(100):\n"
        "        if slot(i)[0] in (0, pid): return i\n"
        "def put(pid, flags):\n"
        "    i = find(pid)\n"
        "    struct.pack_into('<i', m, 256 + 264 * i, pid)\n"
        "    m[256 + 264 * i + 8: 256 + 264 * i + 264] = flags.encode().ljust(256, b'\\0')\n"
        "def bump(): struct.pack_into('<i', m, 0, header()[0] + 1)\n" +
        body + "m.flush()\n");
}

TEST(TraceSharedMemory, NewFileIsZeroedOwnerOnlyAndInitialised) {
    keldor::test::ScratchDirectory dir;
    const std::string path = dir.path("KELDOR.shm");
    const mode_t old = ::umask(0);
    TraceSharedMemory shm;
    shm.attachToPath(path.c_str());
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 26656);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tool(path, "print(header(), sum(m[24:]))\n"), "(0, 26656, 1, 1, 1, 0) 0\n");
    EXPECT_FALSE(shm.isMyReadCountLower());
    EXPECT_EQ(shm.getMyFlags(), nullptr);
    EXPECT_THROW(shm.attachToPath(path.c_str()), ubxc::exception);
}

// The tool changes a running process's trace: its own option string, "R"
// for the stored configuration, and counting without a slot.
TEST(TraceSharedMemory, ToolSwitchesARunningProcess) {
    keldor::test::ScratchDirectory dir;
    const std::string path = dir.path("KELDOR.shm");
    ClientRuntime runtime(path.c_str());
    const std::string pid = std::to_string(::getpid());
    bool enabled = false;

    runtime.setTraceOptions("p");
    tool(path, "bump()\n");  // no slot yet: the stored (empty) options
    runtime.updateTraceFlags(enabled);
    EXPECT_FALSE(enabled);

    tool(path, "put(" + pid + ", 'd')\nbump()\n");
    runtime.updateTraceFlags(enabled);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(runtime.traceOptions().flags, 0x23u);
    EXPECT_EQ(tool(path, "print(header()[0], slot(find(" + pid + "))[1])\n"), "2 2\n");

    runtime.setTraceOptions("c");
    runtime.updateTraceFlags(enabled);  // count unchanged: nothing is applied
    EXPECT_EQ(runtime.traceOptions().flags, 0x22u);

    tool(path, "put(" + pid + ", 'a:s9000')\nbump()\n");
    runtime.updateTraceFlags(enabled);
    EXPECT_EQ(runtime.traceOptions().flags, 0x410u);
    EXPECT_EQ(runtime.traceWriter().maximumSize(), 9000u);

    tool(path, "put(" + pid + ", 'R')\nbump()\n");
    runtime.updateTraceFlags(enabled);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(tool(path, "print(slot(find(" + pid + "))[1])\n"), "4\n");

    // A slot without terminator reads as its 256 bytes.
    tool(path, "put(" + pid + ", 'A' * 256)\nbump()\n");
    runtime.updateTraceFlags(enabled);
    EXPECT_EQ(runtime.traceOptions().flags, 0x40u);
    runtime.setTraceOptions("");
}

// The tool changes the slot again while the process applies the string it
// read: the count recorded is the one that string belongs to, so the
// second change is applied at the next check and not lost.
TEST(TraceSharedMemory, ChangeDuringAnApplyStaysPending) {
    keldor::test::ScratchDirectory dir;
    const std::string path = dir.path("KELDOR.shm");
    TraceSharedMemory shm;
    shm.attachToPath(path.c_str());
    const std::string pid = std::to_string(::getpid());

    tool(path, "put(" + pid + ", 'a')\nbump()\n");
    ASSERT_TRUE(shm.isMyReadCountLower());
    ASSERT_NE(shm.getMyFlags(), nullptr);
    EXPECT_STREQ(shm.getMyFlags(), "a");
    tool(path, "put(" + pid + ", 'p')\nbump()\n");
    shm.updateMyReadCount();
    EXPECT_EQ(tool(path, "print(slot(find(" + pid + "))[1])\n"), "1\n");
    ASSERT_TRUE(shm.isMyReadCountLower());
    EXPECT_STREQ(shm.getMyFlags(), "p");
    shm.updateMyReadCount();
    EXPECT_FALSE(shm.isMyReadCountLower());
    EXPECT_EQ(tool(path, "print(slot(find(" + pid + "))[1])\n"), "2\n");
}

// A file of the wrong size is replaced, never truncated: a process that
// still maps the old file keeps reading it (a truncated file would kill it
// with SIGBUS).
TEST(TraceSharedMemory, WrongSizeFileIsReplacedUnderALiveMapping) {
    // The old file's descriptor and mapping go however the test ends.
    struct OldFile {
        int fd = -1;
        void* mapping = MAP_FAILED;
        ~OldFile() {
            if (mapping != MAP_FAILED) ::munmap(mapping, 26655);
            if (fd >= 0) ::close(fd);
        }
    };
    keldor::test::ScratchDirectory dir;
    const std::string path = dir.path("KELDOR.shm");
    OldFile file;
    file.fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(file.fd, 0);
    ASSERT_EQ(::ftruncate(file.fd, 26655), 0);
    file.mapping = ::mmap(nullptr, 26655, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
    ASSERT_NE(file.mapping, MAP_FAILED);
    auto* old = static_cast<volatile unsigned char*>(file.mapping);
    old[26654] = 7;
    TraceSharedMemory shm;
    shm.attachToPath(path.c_str());
    EXPECT_EQ(old[26654], 7);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 26656);
    EXPECT_EQ(tool(path, "print(header()[1:3])\n"), "(26656, 1)\n");
}

// A symbolic link planted at the flag file's name is replaced by a file of
// the owner's; its target keeps its bytes, also when its size is that of a
// flag file.
TEST(TraceSharedMemory, PlantedLinkIsReplacedAndItsTargetKept) {
    for (const off_t targetSize : {off_t{5}, off_t{26656}}) {
        SCOPED_TRACE(targetSize);
        keldor::test::ScratchDirectory dir;
        const std::string path = dir.path("KELDOR.shm");
        const std::string target = dir.path("target");
        const std::string content(static_cast<std::size_t>(targetSize), 'T');
        {
            const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            ::close(fd);
        }
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        {
            TraceSharedMemory shm;
            shm.attachToPath(path.c_str());
        }
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 26656);
        EXPECT_EQ(keldor::test::runPython("print(open('" + target + "').read() == 'T' * " +
                                          std::to_string(targetSize) + ")\n"),
                  "True\n");
    }
}

// Processes that start at once all end up on one file.
TEST(TraceSharedMemory, ConcurrentCreatorsShareOneFile) {
    keldor::test::ScratchDirectory dir;
    const std::string path = dir.path("KELDOR.shm");
    constexpr int kChildren = 8;
    pid_t children[kChildren];
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    for (int k = 0; k < kChildren; ++k) {
        pid_t& child = children[k];
        child = ::fork();
        if (child == 0) {
            char go;
            ::close(pipefd[1]);
            if (::read(pipefd[0], &go, 1) != 0) _exit(3);
            TraceSharedMemory shm;
            try {
                shm.attachToPath(path.c_str());
            } catch (...) {
                _exit(2);
            }
            // Each child its own slot: claiming free slots is the writer
            // side's business, under the header's lock.
            shm.getAllParts()[k].processID = ::getpid();
            std::strcpy(shm.getAllParts()[k].flags, "d");
            _exit(0);
        }
    }
    ::close(pipefd[0]);
    ::close(pipefd[1]);  // all children start now
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TraceSharedMemory shm;
    shm.attachToPath(path.c_str());
    ubxc::string flags(ubxc::allocator::internal_global_allocator());
    for (pid_t child : children) {
        EXPECT_TRUE(shm.getFlags(child, flags)) << child;
        EXPECT_STREQ(flags.c_str(), "d");
    }
}

TEST(TraceSharedMemory, SlotsOfLiveAndDeadProcesses) {
    keldor::test::ScratchDirectory dir;
    TraceSharedMemory shm;
    EXPECT_EQ(shm.createPart(::getpid()), nullptr);  // not attached
    shm.attachToPath(dir.path("KELDOR.shm").c_str());
    const pid_t dead = ::fork();
    if (dead == 0) _exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);

    EXPECT_EQ(shm.getPart(0, true), nullptr);
    EXPECT_FALSE(shm.setFlags(::getpid(), std::string(256, 'x').c_str()));
    EXPECT_TRUE(shm.setFlags(::getpid(), std::string(255, 'x').c_str()));
    // Fill every other slot with this (live) process's parent.
    TraceSharedMemory::Part* parts = shm.getAllParts();
    for (std::size_t i = 1; i < TraceSharedMemory::PartCount; ++i) parts[i].processID = ::getppid();
    EXPECT_EQ(shm.createPart(4242424), nullptr);
    parts[7].processID = dead;
    std::strcpy(parts[7].flags, "old");
    EXPECT_EQ(shm.createPart(4242424), &parts[7]);
    EXPECT_STREQ(parts[7].flags, "old");  // kept until the writer overwrites it
    parts[9].processID = dead;
    parts[9].readCount = 5;
    shm.clearDeadParts();
    EXPECT_EQ(parts[9].processID, 0);
    EXPECT_EQ(parts[9].readCount, 0);
    EXPECT_EQ(parts[1].processID, ::getppid());
    EXPECT_EQ(shm.getPart(), &parts[0]);
    EXPECT_EQ(std::string(shm.getMyFlags()), std::string(255, 'x'));
}

// The client's attach finds the file in the profile directory of the
// effective user (the password database's home, not $HOME) for the host.
TEST(TraceSharedMemory, ClientAttachUsesTheProfileDirectory) {
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    const std::string pid = std::to_string(::getpid());
    const std::string host = "keldor-vhost-" + pid;
    const std::string directory = std::string(entry->pw_dir) + "/.zrn/" + host;
    const std::string component = "keldor-test";
    {
        TraceSharedMemory shm;
        shm.attach(component.c_str(), host.c_str());
        EXPECT_EQ(std::string(shm.getPath()), directory + "/" + component + ".shm");
        struct stat st;
        EXPECT_EQ(::stat(shm.getPath(), &st), 0);
        EXPECT_EQ(st.st_size, 26656);
    }
    ::unlink((directory + "/" + component + ".shm").c_str());
    EXPECT_EQ(::rmdir(directory.c_str()), 0);
}

// The writer side's attach for another user: refused on an attached object,
// and refused by the profile store (no impersonation on this platform),
// which leaves the object detached and its path untouched.
TEST(TraceSharedMemory, WriterAttachForAnotherUser) {
    keldor::test::ScratchDirectory dir;
    const std::string path = dir.path("KELDOR.shm");
    const struct {
        bool attachedBefore;
        int error;
        const char* message;
    } cases[] = {
        {true, 200303, "Shared memory is already attached"},
        {false, 91007, "Impersonation not supported, use sudo on this platform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TraceSharedMemory shm;
        if (c.attachedBefore) shm.attachToPath(path.c_str());
        const std::string pathBefore = shm.getPath();
        try {
            shm.attach("keldor-writer-test", "host", "someone");
            ADD_FAILURE() << "no exception";
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(e.error_no(), c.error);
            EXPECT_EQ(keldor::test::firstMessage(e), c.message);
        }
        EXPECT_EQ(shm.isAttached(), c.attachedBefore);
        EXPECT_EQ(std::string(shm.getPath()), pathBefore);
        // The object stays usable: detached, it attaches again.
        shm.detach();
        shm.attachToPath(path.c_str());
        EXPECT_TRUE(shm.isAttached());
    }
}

} // namespace
