// The ALPHANUM value layout: header byte, characters, and the widening of
// numeric values with leading zeros.
#include "Interfaces/KELDOR/impl/translators/character/AlphanumTranslator.hpp"

#include <cstring>

namespace KELDOR::Conversion {

namespace {
constexpr unsigned char NUMERIC_FLAG = 0x80;
constexpr unsigned char WIDTH_MASK = 0x7F;
} // namespace

AlphanumTranslator::~AlphanumTranslator() = default;

const char* AlphanumTranslator::sourceName() const { return "Interfaces/KELDOR/impl/AlphanumTranslator"; }

const char* AlphanumTranslator::readingLabel(Reading operation) const {
    static constexpr const char* labels[] = KELDOR_READING_LABELS(AlphanumTranslator);
    static_assert(sizeof labels / sizeof labels[0] == static_cast<std::size_t>(Reading::Count));
    return labels[static_cast<int>(operation)];
}

bool AlphanumTranslator::valueText(const unsigned char* readdata, ValueText& text, ConnectionItem& citem,
                                   int hosttype) {
    const unsigned char* value = getData(readdata);
    const KELDOR_Length length = getDataLength(readdata);
    if (length == 0) {
        text.begin = text.end = value;
        text.bound = 0;
        return true;
    }
    const unsigned char header = value[0];
    const KELDOR_Length width = header & WIDTH_MASK;
    const KELDOR_Length stored = length - 1;
    text.bound = width;
    if ((header & NUMERIC_FLAG) == 0) {
        text.begin = value + 1;
        text.end = value + length;
        return true;
    }
    // A numeric value never holds more characters than its width; one that
    // does is corrupt and would not fit the widening buffer.
    if (stored > width) {
        conversionFailed(citem, hosttype);
        return false;
    }
    std::memset(text.widened, '0', std::size_t(width - stored));
    if (stored > 0) std::memcpy(text.widened + (width - stored), value + 1, std::size_t(stored));
    text.begin = text.widened;
    text.end = text.widened + width;
    return true;
}

} // namespace KELDOR::Conversion
