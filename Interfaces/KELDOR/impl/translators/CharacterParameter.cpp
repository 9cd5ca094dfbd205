// The character parameter encoder: host text of any of six encodings
// written into the parameters part as one CESU-8 field with its length
// header, produced on the fly from the caller's buffer; and the pad-length
// helpers of UCS-2 and UCS-4 text.
#include "Interfaces/KELDOR/impl/translators/CharacterParameter.hpp"

#include <algorithm>
#include <cstring>

#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "api/Communication/Protocol/ByteAccess.hpp"

namespace KELDOR::Conversion {

using namespace Communication::Protocol;
using support::UC::char_iterator;
using support::UC::cesu8_iterator;

// How the text's CESU-8 bytes are written: its own bytes copied (ASCII
// below 0x80, or well-formed UTF-8 without characters above U+FFFF, which
// is already CESU-8), one byte per unit (UCS-2 below 0x80), or produced
// character by character. Declared outside the anonymous namespace: a
// lambda of the translator's member templates captures it, and g++ refuses
// a file-local type there once the source shares a unity batch.
enum class WriteMode { CopyBytes, OneBytePerUnit, Produce };

namespace {

constexpr std::uint64_t MaxFieldLength = 2147483647;

template <int N>
constexpr int hostTypeOf() {
    switch (N) {
    case 1: return KELDOR_HOSTTYPE_ASCII;
    case 2: return KELDOR_HOSTTYPE_UCS2_BE;
    case 3: return KELDOR_HOSTTYPE_UCS2_LE;
    case 4: return KELDOR_HOSTTYPE_UTF8;
    case 8: return KELDOR_HOSTTYPE_UCS4_BE;
    default: return KELDOR_HOSTTYPE_UCS4_LE;
    }
}

// CESU-8 length of the text and how to write it. Counts exactly what
// cesu8_iterator<N> produces. UTF-8 text is checked strictly on the way:
// `malformed` is set for a byte that starts no character, a cut last
// character or any other form the strict decoder refuses, and so is it
// for a UCS-4 value beyond U+10FFFF; the caller sends nothing of such text.
// Whether UCS-2 or UCS-4 text holds a surrogate that is not half of a
// high-low pair: its CESU-8 form stands for no character, and the strict
// UTF-8 check refuses the same code point. A piece of a value given in
// pieces may begin with the low half or end with the high half of a pair
// whose other half is in the piece next to it.
template <int N>
bool hasLoneSurrogate(char_iterator<N> c, const char_iterator<N>& end, bool piece) {
    bool afterHigh = false;
    for (bool first = true; c != end; ++c, first = false) {
        const std::uint32_t v = *c;
        const bool high = v >= 0xD800 && v <= 0xDBFF;
        const bool low = v >= 0xDC00 && v <= 0xDFFF;
        if (afterHigh != low && !(low && first && piece)) return true;
        afterHigh = high;
    }
    return afterHigh && !piece;
}

template <int N>
std::uint64_t measure(const char_iterator<N>& begin, const char_iterator<N>& end, WriteMode& mode,
                      bool& malformed) {
    malformed = false;
    const unsigned char* p = begin.position();
    const unsigned char* e = end.position();
    if constexpr (N == 1) {
        std::uint64_t high = 0;
        for (const unsigned char* q = p; q < e; ++q) high += *q >> 7;
        mode = high == 0 ? WriteMode::CopyBytes : WriteMode::Produce;
        return std::uint64_t(e - p) + high;
    }
    if constexpr (N == 4) {
        std::uint64_t n = 0;
        bool copyable = true;
        // The whole text is checked, also past a character above U+FFFF
        // that sends it through the producer.
        for (const unsigned char* q = p; q < e;) {
            if (*q < 0x80) {
                ++q;
                ++n;
                continue;
            }
            std::uint32_t v;
            const int r = support::legacy::sp83DecodeCharacter(q, e, false, &v);
            if (r <= 0) {
                malformed = true;
                return 0;
            }
            copyable = copyable && v <= 0xFFFF;
            q += r;
            n += std::uint64_t(r);
        }
        if (copyable) {
            mode = WriteMode::CopyBytes;
            return n;
        }
    }
    if constexpr (N == 8 || N == 9) {
        // A value beyond U+10FFFF has no CESU-8 form: the producer would
        // end the text there with a zero byte.
        for (char_iterator<N> c = begin; c != end; ++c) {
            if (*c > 0x10FFFF) {
                malformed = true;
                return 0;
            }
        }
    }
    std::uint64_t n = 0;
    bool ascii = true;
    for (cesu8_iterator<N> c(begin, end), last(end, end); c != last; ++c) {
        ++n;
        ascii = ascii && *c < 0x80;
    }
    // UCS-2 below 0x80 is one byte per unit; UCS-4 may end early at a
    // value it cannot produce, so it takes the producer.
    mode = (N == 2 || N == 3) && ascii ? WriteMode::OneBytePerUnit : WriteMode::Produce;
    return n;
}

} // namespace

template <int N>
KELDOR_Retcode Translator::addCharacterData(ParametersPart& datapart, ConnectionItem& citem, DataTypeCodeEnum type,
                                            char_iterator<N> begin, char_iterator<N> end, bool commitfield,
                                            bool reusedIndex, bool isDataAtExecute) {
    TranslatorCall call(citem, "GenericTranslator::addCharacterData");
    bool malformed = false;
    if constexpr (N == 2 || N == 3 || N == 8 || N == 9) {
        // A partial last unit is left out of a value given whole: the
        // producer would make a zero character of it. A piece that ends
        // inside a unit is refused, as a UTF-8 piece that ends inside a
        // character is: leaving its bytes out would lose them from the value.
        constexpr std::size_t unit = N == 2 || N == 3 ? 2 : 4;
        const std::size_t bytes = std::size_t(end.position() - begin.position());
        malformed = bytes % unit != 0 && (reusedIndex || isDataAtExecute);
        end = char_iterator<N>(begin.position() + (bytes - bytes % unit), end.end_position());
    }
    WriteMode mode = WriteMode::Produce;
    bool measuredMalformed = false;
    const std::uint64_t length = measure<N>(begin, end, mode, measuredMalformed);
    malformed = malformed || measuredMalformed;
    if constexpr (N == 2 || N == 3 || N == 8 || N == 9)
        malformed = malformed || hasLoneSurrogate<N>(begin, end, reusedIndex || isDataAtExecute);
    if (malformed) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(m_index),
                                       hosttype_tostr(hostTypeOf<N>()), sqltype_tostr(datatype));
        return call.result(KELDOR_NOT_OK);
    }
    if (length > MaxFieldLength) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_PACKET_EXHAUSTED);
        return call.result(KELDOR_NOT_OK);
    }
    const unsigned l = static_cast<unsigned>(length);
    const std::uint64_t room = std::uint64_t(datapart.getBufferSize()) - datapart.getBufferLength();
    auto writeText = [&](unsigned char* out, unsigned limit) {
        if (mode == WriteMode::CopyBytes) {
            if (limit != 0) std::memcpy(out, begin.position(), limit);
        } else if (mode == WriteMode::OneBytePerUnit) {
            unsigned i = 0;
            for (char_iterator<N> c = begin; c != end && i < limit; ++c, ++i) out[i] = static_cast<unsigned char>(*c);
        } else {
            unsigned i = 0;
            for (cesu8_iterator<N> c(begin, end), last(end, end); c != last && i < limit; ++c, ++i) out[i] = *c;
        }
    };
    if (reusedIndex) {
        // The text goes behind the row written so far, which holds the
        // field's earlier pieces already: they need no room again.
        if (datapart.isEmpty() ||
            std::uint64_t(datapart.m_fielddataoffset) + datapart.m_rowOffset + datapart.m_fieldsize + l > room) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_IS, int(m_index), "BINARY");
            return call.result(KELDOR_NOT_OK);
        }
        unsigned char* row = datapart.getFieldData() - datapart.m_rowOffset - datapart.m_fielddataoffset;
        store<std::uint32_t>(row + datapart.m_previousrowoffset + datapart.m_fielddataoffset + 2,
                             datapart.m_previouslength + l);
        writeText(row + datapart.m_rowOffset, l);
        datapart.m_previouslength += l;
        datapart.m_rowOffset += l;
        datapart.m_fieldsize = 0;
        datapart.m_fielddataoffset = 0;
        return call.result(KELDOR_OK);
    }
    datapart.m_previouslength = l;
    datapart.m_previousrowoffset = datapart.m_rowOffset;
    if (datapart.m_fieldsize != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(m_index),
                                       hosttype_tostr(hostTypeOf<N>()), sqltype_tostr(datatype));
        return call.result(KELDOR_NOT_OK);
    }
    // The fixed form reserves only the type's width: a longer text is
    // refused rather than written past it or cut.
    if (!ParametersPart::isVariableSize(type) && l > ParametersPart::fixedValueSize(type)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(m_index),
                                       hosttype_tostr(hostTypeOf<N>()), sqltype_tostr(datatype));
        return call.result(KELDOR_NOT_OK);
    }
    if (datapart.addParameter(type, l, isDataAtExecute, false) != PI_OK) return call.result(KELDOR_BUFFER_FULL);
    writeText(datapart.getFieldData(), l);
    if (commitfield) datapart.finishField();
    return call.result(KELDOR_OK);
}

template KELDOR_Retcode Translator::addCharacterData<1>(ParametersPart&, ConnectionItem&, DataTypeCodeEnum,
                                                        char_iterator<1>, char_iterator<1>, bool, bool, bool);
template KELDOR_Retcode Translator::addCharacterData<2>(ParametersPart&, ConnectionItem&, DataTypeCodeEnum,
                                                        char_iterator<2>, char_iterator<2>, bool, bool, bool);
template KELDOR_Retcode Translator::addCharacterData<3>(ParametersPart&, ConnectionItem&, DataTypeCodeEnum,
                                                        char_iterator<3>, char_iterator<3>, bool, bool, bool);
template KELDOR_Retcode Translator::addCharacterData<4>(ParametersPart&, ConnectionItem&, DataTypeCodeEnum,
                                                        char_iterator<4>, char_iterator<4>, bool, bool, bool);
template KELDOR_Retcode Translator::addCharacterData<8>(ParametersPart&, ConnectionItem&, DataTypeCodeEnum,
                                                        char_iterator<8>, char_iterator<8>, bool, bool, bool);
template KELDOR_Retcode Translator::addCharacterData<9>(ParametersPart&, ConnectionItem&, DataTypeCodeEnum,
                                                        char_iterator<9>, char_iterator<9>, bool, bool, bool);

namespace {

template <unsigned Unit>
KELDOR_Length padlength(const unsigned char* data, KELDOR_Length length, unsigned char padchar, bool littleendian) {
    length -= length % Unit;
    while (length >= KELDOR_Length(Unit)) {
        const unsigned char* u = data + length - Unit;
        bool pad = true;
        for (unsigned k = 0; k < Unit; ++k) {
            const unsigned char expected = (littleendian ? k == 0 : k == Unit - 1) ? padchar : 0;
            pad = pad && u[k] == expected;
        }
        if (!pad) break;
        length -= Unit;
    }
    return length;
}

} // namespace

KELDOR_Length ucs2_padlength(const unsigned char* data, KELDOR_Length length, unsigned char padchar,
                             bool littleendian) {
    return padlength<2>(data, length, padchar, littleendian);
}

KELDOR_Length ucs4_padlength(const unsigned char* data, KELDOR_Length length, unsigned char padchar,
                             bool littleendian) {
    return padlength<4>(data, length, padchar, littleendian);
}

} // namespace KELDOR::Conversion
