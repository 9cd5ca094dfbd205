// Writing, validating and reading authentication payloads.
#include "Authentication/Common/Codec.hpp"

#include <cstring>
#include <new>

#include "Authentication/Common/Trace.hpp"

namespace Authentication {

namespace {

// Bytes the length prefix of a parameter of this length takes.
size_t prefixSize(size_t length) {
    // A one-byte prefix is the length itself, so 246 and 247 are left out: as bytes they are the
    // markers 0xF6 and 0xF7 that extractLength looks for. Lengths 251 to 255 also take the
    // three-byte form.
    if (length <= 245 || (length >= 248 && length <= 250)) return 1;
    if (length <= 65535) return 3;
    return 5;
}

// The caller must have room for prefixSize(length) bytes. The three-byte form puts the high byte
// first and the five-byte form the low byte first: 300 becomes FF 01 2C, and 70000 becomes F7 70
// 11 01 00. Returns the place where the field's bytes go.
unsigned char* writePrefix(unsigned char* out, size_t length) {
    switch (prefixSize(length)) {
    case 1:
        *out++ = static_cast<unsigned char>(length);
        break;
    case 3:
        *out++ = 0xFF;
        *out++ = static_cast<unsigned char>(length >> 8);
        *out++ = static_cast<unsigned char>(length);
        break;
    default:
        *out++ = 0xF7;
        for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<unsigned char>(length >> shift);
        break;
    }
    return out;
}

// The two count bytes as "data[0]=0x.., data[1]=0x.." for the trace.
struct ParamCountHex {
    // The offsets 10, 11, 24 and 25 are the dots in the text below. The member initializer fills
    // that text before this body runs, so changing its wording means changing the offsets.
    explicit ParamCountHex(const unsigned char* data) {
        static const char digits[] = "0123456789abcdef";
        text[10] = digits[data[0] >> 4];
        text[11] = digits[data[0] & 15];
        text[24] = digits[data[1] >> 4];
        text[25] = digits[data[1] & 15];
    }
    char text[27] = "data[0]=0x.., data[1]=0x..";
};

// Whether the codec's dumps are asked for.
bool fullDebug() { return TRACE_AUTHENTICATION_CODEC.isTraceOn(Diagnose::Trace_FullDebug); }

// The bytes a field dump would show. A field can be a password, ticket,
// cookie, proof or key, and the codec cannot tell which: the bytes are
// withheld, as the client trace writes every secret.
constexpr size_t FieldDumpLength = 20;

} // namespace

Codec::~Codec() = default;

// Starts without a payload; the first writeParameter allocates the block together with its two
// count bytes.
ubxc::smart_ptr<Codec> Codec::create(ubxc::allocator& allocator) {
    ubxc::smart_ptr<Codec> codec;
    new (codec, allocator) CodecSQL(allocator, true, nullptr, 0);
    return codec;
}

// Borrows the bytes without copying or validating them, so they must outlive the codec's use of
// them. The codec can be read, but writeParameter and append refuse to change it while it borrows.
ubxc::smart_ptr<Codec> Codec::create(const void* data, size_t length, ubxc::allocator& allocator) {
    ubxc::smart_ptr<Codec> codec;
    new (codec, allocator)
        CodecSQL(allocator, false, static_cast<unsigned char*>(const_cast<void*>(data)), data ? length : 0);
    return codec;
}

CodecSQL::~CodecSQL() { clear(); }

// Borrowed bytes belong to the caller and must be neither rewritten nor freed. A codec without a
// payload passes, since there is nothing to change.
bool CodecSQL::ownsOrEmpty() const {
    if (m_DeallocateOnDestroy || m_Data == nullptr) return true;
    AUTH_TRACE(Trace_Warning, "codec: refusing to change borrowed bytes");
    return false;
}

// Takes over block, which must come from m_Allocator because it is later freed there. An owned old
// payload is wiped and freed; a borrowed one is merely let go.
void CodecSQL::replacePayload(unsigned char* block, size_t length) {
    if (m_DeallocateOnDestroy && m_Data != nullptr) {
        Common::wipeBytes(m_Data, m_Length);
        m_Allocator.deallocate(m_Data);
    }
    m_Data = block;
    m_Length = length;
    m_DeallocateOnDestroy = true;
    // The old position pointed into the former block, so reading starts again at the first field.
    m_pReadPosition = nullptr;
}

bool CodecSQL::clear() {
    if (m_DeallocateOnDestroy && m_Data != nullptr) {
        // Payloads carry passwords, tickets and cookies.
        Common::wipeBytes(m_Data, m_Length);
        m_Allocator.deallocate(m_Data);
    }
    m_Data = nullptr;
    m_Length = 0;
    m_pReadPosition = nullptr;
    // Even a codec that borrowed its bytes can build a payload of its own after this.
    m_DeallocateOnDestroy = true;
    return true;
}

// Accepts the count in either byte order as long as one of the two bytes is zero: 03 00 and 00 03
// both give 3, while 01 02 is refused. The caller must make sure that two bytes are there.
bool CodecSQL::decodeParameterCount(const unsigned char* data, unsigned int& count) {
    if (data[0] == 0) {
        count = data[1];
    } else if (data[1] == 0) {
        count = data[0];
    } else {
        AUTH_TRACE(Trace_Error, "decodeParameterCount: paramCount > 255 (", ParamCountHex(data).text, ")");
        return false;
    }
    return true;
}

uint32_t CodecSQL::getParameterCount() {
    // Zero stands for no payload as well as for a count that cannot be decoded, so callers cannot
    // tell these apart by the result.
    if (m_Data == nullptr || m_Length < 2) return 0;
    unsigned int count = 0;
    if (!decodeParameterCount(m_Data, count)) {
        AUTH_TRACE(Trace_Warning, "getParameterCount: decodeParameterCount(uint8_t*, uint32_t&) failed");
        return 0;
    }
    return count;
}

bool CodecSQL::updateParameterCount(unsigned int count) {
    if (m_Data == nullptr || m_Length < 2) return false;
    // The low byte goes first, so 3 is stored as 03 00, whichever order the payload had before.
    m_Data[0] = static_cast<unsigned char>(count);
    m_Data[1] = static_cast<unsigned char>(count >> 8);
    return true;
}

// Reads one length prefix. Here rest counts the bytes from position to the end, prefix included.
// On success position stands on the field's first byte; on failure it has not moved. The field
// itself is not checked against the end: that is left to the caller.
bool CodecSQL::extractLength(const unsigned char*& position, size_t rest, size_t& length) {
    if (rest == 0) {
        AUTH_TRACE(Trace_Warning, "cannot extract length, token too small!");
        return false;
    }
    unsigned char first = *position;
    // The number of length bytes after the first one: two after FF or F6, four after F7, none when
    // the first byte is the length.
    size_t extra = first == 0xFF || first == 0xF6 ? 2 : first == 0xF7 ? 4 : 0;
    if (rest < extra + 1) {
        AUTH_TRACE(Trace_Warning, "cannot extract length, token too small!");
        return false;
    }
    const unsigned char* p = position + 1;
    // FF has the high byte first, F6 the low byte: FF 01 2C and F6 2C 01 both give 300. The writer
    // above uses only the FF form.
    if (first == 0xFF) {
        length = (size_t{p[0]} << 8) | p[1];
    } else if (first == 0xF6) {
        length = p[0] | (size_t{p[1]} << 8);
    } else if (first == 0xF7) {
        length = p[0] | (size_t{p[1]} << 8) | (size_t{p[2]} << 16) | (size_t{p[3]} << 24);
    } else {
        length = first;
    }
    position = p + extra;
    return true;
}

// Walks the whole payload once without changing anything. It passes only if the fields fill the
// bytes exactly and their number matches the count in the header. The methods assign and append
// rely on this before they copy.
bool Codec::validateInputData(const void* data, size_t length) {
    if (data == nullptr) {
        AUTH_TRACE(Trace_Error, "validateInputData: data is NULL");
        return false;
    }
    if (length == 0) {
        AUTH_TRACE(Trace_Error, "validateInputData: length=", 0);
        return false;
    }
    // The length limits are tested before the two count bytes are read.
    if (length < MinPayloadLength || length > MaxPayloadLength) {
        AUTH_TRACE(Trace_Error, "validateInputData: token too big or to small (length=", length,
                   ", minLength=", MinPayloadLength, ", maxLength=", MaxPayloadLength, ")");
        return false;
    }
    AUTH_CODEC_TRACE(Trace_Debug, "validateInputData: length=", length);
    const auto* bytes = static_cast<const unsigned char*>(data);
    unsigned int count = 0;
    if (!CodecSQL::decodeParameterCount(bytes, count)) {
        AUTH_TRACE(Trace_Warning, "validateInputData: decodeParameterCount(uint8_t*, uint32_t&) failed");
        return false;
    }
    const bool dumps = fullDebug();
    if (dumps)
        AUTH_CODEC_TRACE(Trace_Debug, "validateInputData: paramCount=", count, " (", ParamCountHex(bytes).text, ")");
    if (count == 0) {
        AUTH_TRACE(Trace_Error, "validateInputData: params counted != token header (counted=", 1, ",header=", 0,
                   ")");
        return false;
    }
    // For 02 00 01 41 00 the walk finds a one-byte field and then an empty one, and stops exactly
    // at the end with counted at 2, as announced.
    const unsigned char* position = bytes + 2;
    const unsigned char* end = bytes + length;
    unsigned int counted = 0;
    size_t lastFieldLength = 0;
    while (position < end) {
        // All announced fields have been read but bytes are left over. This is tested before
        // another prefix is parsed, so trailing bytes are refused whatever they hold.
        if (counted == count) {
            AUTH_TRACE(Trace_Error, "validateInputData: params counted != token header (counted=", count + 1,
                       ",header=", count, ")");
            return false;
        }
        size_t fieldLength = 0;
        if (!CodecSQL::extractLength(position, static_cast<size_t>(end - position), fieldLength)) {
            AUTH_TRACE(Trace_Warning, "validateInputData: extractLength failed");
            return false;
        }
        // Measured again because extractLength has moved position past the prefix. Comparing
        // sizes, not adding fieldLength to the pointer first, keeps a huge length from running
        // past the end.
        size_t remaining = static_cast<size_t>(end - position);
        if (fieldLength > remaining) {
            AUTH_TRACE(Trace_Error, "validateInputData: param[", counted, "] exceeds tokenLength ", "(length=",
                       fieldLength, ",remaining=", remaining, ")");
            return false;
        }
        if (dumps) {
            AUTH_CODEC_TRACE(Trace_Debug, "validateInputData: param[", counted, "] length=", fieldLength);
            if (fieldLength > 0)
                AUTH_CODEC_TRACE(Trace_Debug, "validateInputData: param[", counted, "] first ",
                                 fieldLength < FieldDumpLength ? fieldLength : FieldDumpLength, " bytes=***");
        }
        position += fieldLength;
        lastFieldLength = fieldLength;
        ++counted;
    }
    // The bytes ended before the announced number of fields was reached.
    if (counted != count) {
        AUTH_TRACE(Trace_Error, "validateInputData: params counted != param count in token header (counted=",
                   counted, ",expected=", count, ",length=", lastFieldLength, ")");
        return false;
    }
    return true;
}

bool CodecSQL::writeParameter(const void* data, size_t length) {
    if (data == nullptr) {
        AUTH_TRACE(Trace_Warning, "writeParameter: data is NULL!");
        return false;
    }
    // The longest prefix has four length bytes, so a larger length could not be written down.
    if (length > 0xFFFFFFFFu) {
        AUTH_TRACE(Trace_Warning, "would overflow!");
        return false;
    }
    if (!ownsOrEmpty()) return false;
    unsigned int count = getParameterCount();
    if (m_Data != nullptr && count >= MaxParameterCount) {
        // A count above 255 cannot be read back.
        AUTH_TRACE(Trace_Warning, "writeParameter: more than ", MaxParameterCount, " parameters");
        return false;
    }
    // The first parameter also pays for the count bytes: "abc" in an empty codec takes 2 + 1 + 3 =
    // 6 bytes, 01 00 03 61 62 63.
    size_t header = m_Data == nullptr ? 2 : 0;
    size_t encoded = prefixSize(length) + length;
    // The new block is obtained before the old one is touched, so when memory runs out the payload
    // stays as it was.
    auto* block = static_cast<unsigned char*>(m_Allocator.allocateNoThrow(m_Length + header + encoded));
    if (block == nullptr) {
        AUTH_TRACE(Trace_Error, "writeParameter: cannot allocate buffer!");
        return false;
    }
    // The block is about to move, so the read position is kept as an offset. Zero can stand for
    // "not set" because a field's bytes start behind the two count bytes.
    size_t readOffset = m_pReadPosition ? static_cast<size_t>(m_pReadPosition - m_Data) : 0;
    size_t oldLength = m_Length;
    if (m_Data != nullptr) {
        std::memcpy(block, m_Data, oldLength);
    } else {
        block[0] = 0;
        block[1] = 0;
        oldLength = 2;
    }
    unsigned char* out = writePrefix(block + oldLength, length);
    // Copied before the old block is wiped, so data may point into this codec's own payload.
    if (length != 0) std::memcpy(out, data, length);
    if (m_Data != nullptr) {
        Common::wipeBytes(m_Data, m_Length);
        m_Allocator.deallocate(m_Data);
    }
    m_Data = block;
    m_Length = oldLength + encoded;
    m_DeallocateOnDestroy = true;
    m_pReadPosition = readOffset ? m_Data + readOffset : nullptr;
    // Must follow the switch to the new block, as it writes into m_Data.
    updateParameterCount(count + 1);
    return true;
}

bool CodecSQL::writeParameter(const Common::Buffer& buffer) { return writeParameter(buffer.m_pData, buffer.m_Length); }

bool CodecSQL::writeParameter(const char* text) {
    // A null text is passed on as null and refused there, whereas an empty text becomes a
    // parameter of length zero.
    return writeParameter(text, text ? std::strlen(text) : 0);
}

bool CodecSQL::writeParameter(const ubxc::string& text) { return writeParameter(text.data(), text.size()); }

// Adds the fields of another complete payload behind the ones held. The other payload's two count
// bytes are dropped and its count is added to this one.
bool CodecSQL::append(const void* data, size_t length) {
    if (!validateInputData(data, length)) return false;
    if (!ownsOrEmpty()) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    unsigned int added = 0;
    decodeParameterCount(bytes, added);
    if (m_Data != nullptr) {
        unsigned int count = getParameterCount();
        if (count + added > MaxParameterCount) {
            AUTH_TRACE(Trace_Warning, "append: more than ", MaxParameterCount, " parameters");
            return false;
        }
        // Two payloads of 6 bytes each join to 10 bytes, as only one header is kept.
        auto* block = static_cast<unsigned char*>(m_Allocator.allocateNoThrow(m_Length + length - 2));
        if (block == nullptr) {
            AUTH_TRACE(Trace_Error, "append: cannot allocate buffer!");
            return false;
        }
        size_t readOffset = m_pReadPosition ? static_cast<size_t>(m_pReadPosition - m_Data) : 0;
        std::memcpy(block, m_Data, m_Length);
        std::memcpy(block + m_Length, bytes + 2, length - 2);
        size_t newLength = m_Length + length - 2;
        Common::wipeBytes(m_Data, m_Length);
        m_Allocator.deallocate(m_Data);
        m_Data = block;
        m_Length = newLength;
        m_pReadPosition = readOffset ? m_Data + readOffset : nullptr;
        updateParameterCount(count + added);
        return true;
    }
    // With nothing held yet the other payload is taken over whole, its header included.
    auto* block = static_cast<unsigned char*>(m_Allocator.allocateNoThrow(length));
    if (block == nullptr) {
        AUTH_TRACE(Trace_Error, "append: cannot allocate data!");
        return false;
    }
    std::memcpy(block, bytes, length);
    replacePayload(block, length);
    return true;
}

bool CodecSQL::assign(const Common::Buffer& buffer) { return assign(buffer.m_pData, buffer.m_Length); }

// Replaces the payload by a validated copy. Validation and allocation come first, so a refused
// input leaves the old payload in place. Borrowed bytes are no obstacle here, as they are let go
// and not changed.
bool CodecSQL::assign(const void* data, size_t length) {
    if (!validateInputData(data, length)) return false;
    auto* block = static_cast<unsigned char*>(m_Allocator.allocateNoThrow(length));
    if (block == nullptr) {
        AUTH_TRACE(Trace_Error, "assign: cannot allocate data!");
        return false;
    }
    // This wipes an owned payload before the copy below, so data must not point into it.
    clear();
    std::memcpy(block, data, length);
    AUTH_CODEC_TRACE(Trace_Debug, "assign: m_Data=", static_cast<const void*>(block), ", data=", data,
                     ", m_Length=", length);
    replacePayload(block, length);
    return true;
}

const unsigned char* CodecSQL::readPosition() const {
    // No stored position means the first field, right behind the two count bytes. Call only while
    // a payload is held.
    return m_pReadPosition != nullptr ? m_pReadPosition : m_Data + 2;
}

// Finds the next field for the readers without moving the read position; each reader decides how
// far to move it. For OutOfBounds afterPrefix is already set, because the prefix itself was
// readable.
CodecSQL::FieldFailure CodecSQL::nextField(const unsigned char*& afterPrefix, size_t& length) const {
    if (m_Data == nullptr || m_Length < 2) return FieldFailure::AtEnd;
    const unsigned char* position = readPosition();
    const unsigned char* end = m_Data + m_Length;
    if (position >= end) return FieldFailure::AtEnd;
    if (!extractLength(position, static_cast<size_t>(end - position), length)) return FieldFailure::BadLength;
    afterPrefix = position;
    if (length > static_cast<size_t>(end - position)) return FieldFailure::OutOfBounds;
    return FieldFailure::None;
}

// Looks at the next field's length without consuming it, so a caller can provide a large enough
// buffer and then read the field.
bool CodecSQL::readParameter(size_t& length) {
    const unsigned char* field = nullptr;
    size_t fieldLength = 0;
    switch (nextField(field, fieldLength)) {
    case FieldFailure::AtEnd:
        AUTH_TRACE(Trace_Warning, "readParameter(size_t): read position at end of token!");
        return false;
    case FieldFailure::BadLength:
        AUTH_TRACE(Trace_Warning, "readParameter(size_t): read length is out of token!");
        return false;
    case FieldFailure::OutOfBounds:
        AUTH_TRACE(Trace_Warning, "readParameter(size_t): length is out of token!");
        return false;
    case FieldFailure::None:
        break;
    }
    length = fieldLength;
    return true;
}

bool CodecSQL::readParameter(Common::Buffer& buffer) {
    const unsigned char* field = nullptr;
    size_t fieldLength = 0;
    FieldFailure failure = nextField(field, fieldLength);
    if (failure == FieldFailure::AtEnd) {
        AUTH_TRACE(Trace_Warning, "readParameter: read position at end of token!");
        return false;
    }
    if (failure == FieldFailure::BadLength) {
        AUTH_TRACE(Trace_Warning, "readlength: read length at end of token!");
        return false;
    }
    // From here on the prefix counts as consumed even if the read fails, so the field cannot be
    // retried. Ask readParameter(size_t&) for the length first when the capacity is in doubt.
    m_pReadPosition = field;
    if (buffer.m_Length < fieldLength) {
        AUTH_TRACE(Trace_Warning, "readlength: read more than data!");
        return false;
    }
    if (failure == FieldFailure::OutOfBounds) {
        AUTH_TRACE(Trace_Warning, "readlength: read position at end of token!");
        return false;
    }
    // With a null destination nothing is copied, but the length is delivered and the field
    // skipped. The capacity given in m_Length must still cover the field.
    if (buffer.m_pData != nullptr && fieldLength != 0)
        std::memcpy(const_cast<void*>(buffer.m_pData), field, fieldLength);
    buffer.m_Length = fieldLength;
    m_pReadPosition = field + fieldLength;
    return true;
}

bool CodecSQL::readParameter(ubxc::string& text) {
    const unsigned char* field = nullptr;
    size_t fieldLength = 0;
    FieldFailure failure = nextField(field, fieldLength);
    if (failure == FieldFailure::AtEnd) {
        AUTH_TRACE(Trace_Warning, "readParameter(string): read position at end of token!");
        return false;
    }
    if (failure == FieldFailure::BadLength) {
        AUTH_TRACE(Trace_Warning, "length: read length at end of token!");
        return false;
    }
    m_pReadPosition = field;
    if (failure == FieldFailure::OutOfBounds) {
        AUTH_TRACE(Trace_Warning, "length: read position at end of token!");
        return false;
    }
    // The length is passed along, so zero bytes inside the field do not cut it short.
    text.assign(reinterpret_cast<const char*>(field), fieldLength);
    m_pReadPosition = field + fieldLength;
    return true;
}

// Hands out a pointer into the payload without copying. It goes stale when the codec writes,
// appends, assigns, clears or splices its own block, or ends.
bool CodecSQL::getParameter(void*& data, size_t& length) {
    const unsigned char* field = nullptr;
    size_t fieldLength = 0;
    FieldFailure failure = nextField(field, fieldLength);
    if (failure == FieldFailure::AtEnd) {
        AUTH_TRACE(Trace_Warning, "getParameter: read position at end of token!");
        return false;
    }
    if (failure == FieldFailure::BadLength) {
        AUTH_TRACE(Trace_Warning, "getParameter: read length at end of token!");
        return false;
    }
    m_pReadPosition = field;
    if (failure == FieldFailure::OutOfBounds) return false;
    data = const_cast<unsigned char*>(field);
    length = fieldLength;
    m_pReadPosition = field + fieldLength;
    return true;
}

bool CodecSQL::getParameter(Common::Buffer& buffer) {
    void* data = nullptr;
    size_t length = 0;
    if (!getParameter(data, length)) {
        AUTH_TRACE(Trace_Warning, "getParameter(Buffer): getParameter(void*,size_t) failed");
        return false;
    }
    // The caller's buffer is set only on success; a failed read leaves it as it was.
    buffer.m_pData = data;
    buffer.m_Length = length;
    return true;
}

bool CodecSQL::read(size_t& length) {
    // The length is delivered even when the result is false.
    length = m_Length;
    return m_Data != nullptr && m_Length >= 2;
}

bool CodecSQL::get(void*& data, size_t& length) {
    if (m_Data == nullptr) {
        AUTH_TRACE(Trace_Warning, "get: m_Data is NULL");
        return false;
    }
    if (m_Length < 2) {
        AUTH_TRACE(Trace_Warning, "get: m_Length=", m_Length);
        return false;
    }
    // The whole payload, count bytes included and regardless of the read position. The codec keeps
    // ownership, so the caller must not free it.
    data = m_Data;
    length = m_Length;
    return true;
}

bool CodecSQL::get(Common::Buffer& buffer) {
    void* data = nullptr;
    size_t length = 0;
    if (!get(data, length)) {
        AUTH_TRACE(Trace_Warning, "get(Buffer): get(void*,size_t) failed");
        return false;
    }
    buffer.m_pData = data;
    buffer.m_Length = length;
    return true;
}

// Moves the first wanted fields into a new codec and keeps the rest here. Fields are taken from
// the read position while the count covers the whole payload, so call it before any field has been
// read. With three fields and wanted 1, the result holds one and this codec two.
ubxc::smart_ptr<Codec> CodecSQL::splice(unsigned int wanted) {
    if (m_Data == nullptr || m_Length < 2) {
        AUTH_CODEC_TRACE(Trace_Debug, "splice: data is NULL!");
        return {};
    }
    // The count in either byte order, as every other reader takes it: read
    // as little-endian only, a count written high byte first (0x00 0x03)
    // would be 768 and the rest's count written back garbage.
    unsigned int count = 0;
    if (!decodeParameterCount(m_Data, count)) return {};  // traced there
    if (count < wanted) {
        AUTH_TRACE(Trace_Error, "splice: count(", count, ") < wanted(", wanted, ")");
        return {};
    }
    // Logon code answers by its result, never by an exception.
    ubxc::smart_ptr<Codec> subset;
    if (new (std::nothrow, subset, m_Allocator) CodecSQL(m_Allocator, true, nullptr, 0) == nullptr) {
        AUTH_TRACE(Trace_Error, "splice: cannot allocate subset!");
        return {};
    }
    for (unsigned int i = 0; i < wanted; ++i) {
        void* data = nullptr;
        size_t length = 0;
        if (!getParameter(data, length)) {
            AUTH_TRACE(Trace_Warning, "splice: getParameter(void*,size_t) failed");
            return {};
        }
        if (!subset->writeParameter(data, length)) {
            AUTH_TRACE(Trace_Warning, "splice: writeParameter(void*,size_t) failed");
            return {};
        }
    }
    const unsigned char* position = readPosition();
    size_t rest = static_cast<size_t>(m_Data + m_Length - position);
    // Nothing remains, so this codec ends up without a payload rather than with a header
    // announcing zero fields.
    if (wanted == count || rest == 0) {
        AUTH_CODEC_TRACE(Trace_Debug, "splice: clearing token, returning subset");
        clear();
        return subset;
    }
    auto* block = static_cast<unsigned char*>(m_Allocator.allocateNoThrow(rest + 2));
    if (block == nullptr) {
        AUTH_TRACE(Trace_Error, "splice: cannot allocate remaining data!");
        return {};
    }
    // The rest needs a header of its own: 3 fields less 1 gives 02 00, low byte first.
    unsigned int left = count - wanted;
    block[0] = static_cast<unsigned char>(left);
    block[1] = static_cast<unsigned char>(left >> 8);
    // Position points into the old block, so the copy must precede replacePayload, which wipes and
    // frees that block.
    std::memcpy(block + 2, position, rest);
    if (m_DeallocateOnDestroy) {
        replacePayload(block, rest + 2);
    } else {
        // Borrowed bytes are left untouched. From here on the codec owns its payload and accepts
        // writes.
        m_Data = block;
        m_Length = rest + 2;
        m_DeallocateOnDestroy = true;
        m_pReadPosition = nullptr;
    }
    return subset;
}

} // namespace Authentication
