// The file operations and wrappers under failing system calls: every call
// site of the table meets EINTR, EAGAIN, a short transfer, ENOSPC and EIO at
// each call of each kind it makes, and must close each descriptor and
// directory stream once, lose nothing written and name each failure's cause.
#include "Grundix/IO/FileAccess/DirectoryIterator.hpp"
#include "Grundix/IO/FileAccess/FileAccess.hpp"
#include "Grundix/System/UX.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/SystemCallFaults.hpp"

namespace {

namespace FA = FileAccess;
namespace UX = System::UX;
using keldor::test::FaultSite;
using keldor::test::ScratchDirectory;
using keldor::test::SiteOutcome;
using keldor::test::SysCall;

// Larger than one copy chunk, so that transfers take more than one call.
std::string pattern() {
    std::string bytes(10000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

SiteOutcome failed(const char* what) {
    const int error = errno;
    return {false, error, std::string(what) + " failed"};
}

SiteOutcome failed(const char* what, Diagnose::SysRC rc) {
    errno = rc;
    return failed(what);
}

class FileSites {
public:
    FileSites() : m_data(pattern()) {}

    // Creates, writes in full, syncs and closes a file.
    FaultSite writeFile() {
        return {"write a file",
                [this] { ::unlink(target().c_str()); },
                [this] { return writeTarget(FA::NO_FLAGS, true); },
                [this](const SiteOutcome& o) { return !o.ok || read(target()) == m_data ? "" : "content differs"; },
                {}};
    }

    // Opens an existing, longer file truncating it under its lock, writes it
    // in full and closes it.
    FaultSite rewriteFile() {
        return {"rewrite a file",
                [this] { write(target(), std::string(3 * m_data.size(), 'o')); },
                [this] { return writeTarget(FA::FLAG_TRUNCATE, false); },
                [this](const SiteOutcome& o) { return !o.ok || read(target()) == m_data ? "" : "content differs"; },
                {}};
    }

    // Opens, reads in full and closes a file.
    FaultSite readFile() {
        return {"read a file",
                [this] { write(source(), m_data); },
                [this]() -> SiteOutcome {
                    bool lockError = false;
                    const int fd = FA::fileOpen(source().c_str(), FA::MODE_READ, FA::DEFAULT_ACCESS_RIGHTS,
                                                FA::FLAG_MUST_EXIST, lockError);
                    if (fd < 0) return failed("open");
                    std::string got(m_data.size() + 1, '\0');
                    const ssize_t n = UX::readFull(fd, got.data(), got.size());
                    const SiteOutcome readFailure = n < 0 ? failed("read") : SiteOutcome{true, 0, ""};
                    const auto closed = FA::fileClose(fd);
                    if (!readFailure.ok) return readFailure;
                    if (closed != Diagnose::SYSRC_OK) return failed("close", closed);
                    got.resize(static_cast<size_t>(n));
                    return {got == m_data, 0, got == m_data ? "" : "read other bytes"};
                },
                [](const SiteOutcome&) { return std::string(); },
                {}};
    }

    // Writes and reads back at an offset through the positional calls.
    FaultSite positional() {
        return {"positional write and read",
                [this] { write(target(), ""); },
                [this]() -> SiteOutcome {
                    const int fd = ::open(target().c_str(), O_RDWR | O_CLOEXEC);
                    if (fd < 0) return failed("open");
                    SiteOutcome outcome{true, 0, ""};
                    std::string got(m_data.size(), '\0');
                    if (UX::pwriteFull(fd, m_data.data(), m_data.size(), 100) != static_cast<ssize_t>(m_data.size()))
                        outcome = failed("pwrite");
                    else if (UX::preadFull(fd, got.data(), got.size(), 100) != static_cast<ssize_t>(got.size()))
                        outcome = failed("pread");
                    else if (got != m_data)
                        outcome = {false, 0, "read back other bytes"};
                    ::close(fd);
                    return outcome;
                },
                [this](const SiteOutcome& o) {
                    return !o.ok || read(target()) == std::string(100, '\0') + m_data ? "" : "content differs";
                },
                {}};
    }

    // Copies one file to a new one.
    FaultSite copy() {
        return {"copy a file",
                [this] {
                    write(source(), m_data);
                    ::unlink(target().c_str());
                },
                [this]() -> SiteOutcome {
                    const auto rc = FA::fileCopy(source().c_str(), target().c_str(), true, false, false);
                    return rc == Diagnose::SYSRC_OK ? SiteOutcome{true, 0, ""} : failed("copy", rc);
                },
                [this](const SiteOutcome& o) { return !o.ok || read(target()) == m_data ? "" : "copy differs"; },
                {}};
    }

    // Resizes a file and syncs its data.
    FaultSite resize() {
        return {"resize and data sync",
                [this] { write(target(), m_data); },
                [this]() -> SiteOutcome {
                    const int fd = ::open(target().c_str(), O_RDWR | O_CLOEXEC);
                    if (fd < 0) return failed("open");
                    SiteOutcome outcome{true, 0, ""};
                    if (const auto rc = FA::fileResize(fd, 10); rc != Diagnose::SYSRC_OK)
                        outcome = failed("resize", rc);
                    else if (const auto synced = FA::fileDataSync(fd); synced != Diagnose::SYSRC_OK)
                        outcome = failed("data sync", synced);
                    ::close(fd);
                    return outcome;
                },
                [this](const SiteOutcome& o) {
                    const std::string now = read(target());
                    return now == (o.ok ? m_data.substr(0, 10) : now) ? "" : "size differs";
                },
                {}};
    }

    // Renames a file, then removes it; makes a directory.
    FaultSite renameAndDelete() {
        return {"rename, delete, make a directory",
                [this] {
                    write(source(), m_data);
                    ::unlink(target().c_str());
                    ::rmdir(m_dir.path("made").c_str());
                },
                [this]() -> SiteOutcome {
                    if (const auto rc = FA::fileRename(source().c_str(), target().c_str()); rc != Diagnose::SYSRC_OK)
                        return failed("rename", rc);
                    if (const auto rc = FA::fileDelete(target().c_str()); rc != Diagnose::SYSRC_OK)
                        return failed("delete", rc);
                    if (const auto rc = FA::directoryCreate(m_dir.path("made").c_str()); rc != Diagnose::SYSRC_OK)
                        return failed("mkdir", rc);
                    return {true, 0, ""};
                },
                [this](const SiteOutcome& o) {
                    if (o.ok) return std::string(exists(source()) || exists(target()) ? "a name is left" : "");
                    // A failed rename keeps the source whole.
                    if (o.text != "rename failed") return std::string();
                    return read(source()) == m_data && !exists(target()) ? std::string() : "the file is lost";
                },
                {}};
    }

    // Walks a directory of five files. The iterator reports no failure of
    // its own: a failing read ends the walk.
    FaultSite iterate() {
        return {"iterate a directory",
                [this] {
                    ::mkdir(m_dir.path("walk").c_str(), 0700);
                    for (int i = 0; i < 5; ++i) write(m_dir.path("walk/f" + std::to_string(i)), "x");
                },
                [this]() -> SiteOutcome {
                    int seen = 0;
                    FA::DirectoryIterator end;
                    for (FA::DirectoryIterator it(m_dir.path("walk/").c_str()); it != end; ++it) ++seen;
                    return {true, 0, std::to_string(seen) + " entries"};
                },
                [](const SiteOutcome&) { return std::string(); },
                {SysCall::Opendir, SysCall::Readdir, SysCall::Closedir}};
    }

    // Waits through select and poll.
    FaultSite wait() {
        return {"sleep and poll",
                [] {},
                []() -> SiteOutcome {
                    if (UX::sleep(1) != 0) return failed("sleep");
                    pollfd none{-1, 0, 0};
                    if (UX::poll(&none, 1, 1) < 0) return failed("poll");
                    return {true, 0, ""};
                },
                [](const SiteOutcome&) { return std::string(); },
                {}};
    }

private:
    std::string source() const { return m_dir.path("source"); }
    std::string target() const { return m_dir.path("target"); }

    // Opens the target for writing with flags, writes the data in full,
    // syncs it when asked and closes it.
    SiteOutcome writeTarget(FA::Flags flags, bool sync) const {
        bool lockError = false;
        const int fd = FA::fileOpen(target().c_str(), FA::MODE_WRITE, FA::DEFAULT_ACCESS_RIGHTS, flags, lockError);
        if (fd < 0) return failed("open");
        if (UX::writeFull(fd, m_data.data(), m_data.size()) != static_cast<ssize_t>(m_data.size())) {
            const SiteOutcome outcome = failed("write");
            FA::fileClose(fd);
            return outcome;
        }
        if (const auto rc = sync ? FA::fileSync(fd) : Diagnose::SYSRC_OK; rc != Diagnose::SYSRC_OK) {
            FA::fileClose(fd);
            return failed("sync", rc);
        }
        if (const auto rc = FA::fileClose(fd); rc != Diagnose::SYSRC_OK) return failed("close", rc);
        return {true, 0, ""};
    }

    static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
    static std::string read(const std::string& path) {
        std::string bytes;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
        ::close(fd);
        return bytes;
    }
    static void write(const std::string& path, const std::string& bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    ScratchDirectory m_dir{"keldor-syscall-faults-"};
    std::string m_data;
};

struct SiteRow {
    FaultSite (FileSites::*site)();
    std::vector<SysCall> calls;
};

TEST(SystemCallFaults, FileOperationsCloseOnceLoseNothingAndNameTheCause) {
    // Each row: a call site and the system calls swept inside it.
    const SiteRow rows[] = {
        {&FileSites::writeFile, {SysCall::Open, SysCall::Write, SysCall::Fsync, SysCall::Close}},
        {&FileSites::rewriteFile, {SysCall::Open, SysCall::Ftruncate, SysCall::Write, SysCall::Close}},
        {&FileSites::readFile, {SysCall::Open, SysCall::Read, SysCall::Close}},
        {&FileSites::positional, {SysCall::Pwrite, SysCall::Pread}},
        {&FileSites::copy, {SysCall::Open, SysCall::Read, SysCall::Write, SysCall::Close}},
        {&FileSites::resize, {SysCall::Ftruncate, SysCall::Fdatasync}},
        {&FileSites::renameAndDelete, {SysCall::Rename, SysCall::Unlink, SysCall::Mkdir}},
        {&FileSites::iterate, {SysCall::Opendir, SysCall::Readdir, SysCall::Closedir}},
        {&FileSites::wait, {SysCall::Select, SysCall::Poll}},
    };
    FileSites sites;
    long runs = 0;
    for (const SiteRow& row : rows) runs += keldor::test::sweepSystemCallFaults((sites.*row.site)(), row.calls);
    EXPECT_GT(runs, 100);
}

}  // namespace
