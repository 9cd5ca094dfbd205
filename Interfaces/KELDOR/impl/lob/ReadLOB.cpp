// Reading one LOB value in chunks: the descriptor of the row, the chunk
// cycle (request, update, transfer), the binary and character transfers,
// find-LOB entries and the keep-alive clone.
//
// Positions of character LOBs count what the server counts: UTF-16 code
// units. In the CESU-8 the server sends, every sequence is one unit (a
// supplementary character is two 3-byte surrogate sequences), so chunk
// sizes, read positions and the transfer's walk all step one unit per
// lead byte. A transfer delivers whole characters only: it never ends a
// piece between the two halves of a pair.
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Encoding/EncodedString.hpp"
#include "Encoding/stringconversion.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR::Conversion {

namespace {

uint64_t loadU64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

uint32_t loadU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes of the CESU-8 character that begins with b; 0 for a byte that
// cannot begin one.
unsigned leadLength(unsigned char b) {
    if (b < 0x80) return 1;
    if (b < 0xC0) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF8) return 4;
    if (b < 0xFC) return 5;
    return 6;
}

// Steps `count` characters forward in [data, data + length); a byte that
// begins no character or a character running past the end moves to the end.
uint64_t stepCharacters(const unsigned char* data, uint64_t length, int64_t count) {
    uint64_t pos = 0;
    for (int64_t i = 0; i < count && pos < length; ++i) {
        const unsigned n = leadLength(data[pos]);
        if (n == 0 || pos + n > length) return length;
        pos += n;
    }
    return pos;
}

// Whether [data, data + length) ends where a character ends: no first byte
// of length 0 and no character running past the end.
bool endsOnCharacter(const unsigned char* data, uint64_t length) {
    uint64_t pos = 0;
    while (pos < length) {
        const unsigned n = leadLength(data[pos]);
        if (n == 0 || pos + n > length) return false;
        pos += n;
    }
    return true;
}

// The bytes of [data, data + length) before a surrogate pair that the data
// cuts off at its end: a high surrogate (ED A0..AF xx in CESU-8), alone or
// with the first bytes of its low half (ED B0..BF), waits there for the
// rest of the pair.
uint64_t beforeCutPair(const unsigned char* data, uint64_t length) {
    for (uint64_t back = 3; back <= 5 && back <= length; ++back) {
        const unsigned char* high = data + length - back;
        if (high[0] != 0xED || (high[1] & 0xF0) != 0xA0) continue;
        const bool lowBegun = back == 3 || (high[3] == 0xED && (back == 4 || (high[4] & 0xF0) == 0xB0));
        return lowBegun ? length - back : length;
    }
    return length;
}

// The characters of CESU-8 text in [data, data + length): a surrogate pair
// (a high and a low surrogate sequence) counts once.
int64_t textCharacters(const unsigned char* data, uint64_t length) {
    int64_t count = 0;
    for (uint64_t pos = 0; pos < length; ++count) {
        const unsigned n = leadLength(data[pos]);
        if (n == 0 || pos + n > length) return count + 1;
        const bool high = n == 3 && data[pos] == 0xED && (data[pos + 1] & 0xF0) == 0xA0;
        const bool lowFollows = pos + 6 <= length && data[pos + 3] == 0xED && (data[pos + 4] & 0xF0) == 0xB0;
        pos += high && lowFollows ? 6 : n;
    }
    return count;
}

// The longest value a descriptor may give: the length indicators count up
// to four bytes a character in a signed 64-bit number.
constexpr uint64_t kLongestValue = (uint64_t(INT64_MAX) >> 2) - 1;

// The type code of the LOB kind a descriptor names (25 CLOB, 26 NCLOB,
// 27 BLOB); 0 when it names none.
unsigned char kindNamedBy(unsigned char valueSourceType) {
    switch (valueSourceType) {
    case LOBSourceType_CLOB: return 25;
    case LOBSourceType_NCLOB: return 26;
    case LOBSourceType_BLOB: return 27;
    default: return 0;
    }
}

unsigned char sourceTypeOf(unsigned char typecode, unsigned char valueSourceType, bool& known) {
    known = true;
    switch (typecode) {
    case 25: return 25;
    case 26: case 32: case 51: case 53: return 26;
    case 27: return 27;
    case 31: { const unsigned char named = kindNamedBy(valueSourceType); return named != 0 ? named : 27; }
    default: known = false; return 0;
    }
}

// Whether the descriptor of a value names another LOB kind (or none) than
// the one its type code is read as. Read as that kind, its bytes would be
// taken for other characters or bytes, so the reply does not match its
// description. A locator takes its kind from the descriptor; BINTEXT, a
// binary type read as NCLOB, fixes no kind its descriptor must name.
bool namesOtherKind(unsigned char typecode, unsigned char valueSourceType) {
    bool known = false;
    const unsigned char described = sourceTypeOf(typecode, valueSourceType, known);
    if (!known || typecode == 31 || typecode == 53) return false;
    return kindNamedBy(valueSourceType) != described;
}

// The bytes of the smallest character of a host encoding, and of its terminator.
int64_t unitBytes(KELDOR_StringEncodingType::Encoding encoding) {
    switch (encoding) {
    case KELDOR_StringEncodingType::UCS2:
    case KELDOR_StringEncodingType::UCS2Swapped:
    case KELDOR_StringEncodingType::UTF16BE:
    case KELDOR_StringEncodingType::UTF16LE: return 2;
    case KELDOR_StringEncodingType::UCS4BE:
    case KELDOR_StringEncodingType::UCS4LE: return 4;
    default: return 1;
    }
}

}  // namespace

RawExecuteLOBDescriptor RawExecuteLOBDescriptor::read(const unsigned char* value) {
    RawExecuteLOBDescriptor d;
    d.m_SourceType = value[0];
    d.m_Options = value[1];
    d.m_CharacterSize = loadU64(value + 4);
    d.m_ByteSize = loadU64(value + 12);
    std::memcpy(d.m_LocatorID, value + 20, 8);
    d.m_ChunkSize = loadU32(value + 28);
    return d;
}

int64_t ReadLOB::countCharacters(const unsigned char* data, uint64_t length) {
    int64_t count = 0;
    uint64_t pos = 0;
    while (pos < length) {
        const unsigned n = leadLength(data[pos]);
        ++count;
        if (n == 0 || pos + n >= length) break;
        pos += n;
    }
    return count;
}

// A chunk contradicts the value's lengths when it reaches past the value's
// last byte (binary) or character, when it is the last one and ends before
// them, or when, read from the value's start and ending where a character
// ends, it holds all of the value's bytes but not all of its characters, or
// all characters but not all bytes. A binary value counts its positions in
// bytes: its character length is not used.
bool ReadLOB::contradictsLengths(const unsigned char* chunk, uint64_t size, int64_t position, bool last) const {
    if (position < 1) return false;
    const uint64_t before = uint64_t(position - 1);
    if (isBinary()) return before + size > m_bytesize || (last && before + size < m_bytesize);
    const uint64_t characters = uint64_t(countCharacters(chunk, size));
    if (before + characters > m_charactersize || (last && before + characters < m_charactersize)) return true;
    if (before != 0) return false;
    if (size > m_bytesize || (last && size < m_bytesize)) return true;
    if (!endsOnCharacter(chunk, size)) return false;
    return (size == m_bytesize) != (characters == m_charactersize);
}

KELDOR_Retcode ReadLOB::refuseReply(ConnectionItem& citem) const {
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
    return KELDOR_NOT_OK;
}

ReadLOB::ReadLOB(int32_t column, int64_t row, unsigned char locatortype, const unsigned char* resultdata,
                 int clientconnectionid, bool storedata, ConnectionItem& citem, uint64_t valueLength)
    : m_column(column), m_row(row), m_sourcetype(27), m_readoffset(1), m_bytesize(0), m_charactersize(0),
      m_must_reset(false), m_chunkpos(0), m_chunksize(0), m_chunksize_characters(0), m_status(0),
      m_longdata(nullptr), m_connection(citem.getConnection()), m_datastatus(NONE), m_chunk_leftover(),
      m_chunk_leftover_size(0), m_nextchunk_requested(false), m_nextchunk_pos(0), m_nextchunk_size(0),
      m_nextchunk_relative(false), m_keepalive(false), m_useabsoluteoffset(false) {
    TranslatorCall call(citem, "ReadLOB::ReadLOB");
    if (resultdata == nullptr || valueLength < 2) {
        m_valid = false;
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
        return;
    }
    bool known = false;
    if (resultdata[1] & LOBOptions_NullIndicator) {
        m_sourcetype = sourceTypeOf(locatortype, resultdata[0], known);
        m_status = resultdata[1];
        if (!known) errorOf(citem).setRuntimeError(citem, KELDOR_ERR_LOB_INVALID_I, int(column));
        return;
    }
    // The descriptor and the chunk that came with it must lie within the
    // result data, the chunk cannot be longer than the value, and the
    // descriptor must be of the kind the value is described as.
    const RawExecuteLOBDescriptor d = valueLength >= RawExecuteLOBDescriptor::Size
                                          ? RawExecuteLOBDescriptor::read(resultdata)
                                          : RawExecuteLOBDescriptor();
    const bool withData = valueLength >= RawExecuteLOBDescriptor::Size && (d.m_Options & LOBOptions_DataIncluded);
    const bool included = withData && d.m_ChunkSize != 0;
    if (valueLength < RawExecuteLOBDescriptor::Size ||
        (included && (valueLength - RawExecuteLOBDescriptor::Size < d.m_ChunkSize || d.m_ChunkSize > d.m_ByteSize)) ||
        d.m_ByteSize > kLongestValue || d.m_CharacterSize > kLongestValue ||
        namesOtherKind(locatortype, d.m_SourceType)) {
        m_valid = false;
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
        return;
    }
    m_sourcetype = sourceTypeOf(locatortype, d.m_SourceType, known);
    m_bytesize = d.m_ByteSize;
    m_charactersize = d.m_CharacterSize;
    // Checked before the lengths reach anyone who sizes a buffer by them.
    if (withData && contradictsLengths(resultdata + RawExecuteLOBDescriptor::Size, d.m_ChunkSize, 1,
                                       d.m_Options & LOBOptions_Last_Data)) {
        m_valid = false;
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
        return;
    }
    m_locatorid = LocatorID(d.m_LocatorID, clientconnectionid);
    m_status = d.m_Options;
    if (included) {
        const unsigned char* chunk = resultdata + RawExecuteLOBDescriptor::Size;
        m_chunksize = d.m_ChunkSize;
        m_chunksize_characters = isBinary() ? int64_t(m_chunksize) : countCharacters(chunk, m_chunksize);
        m_chunkpos = 1;
        m_chunkbytepos = 1;
        m_datastatus = EXECUTE;
        if (storedata) {
            m_longdata = static_cast<unsigned char*>(m_connection->allocator().allocate(m_chunksize));
            std::memcpy(m_longdata, chunk, m_chunksize);
        }
    }
}

ReadLOB::ReadLOB(int64_t lobindex, ConnectionItem& citem, const ReadLOB& source, const ResultSetID& resultsetid)
    : m_column(1), m_row(lobindex), m_sourcetype(source.m_sourcetype), m_readoffset(source.m_readoffset),
      m_bytesize(source.m_bytesize), m_charactersize(source.m_charactersize), m_must_reset(source.m_must_reset),
      m_chunkpos(source.m_chunkpos), m_chunksize(0), m_chunksize_characters(0), m_locatorid(source.m_locatorid),
      m_status(source.m_status), m_longdata(nullptr), m_connection(citem.getConnection()),
      m_datastatus(source.m_datastatus), m_chunk_leftover(), m_chunk_leftover_size(source.m_chunk_leftover_size),
      m_nextchunk_requested(false), m_nextchunk_pos(0), m_nextchunk_size(0), m_nextchunk_relative(false),
      m_keepalive(true), m_useabsoluteoffset(true), m_resultsetid(resultsetid), m_valid(source.m_valid) {
    std::memcpy(m_chunk_leftover, source.m_chunk_leftover, sizeof m_chunk_leftover);
    m_chunkbytepos = source.m_chunkbytepos;
    if (source.m_longdata != nullptr && source.m_chunksize != 0) {
        m_longdata = static_cast<unsigned char*>(m_connection->allocator().allocate(source.m_chunksize));
        std::memcpy(m_longdata, source.m_longdata, source.m_chunksize);
        m_chunksize = source.m_chunksize;
        m_chunksize_characters = source.m_chunksize_characters;
    }
}

ReadLOB::~ReadLOB() { clearData(); }

void ReadLOB::clearData() {
    if (m_longdata != nullptr) {
        m_connection->allocator().deallocate(m_longdata);
        m_longdata = nullptr;
    }
}

void ReadLOB::discardChunk() {
    clearData();
    m_chunkpos = 0;
    m_chunkbytepos = 0;
    m_nextchunk_bytepos = 0;
    m_chunksize = 0;
    m_chunksize_characters = 0;
    m_chunk_leftover_size = 0;
    m_nextchunk_requested = false;
    if (m_datastatus != CLOSED) m_datastatus = NONE;
}

// The chunk goes with its data: a later read of the value (through another
// handle of it) finds no chunk whose bytes are gone and asks the server.
KELDOR_Retcode ReadLOB::close() {
    discardChunk();
    m_datastatus = CLOSED;
    return KELDOR_OK;
}

const unsigned char* ReadLOB::getReadData(const unsigned char* readdata, int64_t characteroffset) const {
    const bool fromRow = readdata != nullptr && m_datastatus != READLOB;
    const unsigned char* chunk = fromRow ? readdata + RawExecuteLOBDescriptor::Size : m_longdata;
    if (chunk == nullptr) return nullptr;
    if (isBinary()) return chunk + characteroffset;
    return chunk + stepCharacters(chunk, m_chunksize, characteroffset);
}

void ReadLOB::requestLOBChunk(int64_t position, int64_t bytelength, int encoding) {
    m_nextchunk_relative = m_chunkpos + m_chunksize_characters == position && !m_useabsoluteoffset;
    m_nextchunk_requested = true;
    m_nextchunk_pos = position;
    int64_t length = bytelength;
    if (encoding == KELDOR_StringEncodingType::UCS2 || encoding == KELDOR_StringEncodingType::UCS2Swapped)
        length /= 2;
    if (length < 0) length = 0;
    m_nextchunk_size = static_cast<uint32_t>(std::min<int64_t>(length, MaxChunkRequest));
}

KELDOR_Retcode ReadLOB::addReadLOBDescriptor(Communication::Protocol::ReadLOBRequestPart& p) {
    p.addLOBRequest(m_locatorid.m_locatorid, static_cast<long>(m_nextchunk_pos), m_nextchunk_size);
    return KELDOR_OK;
}

unsigned char* ReadLOB::chunkBuffer(uint64_t size) {
    if (m_longdata != nullptr && m_chunksize >= size) return m_longdata;
    clearData();
    if (size == 0) return nullptr;
    m_longdata = static_cast<unsigned char*>(m_connection->allocator().allocateNoThrow(size));
    return m_longdata;
}

KELDOR_Retcode ReadLOB::update(unsigned char options, int64_t length, const unsigned char* data,
                               ConnectionItem& citem) {
    TranslatorCall call(citem, "ReadLOB::update");
    if (length < 0 || (length > 0 && data == nullptr) ||
        uint64_t(length) + m_chunk_leftover_size > UINT32_MAX) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    const unsigned char statusBefore = m_status;
    // The new chunk's first byte: where the transfer that asked for it
    // said, behind the chunk at hand for a continuation, else known only at
    // the value's start.
    const int64_t byteposition = m_nextchunk_bytepos != 0                       ? m_nextchunk_bytepos
                                 : m_nextchunk_relative && m_chunkbytepos != 0 ? m_chunkbytepos + m_chunksize
                                 : m_nextchunk_pos == 1                        ? 1
                                                                               : 0;
    m_nextchunk_bytepos = 0;
    m_chunkpos = m_nextchunk_relative ? m_chunkpos + m_chunksize_characters : m_nextchunk_pos;
    m_nextchunk_requested = false;
    m_datastatus = READLOB;
    m_status = options;
    const uint64_t size = m_chunk_leftover_size + uint64_t(length);
    // The carried-over bytes may be the buffer's own first bytes: keep them apart.
    unsigned char leftover[sizeof m_chunk_leftover];
    std::memcpy(leftover, m_chunk_leftover, m_chunk_leftover_size);
    unsigned char* buffer = chunkBuffer(size);
    if (buffer == nullptr && size != 0) {
        // Nothing of the chunk stays: not its options (a last chunk's mark
        // would refuse the next read) and not the previous chunk's length
        // in characters, so the next read asks for its position afresh.
        errorOf(citem).addMemoryAllocationFailed(1);
        discardChunk();
        m_status = statusBefore;
        return call.result(KELDOR_NOT_OK);
    }
    if (m_chunk_leftover_size != 0) std::memcpy(buffer, leftover, m_chunk_leftover_size);
    if (length != 0) std::memmove(buffer + m_chunk_leftover_size, data, size_t(length));
    m_chunksize = static_cast<uint32_t>(size);
    m_chunksize_characters = isBinary() ? int64_t(m_chunksize) : countCharacters(buffer, m_chunksize);
    // The carried-over units stand before the position asked for.
    if (m_chunk_leftover_size != 0) m_chunkpos -= countCharacters(leftover, m_chunk_leftover_size);
    m_chunkbytepos = byteposition > int64_t(m_chunk_leftover_size) ? byteposition - int64_t(m_chunk_leftover_size) : 0;
    m_chunk_leftover_size = 0;
    m_nextchunk_pos = 0;
    m_nextchunk_size = 0;
    if (contradictsLengths(buffer, m_chunksize, m_chunkpos, options & LOBOptions_Last_Data)) {
        // Nothing of a refused chunk is kept for a later read to hand out:
        // the next read asks for the chunk again.
        discardChunk();
        m_status = statusBefore;
        return call.result(refuseReply(citem));
    }
    return call.result(KELDOR_OK);
}

// A request for nothing is never sent: a buffer without room for one unit
// is full.
KELDOR_Retcode ReadLOB::needData(int64_t position, int64_t length, int encoding) {
    requestLOBChunk(position, length, encoding);
    if (m_nextchunk_size != 0) return KELDOR_NEED_DATA;
    m_nextchunk_requested = false;
    return KELDOR_DATA_TRUNC;
}

KELDOR_Retcode ReadLOB::bytesLeft(KELDOR_Length* lengthindicator, int64_t position) const {
    if (lengthindicator != nullptr) *lengthindicator = KELDOR_Length(m_bytesize) + 1 - position;
    return uint64_t(position) > m_bytesize ? KELDOR_OK : KELDOR_DATA_TRUNC;
}

KELDOR_Retcode ReadLOB::charactersLeft(KELDOR_Length* lengthindicator, int64_t position,
                                       KELDOR_StringEncodingType::Encoding encoding) const {
    using Enc = KELDOR_StringEncodingType;
    const int64_t remaining = int64_t(m_charactersize) + 1 - position;
    if (lengthindicator != nullptr) {
        *lengthindicator = encoding == Enc::Ascii                                   ? remaining
                           : (encoding == Enc::UCS2 || encoding == Enc::UCS2Swapped) ? 2 * remaining
                                                                                     : 0;
    }
    if (uint64_t(position) > m_charactersize) return KELDOR_OK;
    if (encoding == Enc::UTF8 && lengthindicator != nullptr) *lengthindicator = KELDOR_IND_NO_TOTAL;
    return KELDOR_DATA_TRUNC;
}

void ReadLOB::traceRange(TranslatorCall& call, int64_t dataend) const {
    if (auto* os = call.arguments()) {
        *os << "m_chunkpos=" << m_chunkpos << ubxc::endl << "m_chunksize_characters=" << m_chunksize_characters
            << ubxc::endl << "datastart=" << m_chunkpos << ubxc::endl << "dataend=" << dataend << ubxc::endl;
    }
}

KELDOR_Retcode ReadLOB::checkStoreLOB(void*, KELDOR_Retcode rc, ConnectionItem&) const { return rc; }

// A read from past the end of a value whose data the row did not carry:
// the descriptor's length already tells there is nothing, as a chunk at
// hand tells it otherwise; the server would answer with an empty last chunk.
bool ReadLOB::readsPastTheEnd(int64_t position, uint64_t length) { return length != 0 && uint64_t(position) > length; }

KELDOR_Retcode ReadLOB::noDataPastTheEnd(void* data, KELDOR_Length* lengthindicator, ConnectionItem& citem) const {
    if (lengthindicator != nullptr) *lengthindicator = 0;
    return checkStoreLOB(data, KELDOR_NO_DATA_FOUND, citem);
}

KELDOR_Retcode ReadLOB::transferBinaryStream(const unsigned char* readdata, void* data, KELDOR_Length datalength,
                                             KELDOR_Length* lengthindicator, KELDOR_Length& offset,
                                             ConnectionItem& citem) {
    if (!isBinary()) return transferCharacterBytes(readdata, data, datalength, lengthindicator, offset, citem);
    TranslatorCall call(citem, "ReadLOB::transferBinaryStream");
    if (auto* os = call.arguments()) {
        *os << "datalength=" << datalength << ubxc::endl << "offset=" << offset << ubxc::endl;
    }
    const int64_t R = m_readoffset;
    const int64_t free = datalength - offset;
    if (m_must_reset) {
        m_must_reset = false;
        return call.result(checkStoreLOB(data, needData(R, free, 0), citem));
    }
    if (m_status & LOBOptions_NullIndicator) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_ERROR_LONGDESCRIPTOR);
        return call.result(KELDOR_NOT_OK);
    }
    // A buffer without room takes nothing, so nothing is asked of the server.
    const bool noRoom = free <= 0 && uint64_t(R) <= m_bytesize;
    if (!(m_status & LOBOptions_DataIncluded)) {
        if (auto* os = get_tracestream(&citem, TRACE_DEBUG)) *os << "NO DATA" << ubxc::endl;
        if (readsPastTheEnd(R, m_bytesize)) return call.result(noDataPastTheEnd(data, lengthindicator, citem));
        if (noRoom) return call.result(checkStoreLOB(data, bytesLeft(lengthindicator, R), citem));
        return call.result(checkStoreLOB(data, needData(R, free, 0), citem));
    }
    if (m_nextchunk_requested) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_GETVAL_REQUIRED);
        return call.result(KELDOR_NOT_OK);
    }
    if (m_bytesize == 0) {
        if (lengthindicator != nullptr) *lengthindicator = 0;
        return call.result(checkStoreLOB(data, KELDOR_OK, citem));
    }
    const int64_t S = m_chunkpos;
    const int64_t E = S + int64_t(m_chunksize);
    traceRange(call, E);
    if (R < S || R > E) {
        if (uint64_t(R) > m_charactersize) {
            if (lengthindicator != nullptr) *lengthindicator = 0;
            return call.result(checkStoreLOB(data, KELDOR_NO_DATA_FOUND, citem));
        }
        if (noRoom) return call.result(checkStoreLOB(data, bytesLeft(lengthindicator, R), citem));
        return call.result(checkStoreLOB(data, needData(R, free, 0), citem));
    }
    if (free <= 0) return call.result(checkStoreLOB(data, bytesLeft(lengthindicator, R), citem));
    const int64_t available = int64_t(m_chunksize) - (R - S);
    const unsigned char* source = available > 0 ? getReadData(readdata, R - S) : nullptr;
    if (available > 0 && source == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_GETVAL_REQUIRED);
        return call.result(KELDOR_NOT_OK);
    }
    if (auto* os = call.arguments()) {
        *os << "sourcebyteoffset=" << (R - S) << ubxc::endl << "available_bytes=" << available << ubxc::endl;
    }
    const int64_t n = std::min(free, available);
    if (n > 0) std::memcpy(static_cast<unsigned char*>(data) + offset, source, size_t(n));
    if (lengthindicator != nullptr && *lengthindicator == 0) *lengthindicator = KELDOR_Length(m_bytesize) + 1 - R;
    m_readoffset = R + n;
    offset += n;
    if (n == free)
        return call.result(checkStoreLOB(data, uint64_t(m_readoffset) > m_bytesize ? KELDOR_OK : KELDOR_DATA_TRUNC, citem));
    // The chunk ran out before the buffer. The value is complete when its
    // last byte was copied and its length in positions is reached too. The
    // data ending before one of its two lengths, the chunk reaching the end
    // its length in positions gives, or a chunk the server marked as the
    // last one contradict the descriptor: the bytes the descriptor promised
    // never come.
    const bool bytesDone = uint64_t(m_readoffset) > m_bytesize;
    const bool positionsDone = uint64_t(m_readoffset) > m_charactersize;
    if (bytesDone && positionsDone) return call.result(checkStoreLOB(data, KELDOR_OK, citem));
    if (bytesDone || uint64_t(E) > m_charactersize || (m_status & LOBOptions_Last_Data))
        return call.result(refuseReply(citem));
    return call.result(checkStoreLOB(data, needData(m_readoffset, free - n, 0), citem));
}

// The bytes of a character LOB as they are. Its read position counts bytes
// here, while the server positions character LOBs by characters: chunks are
// taken in order from the value's start, each one beginning at the first
// character that the last one did not hold whole, and the byte position of
// each chunk is carried from one to the next. A read that starts before the
// chunk at hand (or with none) asks for the value again from its start.
KELDOR_Retcode ReadLOB::transferCharacterBytes(const unsigned char* readdata, void* data, KELDOR_Length datalength,
                                               KELDOR_Length* lengthindicator, KELDOR_Length& offset,
                                               ConnectionItem& citem) {
    TranslatorCall call(citem, "ReadLOB::transferCharacterBytes");
    if (auto* os = call.arguments()) {
        *os << "datalength=" << datalength << ubxc::endl << "offset=" << offset << ubxc::endl;
    }
    const int64_t R = m_readoffset;
    const int64_t free = datalength - offset;
    if (m_status & LOBOptions_NullIndicator) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_ERROR_LONGDESCRIPTOR);
        return call.result(KELDOR_NOT_OK);
    }
    if (m_nextchunk_requested) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_GETVAL_REQUIRED);
        return call.result(KELDOR_NOT_OK);
    }
    if (m_bytesize == 0) {
        if (lengthindicator != nullptr) *lengthindicator = 0;
        return call.result(KELDOR_OK);
    }
    if (uint64_t(R) > m_bytesize) return call.result(noDataPastTheEnd(data, lengthindicator, citem));
    if (free <= 0) return call.result(bytesLeft(lengthindicator, R));
    const unsigned char* chunk = getReadData(readdata, 0);
    const bool atHand = !m_must_reset && (m_status & LOBOptions_DataIncluded) && chunk != nullptr &&
                        m_chunkbytepos != 0 && m_chunkbytepos <= R;
    m_must_reset = false;
    if (!atHand) return call.result(needCharacterBytes(nullptr, free));
    const int64_t end = m_chunkbytepos + int64_t(m_chunksize);
    if (R >= end) return call.result(needCharacterBytes(chunk, free));
    const int64_t n = std::min(free, end - R);
    std::memcpy(static_cast<unsigned char*>(data) + offset, chunk + (R - m_chunkbytepos), size_t(n));
    if (lengthindicator != nullptr && *lengthindicator == 0) *lengthindicator = KELDOR_Length(m_bytesize) + 1 - R;
    m_readoffset = R + n;
    offset += n;
    if (uint64_t(m_readoffset) > m_bytesize) return call.result(KELDOR_OK);
    if (n == free) return call.result(KELDOR_DATA_TRUNC);
    return call.result(needCharacterBytes(chunk, free - n));
}

KELDOR_Retcode ReadLOB::needCharacterBytes(const unsigned char* chunk, int64_t length) {
    if (chunk == nullptr) {
        requestLOBChunk(1, length, 0);
        m_nextchunk_bytepos = 1;
        return KELDOR_NEED_DATA;
    }
    // The chunk after the one at hand starts with its first character
    // that is not whole in it (the row's data may cut one).
    uint64_t whole = 0;
    int64_t characters = 0;
    while (whole < m_chunksize) {
        const unsigned n = leadLength(chunk[whole]);
        if (n == 0 || whole + n > m_chunksize) break;
        whole += n;
        ++characters;
    }
    requestLOBChunk(m_chunkpos + characters, length, 0);
    m_nextchunk_bytepos = m_chunkbytepos + int64_t(whole);
    return KELDOR_NEED_DATA;
}

KELDOR_Retcode ReadLOB::transferStream(const unsigned char* readdata, void* data, KELDOR_Length datalength,
                                       KELDOR_Length* lengthindicator, KELDOR_Length& offset,
                                       KELDOR_StringEncodingType::Encoding encoding, bool terminate,
                                       bool ascii7bit, ConnectionItem& citem, unsigned*) {
    using Enc = KELDOR_StringEncodingType;
    TranslatorCall call(citem, "ReadLOB::transferStream");
    if (auto* os = call.arguments()) {
        *os << "datalength=" << datalength << ubxc::endl << "offset=" << offset << ubxc::endl
            << "encoding=" << int(encoding) << ubxc::endl << "terminate=" << terminate << ubxc::endl;
    }
    const int64_t tsize = unitBytes(encoding);
    int64_t usable = terminate ? datalength - tsize : datalength;
    if (usable < 0) usable = 0;
    const int64_t free = usable - offset;
    const int64_t R = m_readoffset;
    unsigned char* out = static_cast<unsigned char*>(data);
    if (m_must_reset) {
        m_must_reset = false;
        return call.result(checkStoreLOB(data, needData(R, free, encoding), citem));
    }
    if (m_status & LOBOptions_NullIndicator) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_ERROR_LONGDESCRIPTOR);
        return call.result(KELDOR_NOT_OK);
    }
    // A buffer without room for one unit takes nothing, so nothing is asked
    // of the server (a request for nothing would never end).
    const bool noRoom = free < unitBytes(encoding);
    if (!(m_status & LOBOptions_DataIncluded)) {
        if (auto* os = get_tracestream(&citem, TRACE_DEBUG)) *os << "NO DATA" << ubxc::endl;
        if (readsPastTheEnd(R, m_charactersize))
            return call.result(noDataPastTheEnd(data, lengthindicator, citem));
        if (noRoom && uint64_t(R) <= m_charactersize)
            return call.result(checkStoreLOB(data, charactersLeft(lengthindicator, R, encoding), citem));
        return call.result(checkStoreLOB(data, needData(R, free, encoding), citem));
    }
    if (m_nextchunk_requested) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_GETVAL_REQUIRED);
        return call.result(KELDOR_NOT_OK);
    }
    if (m_charactersize == 0) {
        if (lengthindicator != nullptr) *lengthindicator = 0;
        if (terminate && usable > 0) std::memset(out + offset, 0, size_t(tsize));
        return call.result(checkStoreLOB(data, KELDOR_OK, citem));
    }
    const int64_t S = m_chunkpos;
    const int64_t E = S + m_chunksize_characters;
    traceRange(call, E);
    if (R < S || R > E) {
        if (uint64_t(R) > m_charactersize) {
            if (lengthindicator != nullptr) *lengthindicator = 0;
            return call.result(checkStoreLOB(data, KELDOR_NO_DATA_FOUND, citem));
        }
        if (noRoom) return call.result(checkStoreLOB(data, charactersLeft(lengthindicator, R, encoding), citem));
        return call.result(checkStoreLOB(data, needData(R, free, encoding), citem));
    }
    if (noRoom) return call.result(checkStoreLOB(data, charactersLeft(lengthindicator, R, encoding), citem));
    // Within the chunk at hand the read position is at least 1.
    const int64_t remaining = int64_t(m_charactersize) + 1 - R;
    // A read that ends the value reports the bytes it delivered in every
    // encoding: UTF-8's indicator said "no total" while the read went on, and
    // a count of characters is not the bytes of a host encoding (a surrogate
    // pair is two characters and one UCS-4 character).
    auto completed = [&]() {
        if (lengthindicator != nullptr) *lengthindicator = offset;
        return KELDOR_OK;
    };
    // Copy: from the read position's unit in the chunk to the chunk's end.
    const unsigned char* chunk = getReadData(readdata, 0);
    if (chunk == nullptr && m_chunksize != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_GETVAL_REQUIRED);
        return call.result(KELDOR_NOT_OK);
    }
    const uint64_t start = chunk != nullptr ? stepCharacters(chunk, m_chunksize, R - S) : 0;
    const uint64_t available = m_chunksize - start;
    // A pair cut off by the end of a chunk that is not the value's last is
    // converted together with its rest from the next chunk: converted at once,
    // its high half alone could end the piece.
    const uint64_t convertible = uint64_t(E) <= m_charactersize ? beforeCutPair(chunk + start, available) : available;
    uint64_t written = 0, parsed = 0;
    ubxc::UC::ConversionResult conversion = ubxc::UC::Success;
    if (convertible != 0) {
        conversion = support::UC::convertString(static_cast<support::UC::char_encoding>(encoding), out + offset,
                                                uint64_t(free), &written, false, support::UC::CHAR_ENCODING_CESU8,
                                                chunk + start, convertible, &parsed);
    }
    if (auto* os = call.arguments()) *os << "byteswritten=" << written << ubxc::endl << "bytesparsed=" << parsed << ubxc::endl;
    if (conversion != ubxc::UC::Success && conversion != ubxc::UC::SourceExhausted &&
        conversion != ubxc::UC::TargetExhausted) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CHARACTER_CONVERSION_FAILED_II, int(m_column),
                                       int(conversion));
        return call.result(KELDOR_NOT_OK);
    }
    if (terminate) std::memset(out + offset + written, 0, size_t(tsize));
    if (ascii7bit) {
        for (uint64_t i = 0; i < written; ++i) {
            if (out[offset + i] >= 0x80) {
                errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NOT_ASCII_CHARACTERS_I, int(m_column));
                return call.result(KELDOR_NOT_OK);
            }
        }
    }
    const int64_t parsedUnits = parsed != 0 ? countCharacters(chunk + start, parsed) : 0;
    if (lengthindicator != nullptr && *lengthindicator == 0) {
        // ASCII and UCS-4 text hold a surrogate pair as one character: the
        // characters left are counted when the chunk holds the value's end,
        // else the UTF-16 units left tell at most that many.
        const int64_t charactersLeft =
            uint64_t(E) > m_charactersize && chunk != nullptr ? textCharacters(chunk + start, available) : remaining;
        switch (encoding) {
        case Enc::Ascii: *lengthindicator = charactersLeft; break;
        case Enc::UCS2:
        case Enc::UCS2Swapped: *lengthindicator = 2 * remaining; break;
        case Enc::UTF8: *lengthindicator = KELDOR_Length(written); break;
        case Enc::UCS4BE:
        case Enc::UCS4LE: *lengthindicator = 4 * charactersLeft; break;
        default:
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "CLOB output encoding",
                                           "Interfaces/KELDOR/impl/ReadLOB", 557);
            return call.result(KELDOR_NOT_OK);
        }
    }
    m_readoffset = R + parsedUnits;
    offset += KELDOR_Length(written);
    if (auto* os = call.arguments()) {
        *os << "required_datalength=" << (free - int64_t(written)) << ubxc::endl
            << "m_charactersize=" << m_charactersize << ubxc::endl << "dataend=" << E << ubxc::endl;
    }
    // The piece ends where the next character does not fit whole: a pair
    // needs two UTF-16 units, so a piece may end short of the buffer's end.
    // The read position counts the units written, and the caller learns
    // from it how much the piece holds.
    const bool full = conversion == ubxc::UC::TargetExhausted || free - int64_t(written) < unitBytes(encoding);
    const bool more = !full && parsed != m_bytesize;
    if (auto* os = get_tracestream(&citem, TRACE_DEBUG))
        *os << (more ? "need to get more data" : "need not to get more data") << ubxc::endl;
    if (uint64_t(m_readoffset) > m_charactersize) return call.result(checkStoreLOB(data, completed(), citem));
    if (full) {
        if (encoding == Enc::UTF8 && lengthindicator != nullptr) *lengthindicator = KELDOR_IND_NO_TOTAL;
        return call.result(checkStoreLOB(data, KELDOR_DATA_TRUNC, citem));
    }
    // The data ran out before the value's last character: after every byte
    // of the value, or in the chunk the server marked as the last one (its
    // last character cut, a surrogate pair split), that contradicts the
    // character length. Otherwise the next chunk brings the rest, also of a
    // last character cut by the chunk's end.
    if (!more || (m_status & LOBOptions_Last_Data)) return call.result(refuseReply(citem));
    // A character or pair cut by the chunk's end waits for the rest of its
    // bytes.
    const uint64_t tail = available - parsed;
    if (tail > sizeof m_chunk_leftover) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CHARACTER_CONVERSION_FAILED_II, int(m_column),
                                       int(ubxc::UC::SourceCorrupted));
        return call.result(KELDOR_NOT_OK);
    }
    std::memcpy(m_chunk_leftover, chunk + start + parsed, size_t(tail));
    m_chunk_leftover_size = tail;
    if (encoding == Enc::UTF8 && lengthindicator != nullptr) *lengthindicator = KELDOR_IND_NO_TOTAL;
    return call.result(checkStoreLOB(data, needData(E, free - int64_t(written), encoding), citem));
}

KELDOR_Retcode ReadLOB::addFindBLOBRequest(Communication::Protocol::FindLOBRequestPart& p, const void* pattern,
                                           KELDOR_Length patternLength, KELDOR_Length searchposition,
                                           KELDOR_Length, Error& error) {
    if (patternLength < 0 || patternLength > Communication::Protocol::FindLOBRequestPart::MaxPatternLength ||
        p.addRequest(m_locatorid.m_locatorid, static_cast<long>(searchposition - 1),
                     static_cast<uint32_t>(patternLength), static_cast<const unsigned char*>(pattern)) !=
            Communication::Protocol::PI_OK) {
        error.setRuntimeError(*m_connection, KELDOR_ERR_INVALID_LOB_SEARCH_PATTERN);
        return KELDOR_NOT_OK;
    }
    p.AddArgumentCount();
    return KELDOR_OK;
}

KELDOR_Retcode ReadLOB::addFindCLOBRequest(Communication::Protocol::FindLOBRequestPart& p, const void* pattern,
                                           KELDOR_Length patternLength,
                                           KELDOR_StringEncodingType::Encoding patternEncoding,
                                           KELDOR_Length searchposition, KELDOR_Length datalength, Error& error) {
    EncodedString text(KELDOR_StringEncodingType::CESU8, m_connection->allocator());
    if (patternLength < 0 || !text.append(static_cast<const char*>(pattern), patternEncoding, patternLength)) {
        error.setRuntimeError(*m_connection, KELDOR_ERR_INVALID_LOB_SEARCH_PATTERN);
        return KELDOR_NOT_OK;
    }
    return addFindBLOBRequest(p, text.buffer(), text.length(), searchposition, datalength, error);
}

ReadLOB* ReadLOB::cloneForKeepAlive(int64_t lobindex, ConnectionItem& newconnectionitem,
                                    const ResultSetID& resultsetid, Error& error) {
    ubxc::allocator& allocator = *newconnectionitem.getAllocator();
    void* block = allocator.allocateNoThrow(sizeof(ReadLOB));
    if (block == nullptr) {
        error.addMemoryAllocationFailed(1);
        return nullptr;
    }
    try {
        ReadLOB* clone = new (block) ReadLOB(lobindex, newconnectionitem, *this, resultsetid);
        m_useabsoluteoffset = true;
        return clone;
    } catch (const ubxc::exception&) {
        allocator.deallocate(block);
        error.addMemoryAllocationFailed(1);
        return nullptr;
    }
}

KELDOR_Length lengthForHostType(const ReadLOB& readlob, KELDOR_HostType hosttype) {
    switch (hosttype) {
    case KELDOR_HOSTTYPE_BINARY: return KELDOR_Length(readlob.getByteSize());
    case KELDOR_HOSTTYPE_ASCII:
    case KELDOR_HOSTTYPE_UTF8:
    case KELDOR_HOSTTYPE_UCS2:
    case KELDOR_HOSTTYPE_UCS2_SWAPPED:
    case KELDOR_HOSTTYPE_CESU8: return KELDOR_Length(readlob.getCharacterSize());
    default: return -1;
    }
}

}  // namespace KELDOR::Conversion
