// Part header access and the shared field encodings.
#include "api/Communication/Protocol/Part.hpp"

#include <cstdint>

#include "api/Communication/Protocol/ValueLengthHeader.hpp"

namespace Communication::Protocol {

// Reads and edits a part through the header in front of its data, with nothing cached in the
// object, so views of the same part see each other's changes. Writers put bytes at the current
// buffer length and then raise that length, while the argument count is kept separately and is
// raised only by the methods that add whole arguments. Variable-length fields are written by
// AddVariableField and read back by getNextVariableLengthString, which carries the caller's
// position from field to field.
PartKindEnum Part::getPartKind() const {
    return rawPart ? static_cast<PartKindEnum>(header()[layout::PartKind]) : sp1pk_nil;
}
unsigned char Part::getAttributes() const { return rawPart ? header()[layout::PartAttributes] : 0; }
short Part::getShortArgumentCount() const {
    return rawPart ? load<short>(header() + layout::ArgumentCount) : 0;
}
int Part::getBigArgumentCount() const { return rawPart ? load<int>(header() + layout::BigArgumentCount) : 0; }
int Part::getArgumentCount() const {
    if (!rawPart) return 0;
    const short count = getShortArgumentCount();
    // -1 in the short field marks that the count is in the big field; other values are the count
    // itself.
    return count == -1 ? getBigArgumentCount() : count;
}

void Part::setArgumentCount(int count) {
    if (!rawPart) return;
    // 32767 itself goes to the big field here, while setShortArgumentCount and AddArgumentCount
    // leave it in the short one. getArgumentCount reads both forms alike.
    if (count < 32767) {
        store<short>(header() + layout::ArgumentCount, static_cast<short>(count));
        store<int>(header() + layout::BigArgumentCount, 0);
    } else {
        store<short>(header() + layout::ArgumentCount, -1);
        store<int>(header() + layout::BigArgumentCount, count);
    }
}

void Part::setShortArgumentCount(int count) {
    if (count <= 32767 && rawPart) {
        store<short>(header() + layout::ArgumentCount, static_cast<short>(count));
        store<int>(header() + layout::BigArgumentCount, 0);
    } else {
        // Reached for a count above 32767 and also for an empty view, where setArgumentCount does
        // nothing.
        setArgumentCount(count);
    }
}

void Part::AddArgumentCount() {
    if (!rawPart) return;
    const short count = getShortArgumentCount();
    if (count == -1) {
        store<int>(header() + layout::BigArgumentCount, getBigArgumentCount() + 1);
    } else if (count == 32767) {
        // One more than 32767 does not fit a short, so the count moves: the short field becomes -1
        // and the big one 32768. Later calls take the first branch.
        store<short>(header() + layout::ArgumentCount, -1);
        store<int>(header() + layout::BigArgumentCount, 32768);
    } else {
        store<short>(header() + layout::ArgumentCount, static_cast<short>(count + 1));
    }
}

unsigned Part::getBufferLength() const { return rawPart ? load<unsigned>(header() + layout::BufferLength) : 0; }
unsigned Part::getBufferSize() const { return rawPart ? load<unsigned>(header() + layout::BufferSize) : 0; }
void Part::setBufferSize(unsigned size) {
    if (rawPart) store<unsigned>(header() + layout::BufferSize, size);
}
// Has no check for an empty view, so callers test rawPart first.
void Part::setBufferLength(unsigned length) { store<unsigned>(header() + layout::BufferLength, length); }

void Part::Init(PartKindEnum kind, unsigned, unsigned size) {
    if (!rawPart) return;
    // Clearing the header also sets the data length, both argument counts and the attributes to
    // zero.
    std::memset(header(), 0, layout::PartHeaderSize);
    header()[layout::PartKind] = kind;
    // The given size includes the part header, but the stored size covers the data only, which is
    // what freeBytes compares with the length.
    setBufferSize(size - layout::PartHeaderSize);
}

unsigned char* Part::getReadData() const { return rawPart ? data() : nullptr; }
unsigned char* Part::getReadData(unsigned position) const {
    // A position equal to the length is accepted and gives the end of the data, where no byte may
    // be read.
    return rawPart && position <= getBufferLength() ? data() + position : nullptr;
}

PI_Retcode Part::ExtendLength(unsigned n, int extra) {
    if (!rawPart) return PI_BUFFER_FULL;
    // A negative extra asks for that many free bytes behind the n; a
    // positive one gives no licence to count bytes past the buffer.
    const std::int64_t free = freeBytes();
    // With n = 10, an extra of -4 needs 14 free bytes, while an extra of 4 still needs 10 because
    // of the first test. The signed 64-bit type keeps the subtraction from wrapping.
    if (free < std::int64_t(n) || free < std::int64_t(n) - extra) return PI_BUFFER_FULL;
    setBufferLength(getBufferLength() + n);
    return PI_OK;
}
PI_Retcode Part::ShrinkLength(unsigned n) {
    if (!rawPart) return PI_OK;
    if (n > getBufferLength()) return PI_NOT_OK;
    setBufferLength(getBufferLength() - n);
    return PI_OK;
}
PI_Retcode Part::setLength(int length) {
    if (!rawPart) return PI_OK;
    if (length < 0 || static_cast<unsigned>(length) > getBufferSize()) return PI_NOT_OK;
    setBufferLength(static_cast<unsigned>(length));
    return PI_OK;
}
void Part::setAttributes(PartAttributesEnum attribute) {
    // The attribute is a bit number, not a mask. Bits already set are kept.
    if (rawPart) header()[layout::PartAttributes] |= static_cast<unsigned char>(1u << attribute);
}

bool Part::holds(unsigned long position, unsigned long width) const {
    const unsigned long length = getBufferLength();
    // Comparing with the remainder avoids a sum that could wrap: with length 10, position 8 and
    // width 3, 3 <= 2 fails.
    return rawPart && position <= length && width <= length - position;
}

PI_Retcode Part::AddData(const void* bytes, unsigned length) {
    if (!rawPart || freeBytes() < length) return PI_BUFFER_FULL;
    if (length) std::memcpy(data() + getBufferLength(), bytes, length);
    setBufferLength(getBufferLength() + length);
    return PI_OK;
}

PI_Retcode Part::AddInt1(unsigned char value) { return AddData(&value, 1); }
PI_Retcode Part::AddInt2(short value) { return AddData(&value, 2); }
PI_Retcode Part::AddInt4(int value) { return AddData(&value, 4); }
PI_Retcode Part::AddInt8(long value) { return AddData(&value, 8); }
PI_Retcode Part::AddDouble(double value) { return AddData(&value, 8); }

unsigned char Part::getInt1(int position) const { return data()[position]; }
short Part::getInt2(int position) const { return load<short>(data() + position); }
int Part::getInt4(int position) const { return load<int>(data() + position); }
long Part::getInt8(int position) const { return load<long>(data() + position); }
double Part::getDouble(int position) const { return load<double>(data() + position); }

PI_Retcode Part::AddArgument(const void* bytes, int length) {
    // A negative length is no length (a count of 2 GiB or more cast to
    // int): nothing is written and no argument counted.
    if (length < 0) return PI_NOT_OK;
    PI_Retcode rc = PI_OK;
    // Null bytes append nothing but are still counted as an argument below.
    if (bytes) rc = AddData(bytes, static_cast<unsigned>(length));
    // An argument that did not fit is not counted: a reader would take
    // the bytes behind the part for it.
    if (rc == PI_OK) AddArgumentCount();
    return rc;
}

unsigned char* Part::addArgument(int length) {
    if (!rawPart) return nullptr;
    unsigned char* at = data() + getBufferLength();
    setBufferLength(getBufferLength() + static_cast<unsigned>(length));
    AddArgumentCount();
    return at;
}

PI_Retcode Part::getData(void* destination, unsigned position, unsigned length) const {
    // A position at the end of the data fails even for a length of 0.
    if (!rawPart || position >= getBufferLength() || getBufferLength() - position < length) return PI_NOT_OK;
    std::memcpy(destination, data() + position, length);
    return PI_OK;
}

unsigned char* Part::AddVariableField(unsigned length, bool isNull) {
    if (!rawPart) return nullptr;
    const std::uint64_t available = freeBytes();
    unsigned char* at = data() + getBufferLength();
    unsigned headerSize;
    // A null field is the indicator byte alone, and the length argument is ignored. The result
    // points behind that byte and only tells success from the null pointer of a failure.
    if (isNull) {
        if (available < 1) return nullptr;
        at[0] = DataLengthIndicator_NullValue;
        setBufferLength(getBufferLength() + 1);
        return at + 1;
    }
    // The shortest form that holds the length is used: 1, 3 or 5 header bytes. A 246-byte value
    // takes 3 + 246 = 249 bytes.
    if (length <= DataLengthIndicator_Max1ByteLength) {
        if (std::uint64_t(length) + 1 > available) return nullptr;
        at[0] = static_cast<unsigned char>(length);
        headerSize = 1;
    } else if (length <= 65535) {
        if (std::uint64_t(length) + 3 > available) return nullptr;
        at[0] = DataLengthIndicator_2ByteLength;
        store<std::uint16_t>(at + 1, static_cast<std::uint16_t>(length));
        headerSize = 3;
    } else {
        if (std::uint64_t(length) + 5 > available) return nullptr;
        at[0] = DataLengthIndicator_4ByteLength;
        store<std::uint32_t>(at + 1, length);
        headerSize = 5;
    }
    // Header and value are counted before the caller has copied the value, so the caller must fill
    // all length bytes at the returned address.
    setBufferLength(getBufferLength() + headerSize + length);
    return at + headerSize;
}

PI_Retcode Part::AddVariableFieldData(const unsigned char* bytes, unsigned length) {
    unsigned char* at = AddVariableField(length, false);
    if (!at) return PI_NOT_OK;
    if (length) std::memcpy(at, bytes, length);
    return PI_OK;
}

const unsigned char* Part::getNextVariableLengthString(unsigned& position, unsigned& length) const {
    length = 0;
    if (!rawPart) return nullptr;
    const std::uint64_t end = getBufferLength();
    const std::uint64_t pos = position;
    if (pos >= end) return nullptr;
    const ValueLengthHeader header = readValueLengthHeader(data() + pos, end - pos);
    if (header.form == ValueLengthHeader::Form::Null) {
        // NULL and failure both return a null pointer. The length tells them apart: all ones for
        // NULL, 0 for a failure, which also leaves position unchanged.
        length = 0xFFFFFFFFu;
        position += 1;
        return nullptr;
    }
    if (header.form != ValueLengthHeader::Form::Value) return nullptr;
    const std::uint64_t next = pos + header.size + header.length;
    // The field must end within the data in use, and the new position must still fit an int, the
    // type the fixed-width getters take.
    if (next > end || next > 2147483647u) return nullptr;
    length = header.length;
    position = static_cast<unsigned>(next);
    return data() + pos + header.size;
}

}  // namespace Communication::Protocol
