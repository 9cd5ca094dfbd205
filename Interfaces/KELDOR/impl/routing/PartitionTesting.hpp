// Test kit of the routing tests: a partition information part built from
// its data bytes. Test-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/Communication/Protocol/StatementParts.hpp"

namespace keldor::test {

// A part of kind PartitionInformation with one argument, holding data.
class PartBytes {
public:
    explicit PartBytes(const std::string& data) : m_words((16 + data.size() + 7) / 8 + 1) {
        unsigned char* p = bytes();
        p[0] = Communication::Protocol::PartKind_PartitionInformation;
        p[2] = 1;
        const unsigned length = static_cast<unsigned>(data.size());
        std::memcpy(p + 8, &length, 4);
        std::memcpy(p + 12, &length, 4);
        std::memcpy(p + 16, data.data(), data.size());
    }
    Communication::Protocol::PartitionInformationPart part() {
        using namespace Communication::Protocol;
        return PartitionInformationPart(Part(reinterpret_cast<RawPart*>(bytes())));
    }

private:
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(m_words.data()); }
    std::vector<std::uint64_t> m_words;
};

}  // namespace keldor::test
