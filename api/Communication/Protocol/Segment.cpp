// Segment headers, opening and closing parts, and walking the parts of a segment.
#include "api/Communication/Protocol/Segment.hpp"

#include <cstddef>
#include <cstdint>

namespace Communication::Protocol {

namespace {

// Builds segments inside a packet buffer and walks the parts of existing ones. A segment starts
// with an Init call, which fills its header, and then grows at its end: AddPart places a part
// header, the caller fills the body, and ClosePart counts the padded body. ExtendLength keeps two
// totals in step, the segment's own length and the used length in the packet header, which is
// found by going back from the segment's offset. Reading goes from getFirstPart through
// GetNextPart, with FindPart, FindParts and PartIterator adding the limit of the part count. The
// request and reply forms add their own header fields and ready-made parts.
unsigned readU32(const unsigned char* at, bool swapped) {
    const unsigned v = load<unsigned>(at);
    return swapped ? byteswap32(v) : v;
}

// Swaps the bytes as an unsigned 16-bit value and converts to short last, so the sign comes from
// the corrected byte order: the swapped bytes of 1 read as 256 and come back as 1.
short readI16(const unsigned char* at, bool swapped) {
    const std::uint16_t v = load<std::uint16_t>(at);
    return static_cast<short>(swapped ? byteswap16(v) : v);
}

}  // namespace

// Like the getters below, this reads in native byte order and gives 0 for an empty view. The walk
// functions that take a swapped flag read the header themselves through readU32 and readI16
// instead.
unsigned Segment::getSegmentLength() const { return rawSegment ? load<unsigned>(header() + layout::SegmentLength) : 0; }
unsigned Segment::getSegmentOffset() const { return rawSegment ? load<unsigned>(header() + layout::SegmentOffset) : 0; }
short Segment::getNumberOfParts() const { return rawSegment ? load<short>(header() + layout::NumberOfParts) : 0; }
short Segment::getSegmentNumber() const { return rawSegment ? load<short>(header() + layout::SegmentNumber) : 0; }
unsigned char Segment::getSegmentKind() const { return rawSegment ? header()[layout::SegmentKind] : 0; }
void Segment::setSegmentKind(SegmentKindEnum kind) {
    if (rawSegment) header()[layout::SegmentKind] = kind;
}
// Has no check for an empty view, so callers test rawSegment first. It changes the segment's field
// alone; ExtendLength and SetLength also adjust the packet's used length.
void Segment::setSegmentLength(unsigned length) { store<unsigned>(header() + layout::SegmentLength, length); }

// Relies on the stored offset, so the offset must be in the header before anything that calls
// this, including getSize, ExtendLength and AddPart.
unsigned char* Segment::packetHeader() const {
    return header() - getSegmentOffset() - layout::PacketHeaderSize;
}

unsigned Segment::getSize() const {
    if (!rawSegment) return 0;
    // VarpartSize covers the whole area after the packet header, so the part of it before this
    // segment is taken off: a size of 1000 with the segment at offset 200 leaves 800.
    return load<unsigned>(packetHeader() + layout::VarpartSize) - getSegmentOffset();
}

unsigned Segment::getRemainingBytes() const {
    if (!rawSegment) return 0;
    return getSize() - getSegmentLength();
}

PI_Retcode Segment::ExtendLength(unsigned n) {
    if (!rawSegment) return PI_NOT_OK;
    // The sum is made in 64 bits so that a large n cannot wrap round and pass the test. On failure
    // neither length has been changed.
    if (std::uint64_t(getSegmentLength()) + n > getSize()) return PI_BUFFER_FULL;
    setSegmentLength(getSegmentLength() + n);
    unsigned char* packet = packetHeader();
    store<unsigned>(packet + layout::VarpartLength, load<unsigned>(packet + layout::VarpartLength) + n);
    return PI_OK;
}

// Sets the length outright, rounded up to a multiple of 8, and moves the packet's used length by
// the same difference. It does not compare the result with getSize(), so the caller has to pass a
// length that fits.
void Segment::SetLength(unsigned length) {
    if (!rawSegment) return;
    const unsigned newLength = static_cast<unsigned>(alignUp8(length));
    const unsigned oldLength = getSegmentLength();
    setSegmentLength(newLength);
    unsigned char* packet = packetHeader();
    // The difference is unsigned and also works when the segment shrinks: going from 104 to 56
    // adds 2^32 - 48, which wraps a packet length of 304 to 256.
    store<unsigned>(packet + layout::VarpartLength,
                    load<unsigned>(packet + layout::VarpartLength) + (newLength - oldLength));
}

// Returns an open part at the segment's current end, or an empty Part when the header plus
// minimalLength bytes, padded to 8, do not fit. Only the part header is counted here; the body is
// counted in ClosePart. A second part added before that would therefore start on top of the first
// one's body.
Part Segment::AddPart(PartKindEnum kind, unsigned minimalLength) {
    if (!rawSegment) return Part();
    const unsigned char* packet = packetHeader();
    const std::uint64_t available =
        std::uint64_t(load<unsigned>(packet + layout::VarpartSize)) - load<unsigned>(packet + layout::VarpartLength);
    // The header is added before rounding, in 64 bits so that a huge minimalLength cannot wrap.
    // With a 16-byte part header, a minimum of 4 needs 24 bytes.
    if (available < alignUp8(std::uint64_t(minimalLength) + layout::PartHeaderSize)) return Part();
    Part part(reinterpret_cast<RawPart*>(header() + getSegmentLength()));
    // The part gets the rest of the buffer down to a multiple of 8, so that
    // data written up to its size still has room for its padding when the
    // buffer's size is not a multiple of 8 (else ClosePart could not count it).
    part.Init(kind, 0, static_cast<unsigned>(alignDown8(getRemainingBytes())));
    store<short>(header() + layout::NumberOfParts, static_cast<short>(getNumberOfParts() + 1));
    // Must come after the part was placed and given its size, because both use the segment length
    // from before this call. The size passed to Init thus still includes the part's own header.
    ExtendLength(layout::PartHeaderSize);
    return part;
}

// Counts the body with its padding, so the next part starts at a multiple of 8 after it: a body of
// 13 bytes adds 16. Call it once for each added part, since each call adds the body length again.
// An empty part adds nothing.
PI_Retcode Segment::ClosePart(Part& part) {
    part.close();
    return ExtendLength(part.isEmpty() ? 0 : static_cast<unsigned>(alignUp8(part.getBufferLength())));
}

Part Segment::getFirstPart(bool swapped) const {
    if (!rawSegment) return Part();
    if (readI16(header() + layout::NumberOfParts, swapped) == 0) return Part();
    // A part count above zero is not enough: the segment must also be long enough to hold one
    // whole part header, or reading that header would go past its end.
    if (readU32(header() + layout::SegmentLength, swapped) < layout::SegmentHeaderSize + layout::PartHeaderSize)
        return Part();
    return Part(reinterpret_cast<RawPart*>(header() + layout::SegmentHeaderSize));
}

// Steps from one part to the next by its buffer length. An empty part means "start at the first",
// so a caller's loop must stop when it gets an empty part back, or it would begin again. The
// position of the part among the others is not known here, so callers that must respect the part
// count do their own counting.
Part Segment::GetNextPart(const Part& part, bool swapped) const {
    if (part.isEmpty()) return getFirstPart(swapped);
    if (!rawSegment || readI16(header() + layout::NumberOfParts, swapped) == 1) return Part();
    const unsigned char* partHeader = reinterpret_cast<const unsigned char*>(part.getRawPart());
    const std::ptrdiff_t partOffset = partHeader - header();
    // A part that lies before this segment, or at its very start, cannot be one of its parts.
    if (partOffset <= 0) return Part();
    // Skips the header and the padded body. With a 16-byte part header, a part at offset 24 with
    // 13 bytes of data puts the next one at 24 + 16 + 16 = 56, and the segment must then be at
    // least 72 bytes long.
    const std::uint64_t next = std::uint64_t(partOffset) + layout::PartHeaderSize +
                               alignUp8(readU32(partHeader + layout::BufferLength, swapped));
    // The whole header of the next part must lie inside the segment.
    if (next + layout::PartHeaderSize > readU32(header() + layout::SegmentLength, swapped)) return Part();
    return Part(reinterpret_cast<RawPart*>(header() + next));
}

// Returns the first part of the kind, or an empty Part when there is none. FindParts differs in
// that it keeps the last one.
Part Segment::FindPart(const PartKind& kind) const {
    const short count = getNumberOfParts();
    Part part = getFirstPart();
    for (short i = 0; i < count && !part.isEmpty(); ++i) {
        if (part.getPartKind() == kind) return part;
        // Does not step beyond the last counted part, even if more bytes follow within the segment
        // length.
        if (i + 1 < count) part = GetNextPart(part);
    }
    return Part();
}

// A segment without a readable first part gives the end iterator at once, so a loop that tests
// atEnd() does not run.
Segment::PartIterator Segment::begin() const {
    const Part first = getFirstPart();
    if (first.isEmpty()) return PartIterator();
    return PartIterator(this, first);
}

Segment::PartIterator& Segment::PartIterator::operator++() {
    // Stops after the m_NumberOfParts-th part: what follows it is not a part.
    if (m_segment && m_partno + 1 < m_segment->getNumberOfParts()) {
        // An empty result here means the length ran out before the part count did; the walk then
        // ends early instead of failing.
        const Part next = m_segment->GetNextPart(m_currentpart);
        if (!next.isEmpty()) {
            m_currentpart = next;
            ++m_partno;
            return *this;
        }
    }
    *this = PartIterator();
    return *this;
}

// Clearing the header sets the length and the part count to zero, which the ExtendLength call in
// Init and later AddPart calls build on. The offset is stored here because ExtendLength needs it
// to find the packet header.
void Segment::initHeader(unsigned offset, short number, SegmentKindEnum kind) {
    std::memset(header(), 0, layout::SegmentHeaderSize);
    store<unsigned>(header() + layout::SegmentOffset, offset);
    store<short>(header() + layout::SegmentNumber, number);
    header()[layout::SegmentKind] = kind;
}

// ---------------------------------------------------------------- request

void RequestSegment::Init(MessageTypeEnum type, const SQLModeEnum&, bool, int offset, int number) {
    if (!rawSegment) return;
    initHeader(static_cast<unsigned>(offset), static_cast<short>(number), sp1sk_cmd);
    header()[layout::MessageType] = type;
    ExtendLength(layout::SegmentHeaderSize);
}

MessageTypeEnum RequestSegment::getMessageType() const {
    return rawSegment ? static_cast<MessageTypeEnum>(header()[layout::MessageType]) : MessageType_Nil;
}
bool RequestSegment::isCommitImmediately() const { return rawSegment && header()[layout::CommitImmediately] != 0; }
void RequestSegment::setCommitImmediately(bool commit) {
    if (rawSegment) header()[layout::CommitImmediately] = commit ? 1 : 0;
}
unsigned char RequestSegment::getCommandOptions() const { return rawSegment ? header()[layout::CommandOptions] : 0; }
void RequestSegment::setCommandOption(CommandOptionEnum option) {
    // The option is a bit number, not a mask: option 3 sets 0x08. Bits add up over several calls,
    // and Init clears them.
    if (rawSegment) header()[layout::CommandOptions] |= static_cast<unsigned char>(1u << option);
}

namespace {

// Opens a part of `kind` with room for one 4-byte argument, appends it and
// closes the part. No part is added when the argument would not fit.
PI_Retcode addInt4Part(Segment& segment, PartKindEnum kind, int value) {
    Part part = segment.AddPart(kind, 4);
    if (part.isEmpty()) return PI_BUFFER_FULL;
    const PI_Retcode rc = part.AddArgument(&value, 4);
    // Closed even when AddArgument failed, because AddPart has already counted the part and its
    // header.
    segment.ClosePart(part);
    return rc;
}

}  // namespace

PI_Retcode RequestSegment::addStreamResult(int result) { return addInt4Part(*this, PartKind_OStream_Result, result); }
PI_Retcode RequestSegment::addFetchSize(int fetchSize) { return addInt4Part(*this, PartKind_FetchSize, fetchSize); }

PI_Retcode RequestSegment::addFetchOffset(long offset) {
    // Key, type and the 8-byte value: the part is added only with room for them.
    Part part = AddPart(PartKind_FetchOptions, 10);
    if (part.isEmpty()) return PI_BUFFER_FULL;
    PI_Retcode rc = part.AddInt1(FetchOption_ResultSetPosition);
    if (rc == PI_OK) rc = part.AddInt1(TypeCode_BIGINT);
    if (rc == PI_OK) rc = part.AddInt8(offset);
    // The three values together form one argument, counted once and only when all of them were
    // written.
    if (rc == PI_OK) part.AddArgumentCount();
    ClosePart(part);
    return rc;
}

namespace {

// Opens an id part with room for one id, writes the id and closes it.
PI_Retcode addIdPart(Segment& segment, PartKindEnum kind, const unsigned char (&id)[8]) {
    Part part = segment.AddPart(kind, 8);
    if (part.isEmpty()) return PI_BUFFER_FULL;
    // The id is passed on as eight raw bytes, with no change of byte order here. The array
    // reference in the signature makes the compiler enforce its size.
    const PI_Retcode rc = part.AddArgument(id, 8);
    segment.ClosePart(part);
    return rc;
}

}  // namespace

PI_Retcode Segment::AddStatementIDPart(const unsigned char (&id)[8]) { return addIdPart(*this, PartKind_StatementID, id); }
PI_Retcode Segment::AddResultSetIDPart(const unsigned char (&id)[8]) { return addIdPart(*this, PartKind_ResultSetID, id); }

// ---------------------------------------------------------------- reply

void ReplySegment::Init(unsigned offset, short number, bool isReadTransaction) {
    if (!rawSegment) return;
    initHeader(offset, number, sp1sk_return);
    header()[layout::ReplySegmentOptions] = isReadTransaction ? 1 : 0;
    ExtendLength(layout::SegmentHeaderSize);
}

short ReplySegment::getFunctionCode() const { return rawSegment ? load<short>(header() + layout::FunctionCode) : 0; }
void ReplySegment::setFunctionCode(FunctionCodeEnum code) {
    if (rawSegment) store<short>(header() + layout::FunctionCode, code);
}
unsigned char ReplySegment::getReplySegmentOptions() const {
    return rawSegment ? header()[layout::ReplySegmentOptions] : 0;
}

// Looks for several kinds in one walk and fills parts[i] for kinds[i], leaving an empty Part where
// nothing matched. When a kind occurs more than once, the last part wins but each one is counted:
// kinds A and B over parts A, B, A return 3, with parts[0] being the third part.
int ReplySegment::FindParts(int n, const PartKind* kinds, Part* parts) const {
    for (int i = 0; i < n; ++i) parts[i] = Part();
    int matches = 0;
    for (PartIterator it = begin(); !it.atEnd(); ++it) {
        for (int i = 0; i < n; ++i) {
            if (it->getPartKind() == kinds[i]) {
                parts[i] = *it;
                ++matches;
                break;
            }
        }
    }
    return matches;
}

Part ReplySegment::addResultSetMetaDataPart(int columns) {
    // Asks for 16 bytes plus 24 per column before adding anything, as an added part is not taken
    // back: 3 columns need 88 bytes. The product is made in 64 bits so it cannot wrap.
    if (std::uint64_t(getRemainingBytes()) < 16 + 24 * std::uint64_t(columns < 0 ? 0 : columns)) return Part();
    Part part = addPart(PartKind_ResultSetMetadata);
    part.setArgumentCount(columns);
    return part;
}

PI_Retcode ReplySegment::addRowsAffectedPart(int rows) { return addInt4Part(*this, PartKind_RowsAffected, rows); }

Part ReplySegment::addErrorPart() {
    // The kind changes before the part is added and stays changed even if there is no room for the
    // part.
    setSegmentKind(SegmentKind_Error);
    return addPart(PartKind_Error);
}

PI_Retcode ReplySegment::addErrorPart(int code, unsigned position, unsigned textLength, ErrorLevelEnum level,
                                      const void* sqlState, const void* text) {
    // The part header and the entry with its padding must fit, or the part
    // could not be closed: in a buffer whose size is not a multiple of 8
    // that takes more than the text and 36 bytes.
    const std::uint64_t remaining = getRemainingBytes();
    // Both tests count. With a 16-byte part header, a text of 10 bytes needs 46 by the first and
    // 48 by the second, while a text of 5 needs 41 by the first and only 40 by the second. A
    // failure here leaves the segment kind as it was.
    if (remaining < std::uint64_t(textLength) + 36 ||
        remaining < layout::PartHeaderSize + alignUp8(std::uint64_t(textLength) + 19))
        return PI_BUFFER_FULL;
    Part part = addErrorPart();
    if (part.isEmpty()) return PI_BUFFER_FULL;
    // The entry is written straight into the part's buffer, which does not go through the part's
    // Add methods. That is why the argument count and the length are set by hand below, before
    // ClosePart reads the length.
    unsigned char* entry = part.getReadData();
    store<int>(entry, code);
    store<unsigned>(entry + 4, position);
    store<unsigned>(entry + 8, textLength);
    entry[12] = level;
    // Five bytes are copied without a check, so sqlState must point to at least that many.
    std::memcpy(entry + 13, sqlState, 5);
    // The test lets a caller pass a null text together with a length of 0.
    if (textLength) std::memcpy(entry + 18, text, textLength);
    part.AddArgumentCount();
    part.setLength(static_cast<int>(textLength + 19));
    ClosePart(part);
    return PI_OK;
}

namespace {

PI_Retcode addQUIBStreamPart(Segment& segment, PartKindEnum kind, int tableId, const void* mask, int maskLength,
                             int rows) {
    // The table id and the mask: the part is added only with room for both.
    const unsigned maskBytes = maskLength > 0 ? static_cast<unsigned>(maskLength) : 0;
    // A mask length of zero or less counts as no mask, and the part then holds the table id alone.
    // A mask of 5 bytes asks for 9, which with a 16-byte part header takes 32 bytes of the buffer.
    Part part = segment.AddPart(kind, 4 + maskBytes);
    if (part.isEmpty()) return PI_BUFFER_FULL;
    part.setShortArgumentCount(rows);
    PI_Retcode rc = part.AddInt4(tableId);
    if (rc == PI_OK && maskLength > 0) rc = part.AddData(mask, static_cast<unsigned>(maskLength));
    segment.ClosePart(part);
    return rc;
}

}  // namespace

PI_Retcode ReplySegment::addQUIBOStreamPart(int tableId, const void* mask, int maskLength) {
    return addQUIBStreamPart(*this, PartKind_QUIB_OStream, tableId, mask, maskLength, 1);
}

PI_Retcode ReplySegment::addQUIBIStreamPart(int tableId, const void* mask, int maskLength, int rows) {
    return addQUIBStreamPart(*this, PartKind_QUIB_IStream, tableId, mask, maskLength, rows);
}

}  // namespace Communication::Protocol
