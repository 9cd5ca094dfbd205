// Scratch directories for tests.
#include "tests/support/ScratchDirectory.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace keldor::test {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory(const char* prefix, const char* base) : m_owner(::getpid()) {
    std::string pattern = std::string(base) + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a scratch directory " + pattern);
    m_path = name.data();
}

ScratchDirectory::~ScratchDirectory() {
    if (m_path.empty() || ::getpid() != m_owner) return;
    // A removal whose paths find no memory is tried once more: a destructor
    // must not throw, and the next request is likely to be served.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            removeTree(m_path);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
}

void ScratchDirectory::removeTree(const std::string& root) {
    std::error_code ec;
    // Give every directory back its owner rights first, so that removal can
    // enter and empty it.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
}

std::string ScratchDirectory::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();  // whole buffers at a time, not a character per call
    return bytes.str();
}

}  // namespace keldor::test
