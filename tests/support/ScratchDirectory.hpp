// A fresh directory under /tmp for one test, removed with all it holds
// (even entries whose permissions the test took away) when it goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace keldor::test {

class ScratchDirectory {
public:
    // prefix names the directory (<base>/<prefix>XXXXXX); a base in memory
    // (/dev/shm) makes syncs free for tests that sync thousands of times.
    // Throws std::runtime_error when it cannot be made, which fails the test.
    explicit ScratchDirectory(const char* prefix = "keldor-test-", const char* base = "/tmp");
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    // The whole content of a file in the directory ("" when it is missing).
    std::string read(const std::string& name) const;

private:
    // Removes the tree at root, entering directories whose rights forbid it.
    static void removeTree(const std::string& root);

    std::string m_path;
    // Only the process that made the directory removes it: a forked child
    // that ends through exit() leaves it to its parent.
    pid_t m_owner;
};

}  // namespace keldor::test
