// One table-stream request of the server as the statement's stream
// handling hands it to the stream's translator.
#pragma once

#include <cstdint>

namespace KELDOR {
namespace Conversion {
class Translator;
}

// Built from a stream request part: the table id from its first 4 bytes,
// the column mask from the rest, the rows asked for from its argument count.
class QUIBStreamHandle {
public:
    static constexpr unsigned MaskSize = 128;

    std::int32_t m_quibtabid = 0;
    std::int32_t m_masklength = 0;
    std::int32_t m_requestedrows = 0;
    Conversion::Translator* m_translator = nullptr;
    unsigned char m_mask[MaskSize] = {};
};

}  // namespace KELDOR
