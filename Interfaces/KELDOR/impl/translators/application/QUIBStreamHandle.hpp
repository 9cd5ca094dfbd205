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

    std::int32_t quibTabId() const { return m_quibtabid; }
    void setQuibTabId(std::int32_t quibtabid) { m_quibtabid = quibtabid; }
    // The bytes of the column mask that mask() holds.
    std::int32_t maskLength() const { return m_masklength; }
    void setMaskLength(std::int32_t masklength) { m_masklength = masklength; }
    const unsigned char* mask() const { return m_mask; }
    // Room for the mask: MaskSize bytes.
    unsigned char* maskBuffer() { return m_mask; }
    std::int32_t requestedRows() const { return m_requestedrows; }
    void setRequestedRows(std::int32_t requestedrows) { m_requestedrows = requestedrows; }
    // The translator of the table parameter the request names.
    Conversion::Translator* translator() const { return m_translator; }
    void setTranslator(Conversion::Translator* translator) { m_translator = translator; }

private:
    std::int32_t m_quibtabid = 0;
    std::int32_t m_masklength = 0;
    std::int32_t m_requestedrows = 0;
    Conversion::Translator* m_translator = nullptr;
    unsigned char m_mask[MaskSize] = {};
};

}  // namespace KELDOR
