// View of one part: its header, and the field encodings shared by all typed parts.
#pragma once

#include "api/Communication/Protocol/ByteAccess.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace Communication::Protocol {

// A part is a view over a 16-byte part header and the data behind it, inside
// a buffer owned by someone else. It never allocates or frees. An empty view
// (null pointer) answers every operation with its failure value.
//
// Writers append at m_BufferLength and check against m_BufferSize; readers
// check every position against m_BufferLength, which `ReplyPacket::validate`
// has bounded by the received bytes. Not thread-safe; views may be copied.
class Part {
public:
    Part() = default;
    explicit Part(RawPart* raw) : rawPart(raw) {}
    Part(const Part&) = default;
    Part& operator=(const Part&) = default;
    virtual ~Part() = default;
    // Completes the part before the segment counts its length.
    virtual void close() {}

    bool isEmpty() const { return rawPart == nullptr; }
    RawPart* getRawPart() const { return rawPart; }

    // Header fields.
    PartKindEnum getPartKind() const;
    unsigned char getAttributes() const;
    // Whether the attribute's bit is set; false for an empty part.
    bool hasAttribute(PartAttributesEnum attribute) const { return (getAttributes() & (1u << attribute)) != 0; }
    short getShortArgumentCount() const;
    int getBigArgumentCount() const;
    // The number of arguments, from whichever of the two count fields holds it.
    int getArgumentCount() const;
    // Stores a count: below 32767 in the short field, else -1 and the big field.
    void setArgumentCount(int count);
    // Stores a count always in the short field when it fits (up to 32767).
    void setShortArgumentCount(int count);
    // Counts one more argument (32767 + 1 moves to the big field).
    void AddArgumentCount();
    unsigned getBufferLength() const;
    unsigned getBufferSize() const;
    void setBufferSize(unsigned size);

    void Init(PartKindEnum kind, unsigned unused, unsigned size);
    unsigned char* getReadData() const;
    unsigned char* getReadData(unsigned position) const;
    // Counts n more bytes written behind the data: PI_BUFFER_FULL when they
    // (and -extra more bytes, for a negative extra) do not fit the buffer.
    PI_Retcode ExtendLength(unsigned n, int extra);
    // Uncounts the last n bytes; PI_NOT_OK (nothing changed) for more bytes
    // than the data holds.
    PI_Retcode ShrinkLength(unsigned n);
    // Sets the length of the data; PI_NOT_OK (nothing changed) for a
    // negative length or one beyond the buffer.
    PI_Retcode setLength(int length);
    void setAttributes(PartAttributesEnum attribute);

    // Fixed-width values appended at the end of the data.
    PI_Retcode AddInt1(unsigned char value);
    PI_Retcode AddInt2(short value);
    PI_Retcode AddInt4(int value);
    PI_Retcode AddInt8(long value);
    PI_Retcode AddDouble(double value);
    // Fixed-width values at a position; the caller has checked that
    // position + width <= getBufferLength().
    unsigned char getInt1(int position) const;
    short getInt2(int position) const;
    int getInt4(int position) const;
    long getInt8(int position) const;
    double getDouble(int position) const;
    // True when `width` bytes at `position` lie within the data in use.
    bool holds(unsigned long position, unsigned long width) const;

    PI_Retcode AddData(const void* data, unsigned length);
    // Appends length bytes as one argument; PI_NOT_OK for a negative length,
    // PI_BUFFER_FULL when they do not fit (nothing written or counted).
    PI_Retcode AddArgument(const void* data, int length);
    unsigned char* addArgument(int length);
    PI_Retcode getData(void* destination, unsigned position, unsigned length) const;

    // Variable-length fields: indicator byte, optional length, bytes.
    unsigned char* AddVariableField(unsigned length, bool isNull);
    PI_Retcode AddVariableFieldData(const unsigned char* data, unsigned length);
    // The field at `position`: its bytes (null for NULL or on failure), its
    // length (all ones for NULL, 0 on failure); position moves past it.
    const unsigned char* getNextVariableLengthString(unsigned& position, unsigned& length) const;

    // Converts the data of a part between byte orders, by part kind. The
    // header must already be native (to) or still be native (from); only
    // bytes within m_BufferLength are touched.
    static void swapToNative(RawPart* part);
    static void swapFromNative(RawPart* part);

protected:
    unsigned char* header() const { return reinterpret_cast<unsigned char*>(rawPart); }
    unsigned char* data() const { return header() + layout::PartHeaderSize; }
    unsigned freeBytes() const { return getBufferSize() - getBufferLength(); }
    void setBufferLength(unsigned length);
    // Runs a writer of several fields as one: when it answers anything but
    // PI_OK, the header (length and argument count) is put back as it was,
    // so the part holds none of the fields.
    template <typename W>
    PI_Retcode whole(W write) {
        if (!rawPart) return write();
        unsigned char saved[layout::PartHeaderSize];
        std::memcpy(saved, header(), sizeof saved);
        const PI_Retcode rc = write();
        if (rc != PI_OK) std::memcpy(header(), saved, sizeof saved);
        return rc;
    }

    RawPart* rawPart = nullptr;
};

// Indicator values of variable-length fields.
inline constexpr unsigned VariableFieldNull = DataLengthIndicator_NullValue;

}  // namespace Communication::Protocol
