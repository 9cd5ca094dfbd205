// A fresh directory under /tmp for one test, removed with everything in it
// when the object goes. Header-only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace keldor::test {

class ScratchDirectory {
public:
    ScratchDirectory() {
        char name[] = "/tmp/keldor-test-XXXXXX";
        if (::mkdtemp(name) != nullptr) m_path = name;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // The whole content of a file in the directory ("" when it is missing).
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

} // namespace keldor::test
