// Buffers that sit directly against an inaccessible page, so that a read or
// write one byte past either end faults instead of going unnoticed.
#pragma once

#include <cstddef>

namespace keldor::test {

// A mapping of the requested size whose end (or start) touches a PROT_NONE
// page. Not copyable; the mapping is released by the destructor.
class GuardPageBuffer {
public:
    enum class Guard { After, Before };

    explicit GuardPageBuffer(std::size_t size, Guard guard = Guard::After);
    ~GuardPageBuffer();
    GuardPageBuffer(const GuardPageBuffer&) = delete;
    GuardPageBuffer& operator=(const GuardPageBuffer&) = delete;

    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    unsigned char* begin() { return m_data; }
    unsigned char* end() { return m_data + m_size; }

private:
    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace keldor::test
