// Guard-page buffers for bounds tests.
#include "tests/support/GuardPageBuffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace keldor::test {

GuardPageBuffer::GuardPageBuffer(std::size_t size, Guard guard) : m_size(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 4097 bytes take two. Size 0 takes none, so
    // the two guard pages are adjacent.
    const std::size_t dataPages = (size + page - 1) / page;
    m_mappingSize = (dataPages + 2) * page;  // one guard page on each side
    m_mapping = mmap(nullptr, m_mappingSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_mapping == MAP_FAILED) {
        m_mapping = nullptr;
        throw std::runtime_error("GuardPageBuffer: mmap failed");
    }
    auto* first = static_cast<unsigned char*>(m_mapping) + page;
    if (dataPages != 0 && mprotect(first, dataPages * page, PROT_READ | PROT_WRITE) != 0) {
        // A constructor that throws gets no destructor call, so the mapping is released here.
        munmap(m_mapping, m_mappingSize);
        throw std::runtime_error("GuardPageBuffer: mprotect failed");
    }
    // The slack lies on the unguarded side: with 4096-byte pages, 100 bytes under Guard::After
    // start at offset 3996 of the page.
    m_data = guard == Guard::After ? first + dataPages * page - size : first;
}

GuardPageBuffer::~GuardPageBuffer() {
    if (m_mapping != nullptr) munmap(m_mapping, m_mappingSize);
}

}  // namespace keldor::test
