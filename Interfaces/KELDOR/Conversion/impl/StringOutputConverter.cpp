// Character values into text and binary host variables.
#include "Interfaces/KELDOR/Conversion/StringOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/StringNumericOutput.hpp"

#include <cstring>

#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "api/Communication/Protocol/ValueLengthHeader.hpp"

namespace KELDOR::Conversion {

namespace {
// Maps a lead byte to the length its bit pattern announces. Continuation bytes 80 to BF yield 0,
// the mark for "cannot start a sequence", which callers must test before they step by the size.
// Lengths 4 to 6 are still reported, so each decoder has to refuse them itself.
constexpr unsigned char sizeOfLead(unsigned b) {
    return b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
}
constexpr auto makeSizes() {
    // The array is wrapped in a struct because a function cannot return a bare array; this lets
    // the table be computed at compile time.
    struct Table {
        unsigned char v[256];
    } t{};
    for (unsigned b = 0; b < 256; ++b) t.v[b] = sizeOfLead(b);
    return t;
}
constexpr auto kSizes = makeSizes();
} // namespace

// A plain array indexed by the byte value. The macros only spell out the 256 initialisers: S64(64)
// expands to S(64) through S(127), so the four S64 calls must stay in ascending order.
const unsigned char element_sizes[256] = {
#define S(b) kSizes.v[b]
#define S4(b) S(b), S(b + 1), S(b + 2), S(b + 3)
#define S16(b) S4(b), S4(b + 4), S4(b + 8), S4(b + 12)
#define S64(b) S16(b), S16(b + 16), S16(b + 32), S16(b + 48)
    S64(0), S64(64), S64(128), S64(192)
#undef S64
#undef S16
#undef S4
#undef S
};

namespace {

using HostValue = DataConversion::HostValue;
using Options = DataConversion::ConversionOptions;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The bytes before the first one outside 7-bit ASCII: each is one
// character, one position and one UTF-16 unit of its own value.
int64_t asciiPrefix(const unsigned char* data, int64_t length) {
    int64_t n = 0;
    while (n < length && data[n] < 0x80) ++n;
    return n;
}

// Joins the payload bits of a sequence whose size and continuation bytes the caller has already
// checked. The size must be 1 to 3, since the mask table ends there. E2 82 AC gives 2, then 2 * 64
// + 2 = 82 hex, then 20AC hex.
uint32_t sequenceValue(const unsigned char* p, int size) {
    static constexpr uint32_t leadMask[] = {0, 0x7F, 0x1F, 0x0F};
    uint32_t v = p[0] & leadMask[size];
    for (int i = 1; i < size; ++i) v = (v << 6) | (p[i] & 0x3F);
    return v;
}

// A value that a shorter sequence encodes (C0 80 for U+0000, E0 9F BF for
// U+07FF): an overlong form is corrupted data, never the character.
bool isOverlong(uint32_t v, int size) { return (size == 2 && v < 0x80) || (size == 3 && v < 0x800); }

// The two surrogate ranges adjoin without overlapping. CESU-8 stores a character above U+FFFF as a
// high half followed by a low half, each in its own three-byte sequence.
bool isHighSurrogate(uint32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool isLowSurrogate(uint32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// One character of well-formed CESU-8: a sequence of one to three bytes
// with continuation bytes, or a surrogate pair of two three-byte sequences
// (two read positions). Anything else raises; nothing past `left` is read.
struct Character {
    // For a surrogate pair this is the combined value, not one of its halves.
    uint32_t codepoint;
    int bytes;
    // Read positions taken, which equals the UTF-16 units: 2 for a surrogate pair, otherwise 1.
    // deliveredPositions() adds these up so that its count agrees with
    // advanceStringValueToPosition(), which counts each half separately.
    int units;
};

// Needs at least one byte in `left`. Each length check comes before the reads it covers, so the
// order of the tests matters.
Character decodeCharacter(const unsigned char* p, int64_t left) {
    if (p[0] < 0x80) return {p[0], 1, 1};
    const int size = element_sizes[p[0]];
    if (size == 0 || size > 3) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
    // Must precede the loop below, which reads up to p[size - 1].
    if (size > left) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_TOO_SHORT);
    for (int i = 1; i < size; ++i)
        if (!isContinuation(p[i])) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
    const uint32_t v = sequenceValue(p, size);
    // A low half is accepted only behind its high half, so one met at the start of a character is
    // corrupt. This also applies when a read offset points into the middle of a pair.
    if (isOverlong(v, size) || (size == 3 && isLowSurrogate(v))) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
    if (size == 3 && isHighSurrogate(v)) {
        // Testing `left == 3` first keeps p[3] from being read behind the end. A value that stops
        // after a high half is reported as corrupt, while one that stops inside the second
        // sequence is reported as too short.
        if (left == 3 || element_sizes[p[3]] != 3) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
        if (left < 6) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_TOO_SHORT);
        if (!isContinuation(p[4]) || !isContinuation(p[5])) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
        const uint32_t low = sequenceValue(p + 3, 3);
        if (!isLowSurrogate(low)) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
        // Ten bits come from each half. ED A0 BD ED B8 80 holds D83D and DE00: 3D shifted by ten
        // is F400, plus 200, plus 10000 gives U+1F600, from six bytes and two units.
        return {((v - 0xD800) << 10) + (low - 0xDC00) + 0x10000, 6, 2};
    }
    return {v, size, 1};
}

// One UTF-16 code unit of the UCS-2 target: a sequence of one to three
// bytes, surrogate halves passing through singly.
uint32_t decodeUnit(const unsigned char* p, int64_t left, int& size) {
    size = element_sizes[p[0]];
    if (size == 1) return p[0];
    if (size == 0 || size > 3) {
        // An unsupported lead of 4 to 6 bytes that also runs past the end is reported as too
        // short; with enough bytes left it counts as corrupt.
        if (size != 0 && size > left) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_TOO_SHORT);
        KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
    }
    if (size > left) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_TOO_SHORT);
    for (int i = 1; i < size; ++i)
        if (!isContinuation(p[i])) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
    const uint32_t v = sequenceValue(p, size);
    // No surrogate test here, unlike decodeCharacter(): a half is a valid UTF-16 unit by itself,
    // and its partner may belong to another piece of the value.
    if (isOverlong(v, size)) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
    return v;
}

// Result lengths run up to 4 because a pair, six bytes in CESU-8, becomes a single four-byte UTF-8
// sequence.
int utf8Length(uint32_t v) { return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4; }

// Fills from the last byte backwards, taking six bits each time, so that what remains of `v` fits
// beside the lead mark. `n` must come from utf8Length(v). For 20AC hex and n = 3 it stores AC,
// then 82, then E2.
void writeUtf8(unsigned char* out, uint32_t v, int n) {
    static constexpr unsigned char mark[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    for (int i = n - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = static_cast<unsigned char>(mark[n] | v);
}

void putUnit(unsigned char* out, uint32_t v, int width, bool bigEndian) {
    for (int i = 0; i < width; ++i) {
        // Selects the byte for place `i`: with width 2, big endian shifts by 8 and then 0, so 20AC
        // is stored as 20 AC, and little endian as AC 20.
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        out[i] = static_cast<unsigned char>((v >> shift) & 0xFF);
    }
}

// Working on bytes cannot cut a sequence, because the bytes behind a lead are 80 or above in
// well-formed text. A value of nothing but blanks becomes empty.
void chopBlankBytes(const unsigned char* data, int64_t& length) {
    while (length > 0 && data[length - 1] == 0x20) --length;
}

// Positioning and chopping common to every target but ASCII's chop.
bool position(const unsigned char*& data, int64_t& length, const Options& options, bool chop) {
    // Positioning comes before chopping, so the offset counts positions of the unchopped value. A
    // piece that starts within the trailing blanks is then an empty value, not "no data".
    if (advanceStringValueToPosition(options.readOffset, data, length) == KELDOR_NO_DATA_FOUND) return false;
    if (chop && options.chopBlanks) chopBlankBytes(data, length);
    return true;
}

// The terminator of an ASCII target after `written` bytes: the last byte
// of a full buffer gives way to it, and the value counts as truncated.
KELDOR_Retcode terminateAscii(unsigned char* out, int64_t written, KELDOR_Retcode rc, const HostValue& host,
                              const Options& options) {
    if (!options.terminateString) return rc;
    // Without a single byte in the buffer there is no place for the terminator, and this return
    // also keeps the index `written - 1` below from becoming negative.
    if (host.length == 0) return KELDOR_DATA_TRUNC;
    if (written == host.length) {
        // HELLO into five bytes is first copied whole, then becomes HELL and a zero byte, reported
        // as truncated although the indicator says 5.
        out[written - 1] = 0;
        return KELDOR_DATA_TRUNC;
    }
    out[written] = 0;
    return rc;
}

// ASCII bytes into an ASCII target: as many as fit, the whole count in
// the indicator.
KELDOR_Retcode copyAscii(const unsigned char* data, int64_t length, HostValue& host, const Options& options) {
    *host.indicator = length;
    auto* out = static_cast<unsigned char*>(host.data);
    // A negative buffer length is treated as no room, so nothing is copied.
    const int64_t room = host.length > 0 ? host.length : 0;
    const int64_t written = room < length ? room : length;
    if (written > 0) std::memcpy(out, data, static_cast<std::size_t>(written));
    return terminateAscii(out, written, written < length ? KELDOR_DATA_TRUNC : KELDOR_OK, host, options);
}

} // namespace

// Moves `data` and `length` to a 1-based read position by stepping over whole sequences, without
// decoding them. Each half of a surrogate pair is one position, so a read can resume between the
// halves. Positions up to 1 leave the value as it is.
KELDOR_Retcode advanceStringValueToPosition(int64_t position, const unsigned char*& data, int64_t& length) {
    if (position <= 1) return KELDOR_OK;
    // Every position takes at least one byte, so a position greater than the byte count cannot
    // exist and no walk is needed.
    if (position > length) {
        data += length;
        length = 0;
        return KELDOR_NO_DATA_FOUND;
    }
    int64_t index = 0;
    while (index < length && position > 1) {
        const int size = element_sizes[data[index]];
        // A size of zero would not move the index, and it means the byte cannot begin a sequence.
        if (size == 0) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_CORRUPTED);
        --position;
        index += size;
    }
    // The last step went past the end, so the sequence it stepped over is incomplete. This has to
    // be caught before `length` is reduced, or it would turn negative.
    if (index > length) KELDOR_CONVERSION_FAIL(CHARACTER_DATA_TOO_SHORT);
    if (index == length && position >= 2) {
        data += length;
        length = 0;
        return KELDOR_NO_DATA_FOUND;
    }
    data += index;
    length -= index;
    return KELDOR_OK;
}

// Reads the length header and returns the start of the bytes behind it. A null header gives a null
// pointer and length 0; any other form raises the error the caller passed in, so each caller
// chooses its own code.
const unsigned char* getDataAndLength(const unsigned char* data, int64_t& length, const ubxc::error_code& badPrefix) {
    using Communication::Protocol::ValueLengthHeader;
    const ValueLengthHeader header = Communication::Protocol::readValueLengthHeader(data);
    if (header.form == ValueLengthHeader::Form::Value) {
        length = header.length;
        return data + header.size;
    }
    if (header.form == ValueLengthHeader::Form::Null) {
        length = 0;
        return nullptr;
    }
    raiseConversionError(__FILE__, __LINE__, badPrefix);
}

bool locateLengthPrefixed(const DataConversion::DatabaseValue& value, DataConversion::HostValue& host,
                          const ubxc::error_code& badPrefix, const unsigned char*& data, int64_t& length) {
    // The first byte alone tells a NULL value. In that case the indicator becomes -1, the result
    // is false, and `data` and `length` keep what the caller put there.
    if (value.data[0] == Communication::Protocol::DataLengthIndicator_NullValue) {
        *host.indicator = -1;
        return false;
    }
    data = getDataAndLength(value.data, length, badPrefix);
    return true;
}

bool StringOutputConverter<11>::supports(KELDOR_HostType h) {
    // Has to stay in step with the switch in convert(): a type accepted here without a case there,
    // and not handled by StringNumericOutput, ends in CONVERSION_NOT_SUPPORTED.
    return h == KELDOR_HOSTTYPE_BINARY || textWidth(h) != 0 || StringNumericOutput::handles(h);
}

KELDOR_Retcode StringOutputConverter<11>::convertDatabaseToHostValue(KELDOR_HostType h,
                                                                     const DataConversion::DatabaseValue& value,
                                                                     HostValue& host, const Options& options) {
    const unsigned char* data = nullptr;
    int64_t length = 0;
    // A NULL value counts as a successful conversion: the indicator is the sole thing written and
    // the host buffer stays untouched.
    if (!locateLengthPrefixed(value, host, Conversion__ERR_STRING_LENGTH_INDICATOR(), data, length)) return KELDOR_OK;
    return convert(h, data, length, host, options);
}

KELDOR_Retcode StringOutputConverter<11>::convertBareValue(KELDOR_HostType h, const DataConversion::DatabaseValue& value,
                                                           HostValue& host, const Options& options) {
    // A bare value has no length prefix and no null marker; its size comes from the descriptor,
    // and the bytes go straight to the same dispatch.
    return convert(h, value.data, value.size, host, options);
}

KELDOR_Retcode StringOutputConverter<11>::convert(KELDOR_HostType h, const unsigned char* data, int64_t length,
                                                  HostValue& host, const Options& options) {
    switch (h) {
    case KELDOR_HOSTTYPE_BINARY: return convertToBinary(data, length, host, options);
    case KELDOR_HOSTTYPE_ASCII: return convertToAscii(data, length, host, options);
    case KELDOR_HOSTTYPE_UTF8: return convertToUtf8(data, length, host, options);
    case KELDOR_HOSTTYPE_CESU8: return convertToCesu8(data, length, host, options);
    case KELDOR_HOSTTYPE_UCS2_BE: return convertToUcs2BigEndian(data, length, host, options);
    case KELDOR_HOSTTYPE_UCS2_LE: return convertToUcs2LittleEndian(data, length, host, options);
    case KELDOR_HOSTTYPE_UCS4_BE: return convertToUcs4BigEndian(data, length, host, options);
    case KELDOR_HOSTTYPE_UCS4_LE: return convertToUcs4LittleEndian(data, length, host, options);
    default:
        // Numbers, dates and times are parsed from the entire value. That converter ignores the
        // options, so read offset, blank chopping and terminator have no effect on these types.
        if (StringNumericOutput::handles(h)) return StringNumericOutput::convert(h, data, length, host, options);
        KELDOR_CONVERSION_FAIL(CONVERSION_NOT_SUPPORTED);
    }
}

KELDOR_Retcode StringOutputConverter<11>::convertToBinary(const unsigned char* data, int64_t length, HostValue& host,
                                                          const Options& options) {
    // The raw bytes are positioned by bytes: a piece may end inside a
    // sequence, and the next one must continue at the byte behind it.
    if (options.readOffset > 1) {
        // The offset is 1-based, so offset - 1 bytes are skipped. Of five bytes, offset 6 leaves
        // an empty remainder and still succeeds, while offset 7 finds no data.
        if (options.readOffset - 1 > length) return KELDOR_NO_DATA_FOUND;
        data += options.readOffset - 1;
        length -= options.readOffset - 1;
    }
    if (options.chopBlanks) chopBlankBytes(data, length);
    const int64_t n = host.length < length ? host.length : length;
    if (n > 0) std::memcpy(host.data, data, static_cast<std::size_t>(n));
    // The indicator is optional for this target. It receives the length of the remainder after
    // chopping, not the number of bytes copied, so a caller can see how much was cut.
    if (host.indicator) *host.indicator = length;
    return n < length ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// The source is already CESU-8, so the bytes are copied without decoding. The size table serves
// merely to find where a truncated copy may end.
KELDOR_Retcode StringOutputConverter<11>::convertToCesu8(const unsigned char* data, int64_t length, HostValue& host,
                                                         const Options& options) {
    if (!position(data, length, options, true)) return KELDOR_NO_DATA_FOUND;
    auto* out = static_cast<unsigned char*>(host.data);
    const int term = options.terminateString ? 1 : 0;
    // A buffer without room for the terminator takes nothing: the value is
    // truncated, as into any other text form, not corrupt.
    if (term && host.length < 1) {
        *host.indicator = length;
        return KELDOR_DATA_TRUNC;
    }
    const int64_t room = host.length - term;
    int64_t n = length;
    KELDOR_Retcode rc = KELDOR_OK;
    // The second condition reports a buffer that holds just the terminator as truncated, even for
    // an empty value.
    if (length > room || (term && host.length == 1)) {
        // The longest prefix that fits and does not end inside a sequence.
        n = 0;
        while (n < length) {
            // A byte that cannot start a sequence counts as one byte, so the walk always moves on.
            const int size = element_sizes[data[n]] ? element_sizes[data[n]] : 1;
            // Sizes 1, 2 and 3 with room for 5 stop after 3 bytes, because 3 + 3 exceeds 5. The
            // halves of a surrogate pair are separate sequences here, so the cut may fall between
            // them.
            if (n + size > room) break;
            n += size;
        }
        rc = KELDOR_DATA_TRUNC;
    }
    if (n > 0) std::memcpy(out, data, static_cast<std::size_t>(n));
    // `n` never exceeds host.length - 1 here, so the terminator lands inside the buffer.
    if (term) out[n] = 0;
    *host.indicator = length;
    return rc;
}

KELDOR_Retcode StringOutputConverter<11>::convertToUtf8(const unsigned char* data, int64_t length, HostValue& host,
                                                        const Options& options) {
    if (!position(data, length, options, true)) return KELDOR_NO_DATA_FOUND;
    if (options.terminateString && host.length == 0) return KELDOR_DATA_TRUNC;
    auto* out = static_cast<unsigned char*>(host.data);
    const int64_t usable = host.length - (options.terminateString ? 1 : 0);
    int64_t written = 0;
    int64_t total = 0;
    // Cleared by the first character that does not fit and never set again. Otherwise a later,
    // shorter character could slip into the leftover space and the output would no longer be a
    // prefix of the value.
    bool writing = true;
    for (int64_t i = 0; i < length;) {
        // Shortcut for ASCII that fits. An ASCII byte that does not fit takes the general path,
        // which clears `writing` and goes on counting.
        if (data[i] < 0x80 && writing && written < usable) {
            out[written++] = data[i++];
            ++total;
            continue;
        }
        const Character c = decodeCharacter(data + i, length - i);
        const int n = utf8Length(c.codepoint);
        if (writing && written + n <= usable) {
            writeUtf8(out + written, c.codepoint, n);
            written += n;
        } else {
            writing = false;
        }
        // Counted whether written or not, so the indicator holds the full UTF-8 length and the
        // rest of the value is still checked. With four usable bytes, sizes 1, 3 and 1 write 4
        // bytes, report 5 and count as truncated.
        total += n;
        i += c.bytes;
    }
    *host.indicator = total;
    if (options.terminateString) out[written] = 0;
    return writing ? KELDOR_OK : KELDOR_DATA_TRUNC;
}

KELDOR_Retcode StringOutputConverter<11>::convertToUcs2BigEndian(const unsigned char* data, int64_t length,
                                                                 HostValue& host, const Options& options) {
    return toUcs2(data, length, host, options, true);
}

KELDOR_Retcode StringOutputConverter<11>::convertToUcs2LittleEndian(const unsigned char* data, int64_t length,
                                                                    HostValue& host, const Options& options) {
    return toUcs2(data, length, host, options, false);
}

KELDOR_Retcode StringOutputConverter<11>::toUcs2(const unsigned char* data, int64_t length, HostValue& host,
                                                 const Options& options, bool bigEndian) {
    if (!position(data, length, options, true)) return KELDOR_NO_DATA_FOUND;
    auto* out = static_cast<unsigned char*>(host.data);
    int64_t written = 0;  // bytes
    int64_t units = 0;
    int64_t i = 0;
    // Plain ASCII text that fits whole is widened byte by byte.
    if (2 * length < host.length - 1) {
        // Index of the zero byte within each unit: the first byte for big endian, the second for
        // little endian.
        const int high = bigEndian ? 0 : 1;
        for (; i < length && data[i] < 0x80; ++i, written += 2) {
            out[written + high] = 0;
            out[written + 1 - high] = data[i];
        }
        // Each byte widened so far was one unit. If the loop stopped at a non-ASCII byte, the
        // general loop continues from the same `i` and `written`.
        units = i;
    }
    // Works unit by unit, so a full buffer may end between the halves of a pair; the next read can
    // then start at the low half, which has a position of its own.
    while (i < length && written + 2 <= host.length) {
        int size = 1;
        const uint32_t v = data[i] < 0x80 ? data[i] : decodeUnit(data + i, length - i, size);
        putUnit(out + written, v, 2, bigEndian);
        written += 2;
        ++units;
        i += size;
    }
    KELDOR_Retcode rc = KELDOR_OK;
    // The units behind a full buffer are counted and checked all the same.
    for (; i < length; ++units) {
        int size = 1;
        // Called for its checks and for `size`; the decoded unit is not needed.
        if (data[i] >= 0x80) decodeUnit(data + i, length - i, size);
        i += size;
        rc = KELDOR_DATA_TRUNC;
    }
    *host.indicator = 2 * units;
    if (options.terminateString) {
        if (host.length == 0) return KELDOR_DATA_TRUNC;
        if (written + 2 <= host.length) {
            putUnit(out + written, 0, 2, bigEndian);
        } else {
            // The last unit gives way to the terminator. AB into four bytes fills the buffer, then
            // B is overwritten by zero; the indicator stays 4 and the result is truncated. A
            // one-byte buffer holds no unit, so nothing is written.
            if (written >= 2) putUnit(out + written - 2, 0, 2, bigEndian);
            rc = KELDOR_DATA_TRUNC;
        }
    }
    return rc;
}

KELDOR_Retcode StringOutputConverter<11>::convertToUcs4BigEndian(const unsigned char* data, int64_t length,
                                                                 HostValue& host, const Options& options) {
    return toUcs4(data, length, host, options, true);
}

KELDOR_Retcode StringOutputConverter<11>::convertToUcs4LittleEndian(const unsigned char* data, int64_t length,
                                                                    HostValue& host, const Options& options) {
    return toUcs4(data, length, host, options, false);
}

KELDOR_Retcode StringOutputConverter<11>::toUcs4(const unsigned char* data, int64_t length, HostValue& host,
                                                 const Options& options, bool bigEndian) {
    if (!position(data, length, options, true)) return KELDOR_NO_DATA_FOUND;
    auto* out = static_cast<unsigned char*>(host.data);
    const int term = options.terminateString ? 4 : 0;
    // A buffer of at most one terminator is reported full, whatever the
    // value; one too short for the terminator takes nothing at all.
    const bool terminatorFits = !term || host.length >= 4;
    // Starting out as full keeps the loop from writing when `room` is zero or negative, while the
    // characters are still checked and counted.
    bool full = term && host.length <= 4;
    const int64_t room = host.length - term;
    int64_t written = 0;
    int64_t characters = 0;
    for (int64_t i = 0; i < length; ++characters) {
        const Character c = decodeCharacter(data + i, length - i);
        // A surrogate pair becomes one four-byte unit. Twelve bytes with a terminator leave room
        // for 8: of abc, a and b are stored, the terminator follows, and the indicator reports 12.
        if (!full && written + 4 <= room) {
            putUnit(out + written, c.codepoint, 4, bigEndian);
            written += 4;
        } else {
            full = true;
        }
        i += c.bytes;
    }
    if (term && terminatorFits) putUnit(out + written, 0, 4, bigEndian);
    *host.indicator = 4 * characters;
    return full ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

KELDOR_Retcode StringOutputConverter<11>::convertToAscii(const unsigned char* data, int64_t length, HostValue& host,
                                                         const Options& options) {
    // Blanks are left in place here because the indicator counts characters, not bytes; each path
    // below chops them in its own way.
    if (!position(data, length, options, false)) return KELDOR_NO_DATA_FOUND;
    // Plain ASCII text, the usual case, is copied as it is.
    if (asciiPrefix(data, length) == length) {
        if (options.chopBlanks) chopBlankBytes(data, length);
        return copyAscii(data, length, host, options);
    }
    // Check and count the whole remainder first, noting where a trailing
    // run of blanks starts.
    int64_t characters = 0;
    // Byte index where the current run of blanks begins, or -1 outside a run. Any other character
    // resets it, so after the loop it is set only if the value ends in blanks.
    int64_t blanksFrom = -1;
    int64_t blanksCharacters = 0;
    for (int64_t i = 0; i < length;) {
        const Character c = decodeCharacter(data + i, length - i);
        if (c.codepoint == 0x20) {
            if (blanksFrom < 0) {
                blanksFrom = i;
                blanksCharacters = characters;
            }
        } else {
            blanksFrom = -1;
        }
        ++characters;
        i += c.bytes;
    }
    if (options.chopBlanks && blanksFrom >= 0) {
        // The byte length and the character count must be cut together. For C3 A9 20 20 the run
        // starts at byte 2 with one character before it, so the length becomes 2 and the count 1.
        length = blanksFrom;
        characters = blanksCharacters;
    }
    *host.indicator = characters;
    auto* out = static_cast<unsigned char*>(host.data);
    int64_t written = 0;
    int64_t i = 0;
    while (i < length && written < host.length) {
        const Character c = decodeCharacter(data + i, length - i);
        // Values up to FF are stored as one byte, so C3 A9 becomes E9. The test covers just the
        // characters that fit: one above FF behind a full buffer truncates the value and raises
        // nothing.
        if (c.codepoint > 0xFF) KELDOR_CONVERSION_FAIL(NOT_ASCII_CHARACTER);
        out[written++] = static_cast<unsigned char>(c.codepoint);
        i += c.bytes;
    }
    return terminateAscii(out, written, i < length ? KELDOR_DATA_TRUNC : KELDOR_OK, host, options);
}

// Recomputes how many read positions a conversion delivered, in the units readOffset counts, from
// the value and the buffer size alone. `data` must be the start of the piece converted, and each
// case must follow the room and terminator rules of its conversion, or the next piece would repeat
// or skip text.
int64_t StringOutputConverter<11>::deliveredPositions(KELDOR_HostType h, const unsigned char* data, int64_t length,
                                                      int64_t hostLength, const Options& options, bool truncated) {
    // The raw bytes of a BINARY target are positioned by bytes, whole or not.
    if (h == KELDOR_HOSTTYPE_BINARY) return hostLength < length ? hostLength : length;
    if (!truncated) {
        // The whole remainder arrived: every position up to the end.
        int64_t positions = asciiPrefix(data, length);
        for (int64_t i = positions; i < length; ++positions) {
            const int size = element_sizes[data[i]];
            // Steps one byte over a byte that cannot start a sequence, as the CESU-8 copy does, so
            // the loop ends on such data too.
            i += size ? size : 1;
        }
        return positions;
    }
    const bool term = options.terminateString;
    int64_t positions = 0;
    switch (h) {
    case KELDOR_HOSTTYPE_ASCII: {
        // The terminator takes one of the bytes, even where it replaced a character already
        // copied: HELLO into five bytes delivers four positions.
        int64_t fits = term ? hostLength - 1 : hostLength;
        for (int64_t i = 0; i < length && fits > 0; --fits) {
            i += decodeCharacter(data + i, length - i).bytes;
            ++positions;
        }
        return positions;
    }
    case KELDOR_HOSTTYPE_UTF8: {
        int64_t room = term ? hostLength - 1 : hostLength;
        for (int64_t i = 0; i < length;) {
            const Character c = decodeCharacter(data + i, length - i);
            room -= utf8Length(c.codepoint);
            // The first character that does not fit ends the count, matching the point where
            // convertToUtf8() stops writing.
            if (room < 0) break;
            positions += c.units;
            i += c.bytes;
        }
        return positions;
    }
    case KELDOR_HOSTTYPE_UCS4_BE:
    case KELDOR_HOSTTYPE_UCS4_LE: {
        // Room in whole characters after the terminator: twelve bytes give (12 - 4) / 4 = 2. A
        // pair uses one of these places but counts as two positions.
        int64_t room = (term ? hostLength - 4 : hostLength) / 4;
        if (term && hostLength == 4) room = 0;
        for (int64_t i = 0; i < length && room > 0; --room) {
            const Character c = decodeCharacter(data + i, length - i);
            positions += c.units;
            i += c.bytes;
        }
        return positions;
    }
    case KELDOR_HOSTTYPE_UCS2_BE:
    case KELDOR_HOSTTYPE_UCS2_LE: {
        // No walk over the data is needed, since each UTF-16 unit is one position. Four bytes hold
        // two units, and with a terminator one of them is delivered.
        int64_t units = hostLength / 2;
        if (term && units > 0 && 2 * units + 2 > hostLength) --units;
        return units;
    }
    default: {
        // CESU-8: the whole sequences among the bytes copied.
        const int64_t room = term ? hostLength - 1 : hostLength;
        for (int64_t i = 0; i < length;) {
            const int size = element_sizes[data[i]] ? element_sizes[data[i]] : 1;
            // Same stopping rule as in convertToCesu8(), so the count covers exactly the sequences
            // that were copied; a pair cut between its halves adds one position.
            if (i + size > room) break;
            i += size;
            ++positions;
        }
        return positions;
    }
    }
}

} // namespace KELDOR::Conversion
