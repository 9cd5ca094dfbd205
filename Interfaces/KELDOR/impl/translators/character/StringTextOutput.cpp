// The string translator's text outputs: ASCII through the CESU-8 character
// iterator, UTF-8 and UCS-4 through the encoding library's converter, UCS-2
// through its own sequence decoder; each whole or from a read position.
#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Encoding/stringconversion.hpp"

namespace KELDOR::Conversion {

using support::UC::char_iterator;
using support::legacy::sp83DecodeCharacter;

namespace {

constexpr const char* CHARACTER_OFFSET_FEATURE = "\"output of character data at offset in output buffer\"";
// The two causes keep a bad byte apart from a sequence that the end of the value cuts short. The
// UCS-2 output passes them to setConversionError.
constexpr const char* CORRUPTED = "corrupted CESU-8 sequence read from database";
constexpr const char* TOO_FEW_BYTES = "too few bytes for CESU-8 character read from database";

// Counts code points, so a surrogate pair is one here but two in units(). The two counts must not
// be mixed: this one gives lengths, the other read positions.
KELDOR_Length characters(const unsigned char* begin, const unsigned char* end) {
    return KELDOR_Length(support::UC::char_iterator_length<5>(char_iterator<5>(begin, end)));
}

// Read positions of the text: its CESU-8 sequences (UTF-16 code units), a
// surrogate pair two.
KELDOR_Length units(const unsigned char* begin, const unsigned char* end) {
    KELDOR_Length n = 0;
    for (const unsigned char* p = begin; p < end; ++n) {
        // A byte that cannot lead a sequence, or a sequence reaching past the end, counts as one
        // unit of one byte, so the loop moves on with any input and never passes the end. The six
        // bytes ED A0 BD ED B8 80, a surrogate pair, give 2.
        const int size = StringTranslator::element_sizes[*p];
        p += size > 0 && size <= end - p ? size : 1;
    }
    return n;
}

// Bytes of the text in UTF-8: a surrogate pair is one code point of four.
KELDOR_Length utf8Length(const unsigned char* begin, const unsigned char* end) {
    KELDOR_Length n = 0;
    for (char_iterator<5> c(begin, end), last(end, end); c != last; ++c) {
        n += support::legacy::sp83UTF8CharacterLength(*c);
    }
    return n;
}

// Continuation bytes behind the lead of a sequence of two or three bytes,
// and its shortest form: an overlong sequence (C0 80 for U+0000, E0 9F BF
// for U+07FF) is corrupted data, never the character.
bool isWellFormedSequence(const unsigned char* at, int n) {
    auto continues = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    // The caller has already checked that n bytes are there. Leads C0 and C1 could only encode
    // values below U+0080, which take a single byte, so the first valid lead is C2.
    if (n == 2) return at[0] >= 0xC2 && continues(at[1]);
    // After E0 a second byte below A0 would give a value below U+0800, which fits in two bytes.
    // Surrogate halves such as ED A0 BD pass, because CESU-8 is built from them.
    if (n == 3) return continues(at[1]) && continues(at[2]) && (at[0] != 0xE0 || at[1] >= 0xA0);
    return true;
}

} // namespace

// Takes the text from textFrom, already moved to the read position and trimmed if the column asks
// for it, and writes one byte per character. The offset moves on by what was written, so repeated
// calls with the same offset variable read a long value piece by piece.
KELDOR_Retcode StringTranslator::appendAsciiOutput(const unsigned char* readdata, char* data,
                                                   KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                   bool terminate, bool ascii7bit, ConnectionItem& citem,
                                                   KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB*,
                                                   unsigned int*) {
    TranslatorCall call(citem, readingLabel(Reading::appendAsciiOutput));
    if (dataoffset != 0) {
        return call.result(
            CharacterSupport::refuseHostOffset(citem, CHARACTER_OFFSET_FEATURE, sourceName(), __LINE__));
    }
    ValueText text;
    const KELDOR_Retcode found = textFrom(readdata, offset, text, citem, KELDOR_HOSTTYPE_ASCII);
    if (found != KELDOR_OK) return call.result(found);
    const unsigned char* p = text.begin;
    const unsigned char* end = text.end;
    // Counts all characters from the read position on, not only those that fit. It is stored
    // before the conversion starts, so it is set even if a later character cannot be converted.
    if (lengthindicator != nullptr) *lengthindicator = characters(p, end);
    const std::uint32_t limit = ascii7bit ? 127 : 255;
    KELDOR_Length written = 0;
    const unsigned char* last = p;  // start of the last character written
    // With a buffer of 0 bytes the loop does not run, and any remaining text is reported as
    // truncated, with its length in the indicator.
    while (p < end && written < datalength) {
        std::uint32_t v = 0;
        const int r = sp83DecodeCharacter(p, end, true, &v);
        // An undecodable sequence is a conversion error, never a NUL.
        if (r <= 0 || v > limit) return call.result(conversionFailed(citem, KELDOR_HOSTTYPE_ASCII));
        data[written++] = static_cast<char>(v);
        last = p;
        p += r;
    }
    // For "abcd" with room for 4 bytes, all four are written first; then the terminator replaces
    // the d, written drops to 3 and p goes back to the d. The call reports truncation and the next
    // read starts with d. With room for 5 bytes nothing is displaced.
    if (terminate && datalength > 0) {
        if (written == datalength) {
            data[--written] = '\0';  // the terminator displaces the last character
            p = last;
        } else {
            data[written] = '\0';
        }
    }
    // Read positions count UTF-16 units, and a character of at most U+00FF is one unit, so the
    // number of bytes written can be added directly. A position below 1 counts as 1.
    offset = (offset > 1 ? offset : 1) + written;
    return call.result(p < end ? KELDOR_DATA_TRUNC : KELDOR_OK);
}

// Reads from the first character with a position of its own; where the read stopped is not handed
// back, so a truncated value cannot be continued from here.
KELDOR_Retcode StringTranslator::translateAsciiOutput(const unsigned char* readdata, char* data,
                                                      KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                      bool terminate, bool ascii7bit, ConnectionItem& citem,
                                                      unsigned int* mappedchars) {
    TranslatorCall call(citem, readingLabel(Reading::translateAsciiOutput));
    KELDOR_Length dataoffset = 0;
    KELDOR_Length offset = 1;
    return call.result(appendAsciiOutput(readdata, data, datalength, lengthindicator, terminate, ascii7bit, citem,
                                         dataoffset, offset, nullptr, mappedchars));
}

// Shared by the UTF-8 and UCS-4 outputs. It returns plain codes and leaves the tracing of the
// result to the generated methods that call it.
KELDOR_Retcode StringTranslator::convertedOutput(const unsigned char* readdata, char* data,
                                                 KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                 bool terminate, ConnectionItem& citem, KELDOR_Length& offset,
                                                 int target, int hosttype) {
    ValueText text;
    const KELDOR_Retcode found = textFrom(readdata, offset, text, citem, hosttype);
    if (found != KELDOR_OK) return found;
    const unsigned char* begin = text.begin;
    const unsigned char* end = text.end;
    // The length is in bytes, without the terminator, and covers the whole rest of the text: "aé"
    // gives 3 in UTF-8 and 8 in UCS-4. It has to be stored before the check for an empty buffer,
    // or a caller asking for the length alone would not get it.
    if (lengthindicator != nullptr) {
        *lengthindicator = target == support::UC::CHAR_ENCODING_UTF8 ? utf8Length(begin, end) : 4 * characters(begin, end);
    }
    // A buffer of 0 bytes receives nothing, also one without an address
    // (how a caller asks for the length alone), which the converter would
    // refuse as an error.
    if (datalength <= 0) return begin < end ? KELDOR_DATA_TRUNC : KELDOR_OK;
    std::uint64_t written = 0;
    std::uint64_t parsed = 0;
    const ubxc::UC::ConversionResult rc = support::UC::convertString(
        static_cast<support::UC::char_encoding>(target), data, std::uint64_t(datalength),
        &written, terminate, support::UC::CHAR_ENCODING_CESU8, begin, std::uint64_t(end - begin), &parsed);
    // A value cut inside its last character is as corrupt as a bad byte.
    if (rc == ubxc::UC::SourceCorrupted || rc == ubxc::UC::SourceExhausted) return conversionFailed(citem, hosttype);
    // The converter reports source bytes, but positions count units, so the parsed bytes are
    // counted again. A surrogate pair takes six bytes and moves the position by two; adding the
    // bytes would skip text on the next read.
    offset = (offset > 1 ? offset : 1) + units(begin, begin + parsed);
    return rc == ubxc::UC::TargetExhausted ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// Generates an append method and a translate method that starts at position 1. Name is also pasted
// into the Reading enumerators, so another target needs matching entries there and in the labels.
// The append form leaves the host buffer offset unnamed and does not use it.
#define KELDOR_CONVERTED_OUTPUT(Name, Target, HostType)                                                                \
    KELDOR_Retcode StringTranslator::append##Name##Output(                                                             \
        const unsigned char* readdata, char* data, KELDOR_Length datalength, KELDOR_Length* lengthindicator,           \
        bool terminate, ConnectionItem& citem, KELDOR_Length&, KELDOR_Length& offset, ReadLOB*) {                      \
        TranslatorCall call(citem, readingLabel(Reading::append##Name##Output));                                       \
        return call.result(convertedOutput(readdata, data, datalength, lengthindicator, terminate, citem, offset,      \
                                           support::UC::Target, HostType));                                            \
    }                                                                                                                  \
    KELDOR_Retcode StringTranslator::translate##Name##Output(const unsigned char* readdata, char* data,                \
                                                             KELDOR_Length datalength,                                 \
                                                             KELDOR_Length* lengthindicator, bool terminate,           \
                                                             ConnectionItem& citem) {                                  \
        TranslatorCall call(citem, readingLabel(Reading::translate##Name##Output));                                    \
        KELDOR_Length dataoffset = 0;                                                                                  \
        KELDOR_Length offset = 1;                                                                                      \
        return call.result(append##Name##Output(readdata, data, datalength, lengthindicator, terminate, citem,         \
                                                dataoffset, offset, nullptr));                                         \
    }

// The encoding selects the conversion, while the host type is what a conversion error names; the
// two must agree, or the message would report a different type from the one written.
KELDOR_CONVERTED_OUTPUT(UTF8, CHAR_ENCODING_UTF8, KELDOR_HOSTTYPE_UTF8)
KELDOR_CONVERTED_OUTPUT(UCS4LE, CHAR_ENCODING_UCS4_LE, KELDOR_HOSTTYPE_UCS4_LE)
KELDOR_CONVERTED_OUTPUT(UCS4BE, CHAR_ENCODING_UCS4_BE, KELDOR_HOSTTYPE_UCS4_BE)
#undef KELDOR_CONVERTED_OUTPUT

template <bool littleendian>
KELDOR_Retcode StringTranslator::appendUCS2Output(const unsigned char* readdata, char* data,
                                                  KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                  bool terminate, ConnectionItem& citem, KELDOR_Length& offset) {
    // Works from valueText rather than textFrom, because here the skipped sequences are checked as
    // well. The order is trim, skip to the read position, write what fits, walk the rest to check
    // and count it, then terminate. Indicator and offset are set only after all of the text has
    // proved valid.
    ValueText text;
    if (!valueText(readdata, text, citem, littleendian ? KELDOR_HOSTTYPE_UCS2_SWAPPED : KELDOR_HOSTTYPE_UCS2)) {
        return KELDOR_NOT_OK;
    }
    const unsigned char* p = text.begin;
    const unsigned char* end = text.end;
    // Comparing single bytes is enough, since 0x20 cannot occur inside a longer sequence. Trimming
    // before the skip means that positions are counted in the trimmed text: for "ab  ", position 3
    // gives an empty result and position 4 no data.
    if (m_chopblanks) {
        while (end > p && end[-1] == ' ') --end;
    }
    // The length of the sequence at p, or 0 after reporting it.
    auto sequence = [&](const unsigned char* at, bool wholeOnly) -> int {
        // The result is the sequence's size, 0 for corrupted data or -1 if the value ends inside
        // it; each caller turns the last two into an error. The size is compared with the
        // remaining bytes before the continuation bytes are looked at, which keeps the check
        // inside the value.
        const int n = element_sizes[*at];
        // A lead announcing more than three bytes does not fit in one UCS-2 unit, so it is refused
        // when a unit is to be written or counted, but passed over while skipping.
        if (n == 0 || (wholeOnly && n > 3)) return 0;
        if (n > end - at) return -1;
        return isWellFormedSequence(at, n) ? n : 0;
    };
    if (offset >= 2) {
        // The declared length counts characters, and a character above
        // U+FFFF is two units: a position up to twice the length may still
        // lie within the value.
        if (offset > 2 * KELDOR_Length(length)) return KELDOR_NO_DATA_FOUND;
        // Position 3 skips two sequences. As each half of a surrogate pair is a sequence of its
        // own, a read can resume between the halves.
        for (KELDOR_Length skip = offset - 1; skip > 0; --skip) {
            if (p >= end) return KELDOR_NO_DATA_FOUND;
            const int n = sequence(p, false);
            if (n == 0) return setConversionError<littleendian>(CORRUPTED, citem);
            if (n < 0) return setConversionError<littleendian>(TOO_FEW_BYTES, citem);
            p += n;
        }
    }
    unsigned char* out = reinterpret_cast<unsigned char*>(data);
    // This local count of units written hides the function units() for the rest of the method.
    KELDOR_Length units = 0;
    // Plain ASCII text that surely fits is widened in blocks of eight and
    // then four bytes; the first block with a byte of 0x80 or more leaves
    // the rest to the sequence decoder.
    if (2 * (end - p) < datalength - 1) {
        // No space check is needed per unit, because the surrounding condition leaves room for the
        // whole text and a terminator: 10 bytes of text need a buffer of at least 22. An ASCII
        // byte is the low half of its unit and the high half is zero.
        auto widen = [&](std::size_t block) {
            for (std::size_t k = 0; k < block; ++k) {
                out[2 * units + (littleendian ? 0 : 1)] = p[k];
                out[2 * units + (littleendian ? 1 : 0)] = 0;
                ++units;
            }
            p += block;
        };
        // The copy avoids reading eight bytes from an unaligned address, and the mask tests the
        // top bit of each byte, so the host's byte order does not matter. Of 13 ASCII bytes, 8 go
        // here, 4 in the next step and 1 through the decoder.
        std::uint64_t eight = 0;
        while (end - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080ULL) == 0)) widen(8);
        // One block of four is enough: either fewer than eight bytes are left, or a byte of 0x80
        // or more lies within the next eight.
        std::uint32_t four = 0;
        if (end - p >= 4 && (std::memcpy(&four, p, 4), (four & 0x80808080U) == 0)) widen(4);
    }
    // A unit is written only if both its bytes fit, so a buffer of 5 bytes takes two units.
    while (p < end && 2 * (units + 1) <= datalength) {
        const int n = sequence(p, true);
        if (n == 0) return setConversionError<littleendian>(CORRUPTED, citem);
        if (n < 0) return setConversionError<littleendian>(TOO_FEW_BYTES, citem);
        std::uint32_t u = p[0];
        // C3 A9 gives 0xC0 | 0x29, which is U+00E9.
        if (n == 2) u = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC. Surrogate halves come out as the
        // UTF-16 units they already are, so pairs need no joining.
        if (n == 3) u = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        // 0x20AC is stored as AC 20 in little-endian and as 20 AC in big-endian order.
        out[2 * units + (littleendian ? 0 : 1)] = static_cast<unsigned char>(u);
        out[2 * units + (littleendian ? 1 : 0)] = static_cast<unsigned char>(u >> 8);
        ++units;
        p += n;
    }
    const bool truncated = p < end;
    // The text that did not fit is still decoded, so a corrupted sequence there fails the call
    // even though the buffer is already filled. Otherwise the count gives the part of the length
    // that was not written.
    KELDOR_Length counted = 0;
    for (; p < end; ++counted) {
        const int n = sequence(p, true);
        if (n == 0) return setConversionError<littleendian>(CORRUPTED, citem);
        if (n < 0) return setConversionError<littleendian>(TOO_FEW_BYTES, citem);
        p += n;
    }
    // Bytes from the read position to the end of the text, without the terminator and regardless
    // of the buffer's size.
    if (lengthindicator != nullptr) *lengthindicator = 2 * (units + counted);
    bool displaced = false;
    if (terminate && datalength >= 2) {
        // For "abcd" in 8 bytes, four units fill the buffer; the last gives way to the terminator
        // and the call reports truncation. In 9 bytes the single spare byte is too small, with the
        // same result. With at least 2 bytes in the buffer, this branch implies that a unit was
        // written, so the count cannot go below zero.
        if (datalength - 2 * units < 2) {
            --units;
            displaced = true;
        }
        out[2 * units] = 0;
        out[2 * units + 1] = 0;
    }
    // A displaced unit is no longer in the count, so the next read starts with it.
    offset = (offset > 1 ? offset : 1) + units;
    return truncated || displaced ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// Turns the byte order known at run time into the template argument. A nonzero position in the
// host buffer is refused before any data is read.
KELDOR_Retcode StringTranslator::appendUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                                  KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                  bool terminate, ConnectionItem& citem, KELDOR_Length& dataoffset,
                                                  KELDOR_Length& offset, ReadLOB*) {
    TranslatorCall call(citem, readingLabel(Reading::appendUCS2Output));
    if (dataoffset != 0) {
        return call.result(
            CharacterSupport::refuseHostOffset(citem, CHARACTER_OFFSET_FEATURE, sourceName(), __LINE__));
    }
    return call.result(littleendian
                           ? appendUCS2Output<true>(readdata, data, datalength, lengthindicator, terminate, citem, offset)
                           : appendUCS2Output<false>(readdata, data, datalength, lengthindicator, terminate, citem,
                                                     offset));
}

// Calls the template directly, since a read from the start has no host buffer position to check.
KELDOR_Retcode StringTranslator::translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                                     KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                     bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, readingLabel(Reading::translateUCS2Output));
    KELDOR_Length offset = 1;
    return call.result(littleendian
                           ? appendUCS2Output<true>(readdata, data, datalength, lengthindicator, terminate, citem, offset)
                           : appendUCS2Output<false>(readdata, data, datalength, lengthindicator, terminate, citem,
                                                     offset));
}

} // namespace KELDOR::Conversion
