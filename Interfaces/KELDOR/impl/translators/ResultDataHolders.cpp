// Result data holders: the heap copies of row-slot and columnar result
// parts, and the record, group and LOB tables of the row-slot layout, each
// length and offset checked against the copy.
#include "Interfaces/KELDOR/impl/translators/ResultDataHolders.hpp"

#include <cstring>

#include "Interfaces/KELDOR/Conversion/DecimalOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Interfaces/KELDOR/impl/translators/ResultLOBDescriptor.hpp"
#include "api/Communication/Protocol/ByteAccess.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

// ---- row-slot holder -------------------------------------------------------------------------------

HeapRowSlotData::HeapRowSlotData(ubxc::allocator& allocator_)
    : allocator(allocator_), clientConnectionId(0), rowOffset(0), colOffset(0), dataTypesBegin(nullptr),
      dataTypesEnd(nullptr), start(nullptr), size(0), rows(0), recordSize(0), vargroupOffsets(nullptr),
      vargroupOffsetCount(0), lobOffsets(nullptr), lobOffsetCount(0), fixedSlot(nullptr), vcolCount(0) {}

// The copy goes back to the allocator it came from, which is held by reference and so must outlive
// the holder.
HeapRowSlotData::~HeapRowSlotData() { clearData(); }

// The table and slot pointers all point into the copy, so they are reset together with it; a null
// fixedSlot is what makes getData() and setRowOffset() stop. Without a copy the call does nothing,
// so it can be repeated.
void HeapRowSlotData::clearData() {
    if (start == nullptr) return;
    allocator.deallocate(start);
    start = nullptr;
    size = 0;
    rows = 0;
    recordSize = 0;
    vargroupOffsets = lobOffsets = fixedSlot = nullptr;
    vargroupOffsetCount = lobOffsetCount = 0;
    vcolCount = 0;
}

bool HeapRowSlotData::within(const unsigned char* p, std::size_t n) const {
    // The distance from the start is checked against size before it is subtracted, so the unsigned
    // difference cannot wrap. With size 20 and p at offset 16, n = 4 passes and n = 5 fails.
    return start != nullptr && p >= start && std::size_t(p - start) <= size && n <= size - std::size_t(p - start);
}

// The bytes of the part are copied, so the part may go away afterwards. The data type array is
// only pointed to and must stay alive as long as values are read. The previous copy is released
// first, so a failed allocation leaves the holder without data.
void HeapRowSlotData::set(ClientConnectionID clientconnectionid, const Part& part, DataFormatVersionEnum,
                          const DataTypeCodeEnum* datatypesbegin, const DataTypeCodeEnum* datatypesend) {
    clearData();
    const std::size_t n = part.getBufferLength();
    try {
        // An empty part still gets one byte, so start is not null and hasData() reports a copy,
        // while size stays 0 and parsing finds no record.
        start = static_cast<unsigned char*>(allocator.allocate(n == 0 ? 1 : n));
    } catch (...) {
        clearData();
        throw;
    }
    if (n != 0) std::memcpy(start, part.getReadData(), n);
    size = n;
    const int count = part.getArgumentCount();
    // A negative argument count would become a huge unsigned row count, so it is taken as no rows.
    rows = count < 0 ? 0 : std::size_t(count);
    clientConnectionId = clientconnectionid;
    rowOffset = colOffset = 0;
    vcolCount = 0;
    dataTypesBegin = datatypesbegin;
    dataTypesEnd = datatypesend;
    // Without a first record the row count drops to 0, which makes setRowOffset() ignore each
    // request.
    if (!parseData(start)) rows = 0;
}

// A record is a 4-byte size, the group table and the LOB table (each a 4-byte head with the count,
// then 4 bytes per entry), and the fixed slot. The size covers the slot alone. With one entry in
// each table, the LOB table starts at 4 + 4 + 4 = 12 and the slot at 12 + 4 + 4 = 20. Clearing
// fixedSlot first means that each early return leaves no current record.
bool HeapRowSlotData::parseData(const unsigned char* p) {
    fixedSlot = nullptr;
    if (!within(p, 8)) return false;
    recordSize = load<std::uint32_t>(p);
    vargroupOffsets = p + 4;
    vargroupOffsetCount = load<std::uint16_t>(vargroupOffsets);
    lobOffsets = vargroupOffsets + 4 + 4 * std::size_t(vargroupOffsetCount);
    // The LOB head lies behind the group entries, so this check also proves that the whole group
    // table is inside the copy.
    if (!within(lobOffsets, 4)) return false;
    lobOffsetCount = load<std::uint16_t>(lobOffsets);
    const unsigned char* slot = lobOffsets + 4 + 4 * std::size_t(lobOffsetCount);
    // The whole record (tables and fixed slot) must lie within the copy.
    if (!within(slot, recordSize)) return false;
    fixedSlot = slot;
    return true;
}

// Records differ in length, so a row is reached only by walking over those before it; going back
// restarts at the first record. Offsets at or past the row count leave the position as it is.
void HeapRowSlotData::setRowOffset(std::size_t offset) {
    if (offset >= rows || offset == rowOffset) return;
    if (offset < rowOffset) {
        parseData(start);
        rowOffset = colOffset = 0;
        vcolCount = 0;
    }
    while (rowOffset < offset && fixedSlot != nullptr) {
        // The next record begins right behind the current slot. The column cache is kept on this
        // step because it depends on the data types alone. If the parse fails, fixedSlot is null
        // and the walk ends on that row.
        parseData(fixedSlot + recordSize);
        rowOffset += 1;
    }
}

// Types not named here count as fixed unless they are LOBs, so getData() sends them to
// getFixedData().
bool HeapRowSlotData::isFixedLength(DataTypeCodeType t) {
    switch (t) {
    case TypeCode_VARCHAR1: case TypeCode_NVARCHAR: case TypeCode_VARBINARY: case TypeCode_STRING:
    case TypeCode_NSTRING: case TypeCode_BSTRING: case TypeCode_VARCHAR2:
        return false;
    default:
        return !isLOBType(t);
    }
}

bool HeapRowSlotData::isLOBType(DataTypeCodeType t) {
    return t == TypeCode_CLOB || t == TypeCode_NCLOB || t == TypeCode_BLOB;
}

long long HeapRowSlotData::getFixedData(const Conversion::ValueMetaData* meta, const void*& data) const {
    const unsigned char* v = fixedSlot + meta->fieldOffset;
    bool outside = false;
    // Checks n bytes from the field offset against the record and remembers a failure, which then
    // outranks the NULL result. An INT at offset 14 of a 16-byte record needs 14 + 5 = 19 bytes
    // and fails.
    auto inRecord = [&](std::size_t n) {
        outside = std::size_t(meta->fieldOffset) + n > recordSize;
        return !outside;
    };
    std::size_t n = 0;
    bool isnull = true;
    switch (meta->datatype) {
    case TypeCode_SMALLINT:
        // The byte after the integer is part of the check: 32767 is NULL only when that byte is 0,
        // otherwise it is a real value. Three bytes must therefore fit although the value has 2.
        // INT works the same way with 5 and 4.
        if (!inRecord(3)) break;
        n = 2;
        isnull = load<std::int16_t>(v) == 32767 && v[2] == 0;
        break;
    case TypeCode_INT:
        if (!inRecord(5)) break;
        n = 4;
        isnull = load<std::int32_t>(v) == 2147483647 && v[4] == 0;
        break;
    case TypeCode_DECIMAL:
        // A fraction of 32767 selects the 16-byte floating form, whose last byte 0x70 marks NULL.
        if (meta->fraction == 32767) {
            if (!inRecord(16)) break;
            n = 16;
            isnull = v[15] == 0x70;
        } else {
            // A fixed-scale decimal is a digit array: a sign byte and the
            // magnitude bytes of the column's precision. Bits 4 to 6 of the
            // sign byte, which carry no sign, mark NULL.
            if (meta->length < 0 || meta->length > 38) {
                outside = true;  // no digit array of that precision exists
                break;
            }
            const std::size_t digits = 1 + std::size_t(Conversion::digitArrayMagnitudeLength(meta->length));
            if (!inRecord(digits)) break;
            n = digits;
            // The mask removes bit 7, so 0x10 and 0x90 both give 1 and mean NULL, while 0x20 gives
            // 2 and is a value.
            isnull = ((v[0] >> 4) & 0x7) == 1;
        }
        break;
    case TypeCode_REAL:
        if (!inRecord(4)) break;
        n = 4;
        isnull = load<std::uint32_t>(v) == 0xFFFFFFFFu;
        break;
    case TypeCode_DOUBLE:
        if (!inRecord(8)) break;
        n = 8;
        isnull = load<std::uint64_t>(v) == ~std::uint64_t(0);
        break;
    case TypeCode_LONGDATE: {
        if (!inRecord(8)) break;
        n = 8;
        const std::int64_t d = load<std::int64_t>(v);
        isnull = d == 0 || d == 3155380704000000001LL;
        break;
    }
    default:
        break;
    }
    // Returning before data is written lets the caller tell an unreadable value (-1) from NULL
    // (0).
    if (outside) return -1;
    data = isnull ? nullptr : v;
    return isnull ? 0 : static_cast<long long>(n);
}

// Checks in steps, since each one needs bytes proved by the step before: two bytes for the flags,
// the descriptor for the chunk size, then the included data. A NULL LOB ends after the flags, so
// its descriptor need not fit in full.
long long HeapRowSlotData::getLOBData(DataTypeCodeType, const void* data) const {
    const auto* d = static_cast<const unsigned char*>(data);
    const unsigned char* recordEnd = fixedSlot + recordSize;
    auto fits = [&](std::size_t n) { return d >= fixedSlot && d <= recordEnd && n <= std::size_t(recordEnd - d); };
    if (!fits(2)) return -1;
    if ((d[1] & LOBNull) != 0) return 0;
    if (!fits(LOBDescriptorSize)) return -1;
    if ((d[1] & LOBDataIncluded) == 0) return LOBDescriptorSize;
    const std::size_t n = LOBDescriptorSize + std::size_t(load<std::uint32_t>(d + LOBChunkSizeOffset));
    return fits(n) ? static_cast<long long>(n) : -1;
}

void HeapRowSlotData::getData(std::size_t index, const void*& data, std::size_t& length,
                              const Conversion::ValueMetaData* meta) {
    if (fixedSlot == nullptr || dataTypesBegin == nullptr) return;
    if (index >= std::size_t(dataTypesEnd - dataTypesBegin)) return;
    // vcolCount is the number of variable-length columns before colOffset. Reading columns in
    // ascending order continues the count; a smaller index has to recount from column 0.
    if (index < colOffset) {
        colOffset = 0;
        vcolCount = 0;
    }
    for (std::size_t j = colOffset; j < index; ++j)
        if (!isFixedLength(dataTypesBegin[j]) && !isLOBType(dataTypesBegin[j])) ++vcolCount;
    colOffset = index;
    const DataTypeCodeType t = meta->datatype;
    const std::uint16_t F = meta->fieldOffset;
    if (isFixedLength(t)) {
        // A value that does not lie within the record leaves the outputs.
        const void* found = nullptr;
        const long long n = getFixedData(meta, found);
        if (n >= 0) {
            data = found;
            length = std::size_t(n);
        }
        return;
    }
    if (isLOBType(t)) {
        for (std::size_t j = 0; j < lobOffsetCount; ++j) {
            const unsigned char* entry = lobOffsets + 4 + 4 * j;
            // Table entries are found by the field offset of the column, which serves as their
            // key; the second half of an entry is a position within the slot.
            if (load<std::uint16_t>(entry) != F) continue;
            const unsigned char* descriptor = fixedSlot + load<std::uint16_t>(entry + 2);
            const long long n = getLOBData(t, descriptor);
            if (n < 0) continue;  // a descriptor outside the record is no value
            data = descriptor;
            length = std::size_t(n);
        }
        return;
    }
    // The count of preceding variable-length columns is the index into the group's directory. With
    // INT and three VARCHAR columns, the last VARCHAR has k = 2.
    const std::size_t k = std::size_t(vcolCount);
    for (std::size_t i = 0; i < vargroupOffsetCount; ++i) {
        const unsigned char* entry = vargroupOffsets + 4 + 4 * i;
        if (load<std::uint16_t>(entry) != F) continue;
        const unsigned char* H = fixedSlot + F;
        // The group header and the directory up to entry k lie in the record.
        if (std::size_t(F) + 8 + 2 * (k + 1) > recordSize) continue;
        const std::size_t S = load<std::uint16_t>(entry + 2);
        std::size_t next;
        if (i + 1 < vargroupOffsetCount) {
            next = load<std::uint16_t>(entry + 4 + 2);
        } else if (lobOffsetCount != 0) {
            const std::size_t j = vargroupOffsetCount <= lobOffsetCount ? vargroupOffsetCount - 1 : 0;
            next = load<std::uint16_t>(lobOffsets + 4 + 4 * j + 2);
        } else {
            next = recordSize;
        }
        if (next < S || next > recordSize) continue;
        const std::size_t D = next - S;
        // An entry stores only where its value ends, so the start is the end given by the nearest
        // earlier entry. Entries with tag 1 hold a byte instead of an end and are skipped. For
        // 0xC003, 0x4051, 0xC005 and k = 2 the start is 3.
        std::size_t P = 0;
        for (std::size_t m = k; m-- > 0;) {
            const std::uint16_t e = load<std::uint16_t>(H + 8 + 2 * m);
            if ((e >> 14) != 1) {
                P = e & 0x3FFF;
                break;
            }
        }
        const unsigned char* eat = H + 8 + 2 * k;
        const std::uint16_t e = load<std::uint16_t>(eat);
        // The top two bits are the tag: 1 keeps a single byte in the entry itself, 3 gives an end
        // position, 0 is NULL. Tag 2 leaves the outputs unchanged.
        switch (e >> 14) {
        case 1:
            data = eat;
            length = 1;
            break;
        case 3: {
            const std::size_t end = e & 0x3FFFu;
            if (end < P || end > D) break;  // outside the group's data: missing
            // Up to 7 bytes of group data sit in the header behind its first byte; longer data
            // lies at S. The header form needs its own check because next only bounds the area at
            // S.
            if (D <= 7 && std::size_t(F) + 1 + D > recordSize) break;
            data = D <= 7 ? H + 1 + P : fixedSlot + S + P;
            length = end - P;
            break;
        }
        case 0:
            data = nullptr;
            length = 0;
            break;
        default:
            break;
        }
    }
}

// ---- columnar stand-in -------------------------------------------------------------------------------

HeapColumnarData::HeapColumnarData(ubxc::allocator& allocator_)
    : allocator(allocator_), data(nullptr), clientConnectionId(0), rowOffset(0) {}

HeapColumnarData::~HeapColumnarData() { clearData(); }

void HeapColumnarData::clearData() {
    if (data != nullptr) allocator.deallocate(data);
    data = nullptr;
}

// No bytes are taken from the part, so data stays null and hasData() remains false; only the
// connection and the row position are set.
void HeapColumnarData::set(ClientConnectionID clientconnectionid, const Part&, DataFormatVersionEnum, bool) {
    clearData();
    clientConnectionId = clientconnectionid;
    rowOffset = 0;
    resetColumnIterators();
}

// Both outputs are overwritten on each call, unlike HeapRowSlotData::getData(), which can leave
// them as they were.
void HeapColumnarData::getData(std::size_t, const void*& value, std::size_t& length) {
    value = nullptr;
    length = 0;
}

} // namespace KELDOR
