// Demo: system access of the operating-system layer: paths joined and split,
// a file opened with its exclusive lock and refused to a second process, the
// same file mapped into memory, a directory listing and the local clock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "DemoSection.hpp"
#include "Grundix/IO/FileAccess/DirectoryIterator.hpp"
#include "Grundix/IO/FileAccess/FileAccess.hpp"
#include "Grundix/System/Environment.hpp"
#include "Grundix/System/MemoryMapping.hpp"
#include "Grundix/System/SystemTime.hpp"
#include "ubx/ext/buffer_stream.hpp"

namespace {

namespace FA = FileAccess;

void showPaths() {
    ubxc::basic_string<char> path("/var/lib", ubxc::allocator::internal_global_allocator());
    // path is both the left part and the result, so its old value "/var/lib" is replaced by the
    // joined path.
    FA::joinPath(path, "keldor/flags.dat", path);
    ubxc::basic_string<char> dir(ubxc::allocator::internal_global_allocator());
    ubxc::basic_string<char> name(ubxc::allocator::internal_global_allocator());
    FA::splitPath(path, dir, name);
    std::printf("  joined: %s, split again: \"%s\" and \"%s\"\n", path.c_str(), dir.c_str(), name.c_str());
    // 600 characters are meant to exceed the limit printed below. The return value decides which
    // word is shown, and path is not used again afterwards.
    const std::string tooLong(600, 'x');
    std::printf("  a join beyond %zu characters is %s\n", FA::PATH_MAX_LENGTH,
                FA::joinPath("/tmp", tooLong.c_str(), path) ? "accepted" : "refused, not cut");
}

void showLockAndMapping(const char* dir) {
    ubxc::basic_string<char> file(dir, ubxc::allocator::internal_global_allocator());
    FA::joinPath(file, "data.bin", file);
    bool lockError = false;
    const FA::FileDescriptor fd =
        FA::fileOpen(file.c_str(), FA::MODE_READWRITE, FA::DEFAULT_ACCESS_RIGHTS, FA::NO_FLAGS, lockError);
    // 17 is the length of "mapped and locked" without its terminator, so the file ends with the
    // letter d and holds no zero byte.
    FA::fileWrite(fd, "mapped and locked", 17);
    std::printf("  opened %s for writing: descriptor %d, exclusively locked\n", file.c_str(), fd);
    std::fflush(stdout); // the child must not repeat what is still buffered
    // The descriptor and its lock stay open in the parent until after waitpid, so the child makes
    // its attempt while the file is still held.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child reports a refusal only if it got no descriptor and the lock was given as the
        // reason. Its own flag keeps that answer apart from the parent's lockError.
        bool childLockError = false;
        const FA::FileDescriptor other = FA::fileOpen(file.c_str(), FA::MODE_WRITE, FA::DEFAULT_ACCESS_RIGHTS,
                                                      FA::NO_FLAGS, childLockError);
        std::printf("  process %d opening it too: %s\n", System::ProcessInformation::getProcessID(),
                    other == FA::INVALID_FILE_DESCRIPTOR && childLockError ? "refused, the lock is held" : "opened");
        // _exit does not flush the standard streams, so without this call the child's line could
        // be lost. A normal exit would also run exit handlers inherited from the parent.
        std::fflush(stdout);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // Of the 17 bytes written, those before position 11 are "mapped and ", so the mapping shows
    // the remaining 6 bytes, "locked".
    System::MemoryMappingHandle map =
        System::MemoryMapping::open(ubxc::allocator::internal_global_allocator(), file.c_str(), ~uint64_t(0), 11,
                                    System::MemoryMapping::FLAG_ACC_SHARED | System::MemoryMapping::FLAG_READ_WRITE);
    // The mapped bytes have no terminator, so the precision in %.*s has to stop printf at the size
    // of the mapping.
    std::printf("  mapped from byte 11: \"%.*s\" (%lu bytes)\n", static_cast<int>(map->getSize()),
                static_cast<const char*>(map->getAddress()), static_cast<unsigned long>(map->getSize()));
    // The contents are printed before this point. A mapping does not depend on its descriptor
    // staying open, so map may outlive fd until the end of the function.
    FA::fileClose(fd);
}

void showListing(const char* dir) {
    // Neither sub nor deeper exists yet, so this call has two levels to create.
    FA::pathCreate((std::string(dir) + "/sub/deeper").c_str());
    std::printf("  entries of the scratch directory:");
    for (FA::DirectoryIterator it(dir); it != FA::DirectoryIterator::end(); ++it) {
        std::printf(" %s%s", it->getName(), it->isDirectory() ? "/" : "");
    }
    std::printf("\n");
    // This removes the scratch directory itself along with data.bin and the new subdirectories, so
    // dir names nothing afterwards and showListing has to be the last function to use it.
    FA::directoryRemoveRecursively(dir);
    std::printf("  removed recursively: %s\n", FA::directoryExists(dir) ? "no" : "yes");
}

void showClock() {
    System::DateTime now;
    System::DateTime::getLocalDateTime(now);
    ubxc::buffer_stream<64> text(ubxc::ios_base::goodbit);
    text.getStream() << now;
    // The zone difference is in milliseconds, and 60000 of them make a minute: 3600000 gives 60.
    // East of Greenwich the number is positive, west of it negative.
    std::printf("  local time %s, %d minutes ahead of UTC, program %s\n", text.c_str(),
                System::timeZoneDelta() / 60000, System::Environment::getExecutable(true));
}

void run() {
    showPaths();
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/keldor-demo-XXXXXX";
    // Without a scratch directory the section ends here, and the clock is not shown either.
    if (::mkdtemp(dir) == nullptr) return;
    showLockAndMapping(dir);
    showListing(dir);
    showClock();
}

keldor::demo::DemoSectionRegistration reg("Operating-system layer: files, locks, mappings and paths", &run, 160);

} // namespace
