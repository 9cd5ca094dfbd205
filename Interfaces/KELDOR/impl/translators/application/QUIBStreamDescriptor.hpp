// The host structures of the application language's table streams: the
// stream descriptor an application binds, the 2072-byte table or stream
// handle it points at, and the read and write procedure types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KELDOR {

// One column of a table handle.
struct OmsTypeQUIBColDesc {
    std::uint8_t inout;
    std::uint8_t quib_type;
    std::uint16_t dec;
    std::uint16_t length;
    std::uint16_t offset;
};

// One member of a stream handle (the same layout, other names).
struct OmsTypeStreamMemberDesc {
    std::uint8_t inout;
    std::uint8_t memberType;
    std::uint16_t dec;
    std::uint16_t length;
    std::uint16_t offset;
};

inline constexpr unsigned QUIBStreamMaxColumns = 256;

struct OmsTypeQUIBTabHandle {
    std::uint16_t rowSize;
    std::uint16_t colCount;
    std::int32_t rowCount;
    std::int32_t QUIBTabId;
    OmsTypeQUIBColDesc colDesc[QUIBStreamMaxColumns];
};

struct OmsTypeStreamHandle {
    std::uint16_t size;
    std::uint16_t memberCount;
    std::int32_t filler;
    std::int32_t QUIBTabId;
    OmsTypeStreamMemberDesc colDesc[QUIBStreamMaxColumns];
};

struct _QUIBTab {
    void* nilPointer;
    OmsTypeQUIBTabHandle hQUIBTab;
};

struct _Stream {
    void* nilPointer;
    OmsTypeStreamHandle hStream;
};

// The stream parameter record: a table handle or a stream handle, read by
// the library as bytes from its start.
union SQLStreamParam {
    _QUIBTab QUIBTab;
    _Stream Stream;
};

// Writes at most `buffersize` bytes of rows into `buffer`, stores the bytes
// written and the rows delivered (`rows` enters as the rows asked for);
// 0 more may follow, 100 no more data, -2 error.
using SQLStreamReadProc = int(SQLStreamParam* streamparam, void* buffer, int buffersize, int* byteswritten,
                              int* rows, void* mask);
// Takes `rows` rows in `length` bytes; 0 on success.
using SQLStreamWriteProc = int(SQLStreamParam* streamparam, void* data, int rows, int length, void* mask);

// What the application binds to a QUIBSTREAM parameter.
struct _SQLStreamDesc {
    SQLStreamReadProc* ReadProc;
    SQLStreamWriteProc* WriteProc;
    SQLStreamParam* StreamParam;
};

static_assert(sizeof(void*) == 8, "the stream handle layout is that of 64-bit applications");
static_assert(sizeof(OmsTypeQUIBColDesc) == 8 && sizeof(OmsTypeStreamMemberDesc) == 8);
static_assert(offsetof(_QUIBTab, hQUIBTab) + offsetof(OmsTypeQUIBTabHandle, rowSize) == 8);
static_assert(offsetof(_QUIBTab, hQUIBTab) + offsetof(OmsTypeQUIBTabHandle, colCount) == 10);
static_assert(offsetof(_QUIBTab, hQUIBTab) + offsetof(OmsTypeQUIBTabHandle, rowCount) == 12);
static_assert(offsetof(_QUIBTab, hQUIBTab) + offsetof(OmsTypeQUIBTabHandle, QUIBTabId) == 16);
static_assert(offsetof(_QUIBTab, hQUIBTab) + offsetof(OmsTypeQUIBTabHandle, colDesc) == 20);
static_assert(offsetof(_Stream, hStream) + offsetof(OmsTypeStreamHandle, colDesc) == 20);
static_assert(offsetof(OmsTypeQUIBColDesc, dec) == 2 && offsetof(OmsTypeQUIBColDesc, offset) == 6);
static_assert(sizeof(SQLStreamParam) == 2072);
static_assert(sizeof(_SQLStreamDesc) == 24);

// Bytes of the record sent as a parameter value: the pointer-sized first
// member, the 12-byte header and `colCount` column descriptors.
inline constexpr std::size_t QUIBStreamFieldLength(unsigned colCount) { return 20 + 8 * std::size_t(colCount); }

}  // namespace KELDOR
