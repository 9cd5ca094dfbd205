// A text of 2^31 non-zero bytes without any terminator, followed by an
// inaccessible page: for tests of terminator searches that must stop at the
// largest field length instead of running on. Costs 1 MiB of memory: one
// block of 'x' mapped again and again.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace keldor::test {

class UnterminatedText {
public:
    static constexpr std::size_t SIZE = std::size_t(1) << 31;

    UnterminatedText() {
        const long page = sysconf(_SC_PAGESIZE);
        m_reserved = SIZE + std::size_t(page);
        void* base = mmap(nullptr, m_reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) return;
        m_base = static_cast<unsigned char*>(base);
        const int fd = memfd_create("unterminated-text", 0);
        if (fd < 0 || ftruncate(fd, BLOCK) != 0) return;
        void* block = mmap(nullptr, BLOCK, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (block != MAP_FAILED) {
            std::memset(block, 'x', BLOCK);
            munmap(block, BLOCK);
            bool mapped = true;
            for (std::size_t offset = 0; offset < SIZE && mapped; offset += BLOCK) {
                mapped = mmap(m_base + offset, BLOCK, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
            }
            m_ready = mapped;
        }
        close(fd);
    }
    ~UnterminatedText() {
        if (m_base != nullptr) munmap(m_base, m_reserved);
    }
    UnterminatedText(const UnterminatedText&) = delete;
    UnterminatedText& operator=(const UnterminatedText&) = delete;

    // False when the mappings could not be made (the test should skip).
    bool ready() const { return m_ready; }
    const unsigned char* data() const { return m_base; }

private:
    static constexpr std::size_t BLOCK = std::size_t(1) << 20;
    unsigned char* m_base = nullptr;
    std::size_t m_reserved = 0;
    bool m_ready = false;
};

}  // namespace keldor::test
