// Values of the wire type ALPHANUM read into host text: a header byte
// (numeric flag and width) before the characters, numeric values widened
// with leading zeros to their width.
#pragma once

#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"

namespace KELDOR::Conversion {

// The string translator with the ALPHANUM value layout on the reading
// side; inputs and the non-text outputs are the string translator's, over
// the value's text as this class reads it.
class AlphanumTranslator : public StringTranslator {
public:
    using StringTranslator::StringTranslator;
    ~AlphanumTranslator() override;

protected:
    // The characters after the header byte, a numeric value widened to its
    // width with leading "0"; the width bounds the read position. A numeric
    // value stored longer than its width is refused with -10427.
    bool valueText(const unsigned char* readdata, ValueText& text, ConnectionItem& citem, int hosttype) override;
    const char* sourceName() const override;
    const char* readingLabel(Reading operation) const override;
};

} // namespace KELDOR::Conversion
