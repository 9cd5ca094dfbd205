// Bound parameter records: element sizes, row addressing, value lengths of
// text for routing, and the binding and value lines of the SQL trace.
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Interfaces/KELDOR/impl/translators/NumericStructPrinter.hpp"
#include "Interfaces/KELDOR/impl/translators/TextInputLength.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "ubx/iomanip.hpp"

namespace KELDOR {

namespace {

// Locates and measures the values an application has bound for a statement, and writes them to the
// SQL trace. A Parameter keeps only what it was given at binding; data and getLengthIndicator turn
// a row number into addresses, and datalength combines both with the element size from
// getBytesLength. The two length functions in Conversion work without a Parameter, from a value
// and indicator passed in. The stream operators at the end build a trace line from left to right
// through shared helpers, some of which return false when the line ends early.
KELDOR_Length decimalElementSize(KELDOR_Length byteslength) {
    // A length with 0x4000 in bits 16 to 31 is no byte count but holds a precision in bits 8 to 15
    // and a scale below them. Packed decimal puts two digits in a byte and the sign in the last
    // half byte, so 0x40000A02 (precision 10, scale 2) takes (10 + 2) / 2 = 6 bytes.
    if (((byteslength >> 16) & 0xFFFF) == 0x4000) return (((byteslength >> 8) & 0xFF) + 2) / 2;
    return byteslength;
}

// Offset of the first zero byte within n bytes (n 0: the C string length).
KELDOR_Length asciiTerminated(const unsigned char* data, KELDOR_Length n) {
    // Without a buffer length only the terminator bounds the read, so there must be one; with a
    // length the search stops at the buffer's end, and a value that fills the buffer counts n
    // bytes.
    if (n == 0) return KELDOR_Length(std::strlen(reinterpret_cast<const char*>(data)));
    const void* zero = std::memchr(data, 0, static_cast<std::size_t>(n));
    return zero != nullptr ? static_cast<const unsigned char*>(zero) - data : n;
}

// Offset of the first zero unit of `unit` bytes at a multiple of `unit`
// within n bytes; -1 when n is 0 and none lies within the search limit.
KELDOR_Length unitTerminated(const unsigned char* data, KELDOR_Length n, unsigned unit, KELDOR_Length limit) {
    const KELDOR_Length range = n != 0 ? n : limit;
    // Stepping by whole units keeps zero halves of two neighbouring characters from passing as a
    // terminator: in the little-endian bytes 41 00 00 42 the zeros belong to different units, so
    // the scan goes on. The condition also keeps the last read inside a range that is not a
    // multiple of the unit.
    for (KELDOR_Length i = 0; i + KELDOR_Length(unit) <= range; i += unit) {
        bool zero = true;
        for (unsigned k = 0; k < unit; ++k) zero = zero && data[i + k] == 0;
        if (zero) return i;
    }
    return n != 0 ? n : -1;
}

} // namespace

// Makes an unbound slot; lineStart knows it by this host type and ends its trace line there.
Parameter::Parameter()
    : m_hosttype(KELDOR_HOSTTYPE_PARAMETER_NOTSET), m_data(nullptr), m_lengthindicator(nullptr), m_byteslength(0),
      m_scale(DEFAULT_SCALE), m_cachedBytesLength(0), m_cachedBytesLengthIsValid(false), m_posindicator(nullptr),
      m_addrbound(false), m_terminate(true), m_isProcessed(false), m_isLastRowLob(false) {}

// Stores addresses and copies nothing they point to, so the value and indicator buffers must still
// exist when a later call reads them.
Parameter::Parameter(KELDOR_HostType hosttype, bool terminate, void* data, KELDOR_Length* lengthindicator,
                     KELDOR_Length byteslength, unsigned scale, KELDOR_Length* posindicator, bool boundbyaddr,
                     bool isLastRowLob)
    : m_hosttype(hosttype), m_data(static_cast<unsigned char*>(data)), m_lengthindicator(lengthindicator),
      m_byteslength(byteslength), m_scale(scale), m_cachedBytesLength(0), m_cachedBytesLengthIsValid(false),
      m_posindicator(posindicator), m_addrbound(boundbyaddr), m_terminate(terminate), m_isProcessed(false),
      m_isLastRowLob(isLastRowLob) {}

// A copy takes over the binding but starts as not processed and with an empty length cache;
// assignment, in contrast, carries the processed flag over.
Parameter::Parameter(const Parameter& o)
    : m_hosttype(o.m_hosttype), m_data(o.m_data), m_lengthindicator(o.m_lengthindicator),
      m_byteslength(o.m_byteslength), m_scale(o.m_scale), m_cachedBytesLength(0), m_cachedBytesLengthIsValid(false),
      m_posindicator(o.m_posindicator), m_addrbound(o.m_addrbound), m_terminate(o.m_terminate),
      m_isProcessed(false), m_isLastRowLob(o.m_isLastRowLob) {}

Parameter& Parameter::operator=(const Parameter& o) {
    m_hosttype = o.m_hosttype;
    m_data = o.m_data;
    m_lengthindicator = o.m_lengthindicator;
    m_byteslength = o.m_byteslength;
    m_scale = o.m_scale;
    // The cached size belongs to the host type and length just replaced; keeping it would make
    // data step through the new buffer with the old element size.
    m_cachedBytesLength = 0;
    m_cachedBytesLengthIsValid = false;
    m_posindicator = o.m_posindicator;
    m_addrbound = o.m_addrbound;
    m_terminate = o.m_terminate;
    m_isProcessed = o.m_isProcessed;
    m_isLastRowLob = o.m_isLastRowLob;
    return *this;
}

// Gives the size of one element, worked out from the host type on the first call and then cached.
// The result is -1 for a host type without a size of its own. Code that changes m_hosttype or
// m_byteslength must also clear m_cachedBytesLengthIsValid.
KELDOR_Length Parameter::getBytesLength() const {
    if (m_cachedBytesLengthIsValid) return m_cachedBytesLength;
    KELDOR_Length n;
    switch (m_hosttype) {
    case KELDOR_HOSTTYPE_BINARY: case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_UTF8: case KELDOR_HOSTTYPE_UCS2:
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: case KELDOR_HOSTTYPE_UTF16_BE: case KELDOR_HOSTTYPE_UTF16_LE:
    case KELDOR_HOSTTYPE_CESU8: case KELDOR_HOSTTYPE_STREAM: case KELDOR_HOSTTYPE_OMS_ASCII:
    case KELDOR_HOSTTYPE_DECFLOAT_IBM: case KELDOR_HOSTTYPE_UCS4_BE: case KELDOR_HOSTTYPE_UCS4_LE:
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL:
        n = m_byteslength;
        break;
    case KELDOR_HOSTTYPE_UINT1: case KELDOR_HOSTTYPE_INT1: n = 1; break;
    case KELDOR_HOSTTYPE_UINT2: case KELDOR_HOSTTYPE_INT2: n = 2; break;
    case KELDOR_HOSTTYPE_UINT4: case KELDOR_HOSTTYPE_INT4: case KELDOR_HOSTTYPE_FLOAT: n = 4; break;
    case KELDOR_HOSTTYPE_UINT8: case KELDOR_HOSTTYPE_INT8: case KELDOR_HOSTTYPE_DOUBLE:
    case KELDOR_HOSTTYPE_OMS_PACKED_8_3: case KELDOR_HOSTTYPE_OMS_TIMESTAMP:
        n = 8;
        break;
    case KELDOR_HOSTTYPE_ODBCDATE: case KELDOR_HOSTTYPE_ODBCTIME: n = 6; break;
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP: case KELDOR_HOSTTYPE_GUID: n = 16; break;
    // One byte each for precision, scale and sign, then the 16 bytes of val.
    case KELDOR_HOSTTYPE_ODBCNUMERIC: n = 19; break;
    case KELDOR_HOSTTYPE_OMS_PACKED_15_3: n = 15; break;
    case KELDOR_HOSTTYPE_DECIMAL: n = decimalElementSize(m_byteslength); break;
    default:
        n = isLOBHostType(m_hosttype) ? KELDOR_Length(sizeof(LOBData)) : -1;
        break;
    }
    m_cachedBytesLength = n;
    m_cachedBytesLengthIsValid = true;
    return n;
}

// Finds the value of row `offset`. With a row size the rows lie that many bytes apart; without one
// the values form an array. Row 3 of an INT4 is at base + 12, or at base + 120 with a row size of
// 40. A given address replaces the bound one as the base, and without a base the result is null.
void* Parameter::data(KELDOR_Length offset, KELDOR_Length rowsize, void* address) const {
    unsigned char* base = address != nullptr ? static_cast<unsigned char*>(address) : m_data;
    if (base == nullptr) return nullptr;
    // When bound by address, the buffer holds pointers to the values, so the row step finds a
    // pointer slot and the result is the pointer in it, which may be null. memcpy is used because
    // a row size need not keep the slots aligned.
    if (m_addrbound) {
        void* slot;
        std::memcpy(&slot, base + offset * (rowsize != 0 ? rowsize : KELDOR_Length(sizeof(void*))), sizeof slot);
        return slot;
    }
    if (rowsize != 0) return base + offset * rowsize;
    // A host type without an element size of its own (RAWHEX, whose
    // hexadecimal text is as long as the buffer allows) steps by the bound
    // length, as text does: every row has its own buffer.
    const KELDOR_Length size = getBytesLength();
    return base + offset * (size >= 0 ? size : m_byteslength);
}

KELDOR_Length* Parameter::getLengthIndicator(KELDOR_Length offset, KELDOR_Length rowsize) const {
    if (m_lengthindicator == nullptr) return nullptr;
    // A row size counts bytes, so the step is taken on a byte pointer; without one the indicators
    // are a plain array of KELDOR_Length.
    if (rowsize != 0)
        return reinterpret_cast<KELDOR_Length*>(reinterpret_cast<unsigned char*>(m_lengthindicator) +
                                                offset * rowsize);
    return m_lengthindicator + offset;
}

bool Parameter::isDataAtExecute(KELDOR_Length offset, KELDOR_Length rowsize) const {
    const KELDOR_Length* ind = getLengthIndicator(offset, rowsize);
    return ind != nullptr && isDataAtExecIndicator(*ind);
}

// Tells whether the row's host variable is to be used as a LOB handle. The indicators excluded
// below put something else in its place: NULL, the default, a LOB copy or data at execution.
// Without an indicator the handle counts.
bool Parameter::opensLOBHandle(KELDOR_Length offset, KELDOR_Length rowsize) const {
    if (!isLOBHandleHostType(m_hosttype)) return false;
    const KELDOR_Length* ind = getLengthIndicator(offset, rowsize);
    if (ind == nullptr) return true;
    return *ind != KELDOR_IND_NULL && *ind != KELDOR_IND_DEFAULT && *ind != KELDOR_IND_LOB_COPY &&
           !isDataAtExecIndicator(*ind);
}

const char* Parameter::getHostTypeName() const { return hosttype_tostr(m_hosttype); }

// Measures one row's value in bytes. An indicator passed in wins over the row's own, and `address`
// over the bound data, as in data. Types other than binary and the text types listed below give
// their element size, so -1 can come back.
KELDOR_Length Parameter::datalength(KELDOR_Length offset, KELDOR_Length rowsize, KELDOR_Length* lengthindicator,
                                    void* address) const {
    const KELDOR_Length* ind = lengthindicator != nullptr ? lengthindicator : getLengthIndicator(offset, rowsize);
    const unsigned char* value = static_cast<const unsigned char*>(data(offset, rowsize, address));
    // Looks for the terminator; a null value has length 0 and is not read. For two-byte units the
    // -1 of a failed search becomes 0, so that it cannot pass as a length. Single-byte text does
    // not use the limit.
    auto measured = [&](unsigned unit, KELDOR_Length limit) -> KELDOR_Length {
        if (value == nullptr) return 0;
        if (unit == 1) return asciiTerminated(value, m_byteslength);
        const KELDOR_Length n = unitTerminated(value, m_byteslength, unit, limit);
        return n < 0 ? 0 : n;
    };
    switch (m_hosttype) {
    case KELDOR_HOSTTYPE_BINARY:
        // Binary data has no terminator to search for, so a negative indicator gives 0, whatever
        // it means; without an indicator the whole bound length counts.
        if (ind != nullptr) return *ind < 0 ? 0 : *ind;
        return m_byteslength;
    case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_UTF8: case KELDOR_HOSTTYPE_CESU8:
    case KELDOR_HOSTTYPE_UCS2: case KELDOR_HOSTTYPE_UTF16_BE: case KELDOR_HOSTTYPE_UCS2_SWAPPED:
    case KELDOR_HOSTTYPE_UTF16_LE: {
        const bool single = m_hosttype == KELDOR_HOSTTYPE_ASCII || m_hosttype == KELDOR_HOSTTYPE_UTF8 ||
                            m_hosttype == KELDOR_HOSTTYPE_CESU8;
        const unsigned unit = single ? 1 : 2;
        if (ind != nullptr) {
            // A length from the indicator is returned as it stands, without comparing it with the
            // bound length.
            if (*ind >= 0) return *ind;
            // The limit is the largest even number below 2^31, so it holds whole two-byte units. A
            // 20-byte UCS-2 buffer that starts with 41 00 42 00 00 00 measures 4.
            if (*ind == KELDOR_IND_NTS) return measured(unit, 0x7FFFFFFE);
            return 0;
        }
        // Without an indicator the binding decides: terminated text is searched, other text fills
        // its whole buffer.
        return m_terminate ? measured(unit, 0x7FFFFFFE) : m_byteslength;
    }
    default:
        return getBytesLength();
    }
}

// Recognises a table stream by following the application's pointers from the first row's
// descriptor to the stream parameter and on to the table id. A null pointer at either stage gives
// false.
bool Parameter::isQUIBTable(int quibtabid) const {
    if (m_hosttype != KELDOR_HOSTTYPE_STREAM) return false;
    const unsigned char* desc = static_cast<const unsigned char*>(data(0, 0));
    if (desc == nullptr) return false;
    // _SQLStreamDesc: read procedure, write procedure, stream parameter.
    const unsigned char* streamparameter;
    // Skips the two procedure pointers to reach the third field, and copies it so that the
    // descriptor need not be aligned.
    std::memcpy(&streamparameter, desc + 2 * sizeof(void*), sizeof streamparameter);
    if (streamparameter == nullptr) return false;
    // The stream parameter: a null pointer, then the table handle (row size
    // u16, column count u16, row count i32, table id i32, ...).
    std::int32_t id;
    // Past the leading pointer, the row size, column count and row count take 2 + 2 + 4 = 8 bytes
    // before the id.
    std::memcpy(&id, streamparameter + sizeof(void*) + 8, sizeof id);
    return id == quibtabid;
}

// ---- text lengths for routing ----------------------------------------------------------

namespace Conversion {

// Measures single-byte text and, when padded, leaves out trailing blanks, so that values differing
// only in padding get the same length: "AB" with two blanks gives 2, and all blanks give 0. On
// failure byteslength keeps its old value.
bool ascii_datalength(const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                      KELDOR_Length& byteslength, bool terminated, bool padded) {
    KELDOR_Length n = 0;
    if (textInputLength(data, lengthindicator, datalength, terminated, 1, n) != TextLength::Ok) return false;
    if (padded)
        while (n > 0 && data[n - 1] == 0x20) --n;
    byteslength = n;
    return true;
}

bool ucs2_datalength(const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                     KELDOR_Length& byteslength, bool terminated, bool padded, bool littleendian) {
    // Without a buffer length the terminator must lie within 2^31-1 bytes; a
    // value without one has no length.
    KELDOR_Length n = 0;
    if (textInputLength(data, lengthindicator, datalength, terminated, 2, n) != TextLength::Ok) return false;
    if (padded) {
        // Rounds an odd length down, so that the last two bytes examined are the halves of one
        // unit.
        n &= ~KELDOR_Length(1);
        // lo is the position of the low byte within a unit. A blank needs 0x20 there and 0 in the
        // other byte: big-endian 00 41 00 20 shrinks from 4 to 2, while a unit 20 20 is another
        // character and stays.
        const unsigned lo = littleendian ? 0 : 1;
        while (n >= 2 && data[n - 2 + lo] == 0x20 && data[n - 1 - lo] == 0) n -= 2;
    }
    byteslength = n;
    return true;
}

} // namespace Conversion

// ---- trace lines -------------------------------------------------------------------------

const char* const TraceParameterBindingHeading =
    "INDEX TYPE       AT LENGTH     INDICATOR          DATA               POSITION";
// The columns of both headings follow the widths used below: 5 for the index, 10 for the type,
// three characters of flags, then 13 and 13 here, or 10, 18, 18 and 18 for a binding. A changed
// width needs a changed heading.
const char* const TraceParameterDataHeading = "INDEX TYPE       AT LENGTH        INDICATOR     DATA";

namespace {

// The width is a minimum for the next output only: a longer value is not cut but pushes the later
// columns to the right.
void field(ubxc::basic_ostream<char>& s, int width, long long v) { s << ubxc::left << ubxc::setw(width) << v; }
void field(ubxc::basic_ostream<char>& s, int width, const char* v) { s << ubxc::left << ubxc::setw(width) << v; }
void pointerField(ubxc::basic_ostream<char>& s, int width, const void* p) {
    s << ubxc::left << ubxc::setw(width) << p;
}

// Writes three characters whatever the flags are, so the length column stays in line.
void flags(ubxc::basic_ostream<char>& s, const Parameter& p) {
    s << (p.isAddrBound() ? "A" : " ") << (p.isTerminated() ? "T " : "  ");
}

// Copies the bytes instead of casting the pointer, since the application's address need not be
// aligned for T.
template <class T>
T valueAt(const void* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void printText(ubxc::basic_ostream<char>& s, KELDOR_StringEncodingType::Encoding encoding, const void* at,
               KELDOR_Length n) {
    s << "'" << keldor_traceencodedstring{encoding, static_cast<const char*>(at), n, 64} << "'";
}

// Prints one value by its host type. Only text, binary, decimal and decimal-float values use n;
// the others read their fixed size at the address. Types without a case, UTF-16 and CESU-8 text
// among them, get the note at the end.
void printValue(ubxc::basic_ostream<char>& s, const Parameter& p, const void* at, KELDOR_Length n) {
    if (at == nullptr) {
        s << "NULL POINTER";
        return;
    }
    char buffer[64];
    switch (p.getHostType()) {
    // Shows at most the first 64 bytes, so a 200-byte value gives 128 hex digits.
    case KELDOR_HOSTTYPE_BINARY: s << tracehex{at, std::uint64_t(n < 64 ? n : 64)}; break;
    case KELDOR_HOSTTYPE_ASCII: printText(s, KELDOR_StringEncodingType::Ascii, at, n); break;
    case KELDOR_HOSTTYPE_UTF8: printText(s, KELDOR_StringEncodingType::UTF8, at, n); break;
    case KELDOR_HOSTTYPE_UCS2: printText(s, KELDOR_StringEncodingType::UCS2BE, at, n); break;
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: printText(s, KELDOR_StringEncodingType::UCS2LE, at, n); break;
    case KELDOR_HOSTTYPE_UCS4_BE: printText(s, KELDOR_StringEncodingType::UCS4BE, at, n); break;
    case KELDOR_HOSTTYPE_UCS4_LE: printText(s, KELDOR_StringEncodingType::UCS4LE, at, n); break;
    // The cast makes the stream print a number; it would write a char type as a character.
    case KELDOR_HOSTTYPE_UINT1: s << unsigned(valueAt<unsigned char>(at)); break;
    case KELDOR_HOSTTYPE_UINT2: s << unsigned(valueAt<unsigned short>(at)); break;
    case KELDOR_HOSTTYPE_UINT4: s << valueAt<unsigned int>(at); break;
    case KELDOR_HOSTTYPE_UINT8: s << valueAt<unsigned long long>(at); break;
    case KELDOR_HOSTTYPE_INT1: s << int(valueAt<signed char>(at)); break;
    case KELDOR_HOSTTYPE_INT2: s << valueAt<short>(at); break;
    case KELDOR_HOSTTYPE_INT4: s << valueAt<int>(at); break;
    case KELDOR_HOSTTYPE_INT8: s << valueAt<long long>(at); break;
    case KELDOR_HOSTTYPE_DOUBLE: s << valueAt<double>(at); break;
    case KELDOR_HOSTTYPE_FLOAT: s << valueAt<float>(at); break;
    case KELDOR_HOSTTYPE_ODBCDATE: {
        const auto d = valueAt<tagDATE_STRUCT>(at);
        std::snprintf(buffer, sizeof buffer, "%.04d-%.02d-%.02d", d.year, d.month, d.day);
        s << buffer;
        break;
    }
    case KELDOR_HOSTTYPE_ODBCTIME: {
        const auto t = valueAt<tagSQL_TIME_STRUCT>(at);
        std::snprintf(buffer, sizeof buffer, "%.02d:%.02d:%.02d", t.hour, t.minute, t.second);
        s << buffer;
        break;
    }
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP: {
        const auto t = valueAt<tagSQL_TIMESTAMP_STRUCT>(at);
        // Nine digits with leading zeros keep the nanoseconds right as a fraction: 5000000 prints
        // as .005000000.
        std::snprintf(buffer, sizeof buffer, "%.04d-%.02d-%.02d %.02d:%.02d:%.02d.%.09d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, int(t.fraction));
        s << buffer;
        break;
    }
    case KELDOR_HOSTTYPE_ODBCNUMERIC: s << valueAt<SQL_NUMERIC_STRUCT>(at); break;
    case KELDOR_HOSTTYPE_BLOB: case KELDOR_HOSTTYPE_ASCII_CLOB: case KELDOR_HOSTTYPE_UTF8_CLOB:
    case KELDOR_HOSTTYPE_UCS2_CLOB: case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB: {
        // The LOB's number, as the pointer field of the application's handle holds it.
        const auto number = static_cast<std::uintptr_t>(valueAt<LOBData>(at).lobdata);
        s << "LOB" << tracepointer{reinterpret_cast<const void*>(number)};
        break;
    }
    case KELDOR_HOSTTYPE_DECIMAL:
        s << "PDEC(length=" << n << ",val=" << tracehex{at, std::uint64_t(n)} << ")";
        break;
    case KELDOR_HOSTTYPE_DECFLOAT_IBM: case KELDOR_HOSTTYPE_DECFLOAT_INTEL:
        s << "DECFLOAT(length=" << n << ",val=" << tracehex{at, std::uint64_t(n)} << ")";
        break;
    default:
        s << "*** NOT IMPLEMENTED ***";
        break;
    }
}

// The indicator column of an input value; false when the line ends there.
bool inputIndicator(ubxc::basic_ostream<char>& s, const Parameter& p, KELDOR_Length v) {
    // Decimals have a branch of their own because their indicator can carry a precision and scale
    // instead of a length.
    if (p.getHostType() == KELDOR_HOSTTYPE_DECIMAL) {
        switch (v) {
        case KELDOR_IND_DEFAULT: s << "DEFAULT"; return false;
        case KELDOR_IND_IGNORE: s << "IGNORE"; return false;
        case KELDOR_IND_DATA_AT_EXEC: s << "DATA AT EXEC"; return false;
        case KELDOR_IND_NULL: s << "NULL"; return false;
        default: break;
        }
        if (v <= KELDOR_IND_DATA_AT_EXEC_OFFSET) {
            // An announced length n is coded as -100 - n, and the same step undoes it: -350 prints
            // 250. The line ends here because the value comes only at execution.
            field(s, 13, -100 - v);
            return false;
        }
        if (v < 0) {
            s << v << " ***INVALID INDICATOR***";
            return false;
        }
        // Bit 30 marks a precision and scale: 0x40000A02 prints (10, 2). If bits 16 to 31 are not
        // exactly 0x4000, as in 0x40010A02, both show as -1.
        if ((v & 0x40000000) != 0) {
            char buffer[32];
            const bool ok = ((v >> 16) & 0xFFFF) == 0x4000;
            std::snprintf(buffer, sizeof buffer, "(%d, %d)", ok ? int((v >> 8) & 0xFF) : -1, ok ? int(v & 0xFF) : -1);
            field(s, 13, buffer);
            return true;
        }
        s << v << " ***INVALID INDICATOR***";
        return true;
    }
    // The named indicators are picked out first, since the range tests below would take them for
    // lengths or invalid values. The result is true where a value is still to be printed, as for a
    // LOB copy or NTS.
    switch (v) {
    case KELDOR_IND_LOB_COPY: field(s, 13, "LOB COPY"); return true;
    case KELDOR_IND_IGNORE: s << "IGNORE"; return false;
    case KELDOR_IND_DEFAULT: s << "DEFAULT"; return false;
    case KELDOR_IND_DATA_AT_EXEC: s << "DATA AT EXEC"; return false;
    case KELDOR_IND_NULL: s << "NULL"; return false;
    case KELDOR_IND_NTS: field(s, 13, "NTS"); return true;
    default: break;
    }
    if (v <= KELDOR_IND_DATA_AT_EXEC_OFFSET) {
        field(s, 13, -100 - v);
        return false;
    }
    if (v < 0) {
        s << ubxc::left << ubxc::setw(13) << v << " ***INVALID INDICATOR***";
        return false;
    }
    field(s, 13, v);
    return true;
}

// The indicator is looked at only for return codes 0 and 2. After another code the line ends with
// N/A, so that old buffer contents are not shown as a result.
bool outputIndicator(ubxc::basic_ostream<char>& s, int rc, KELDOR_Length v) {
    if (rc != 0 && rc != 2) {
        field(s, 13, "N/A");
        return false;
    }
    switch (v) {
    case KELDOR_IND_NO_TOTAL: field(s, 13, "NO TOTAL"); return true;
    case KELDOR_IND_NULL: s << "NULL"; return false;
    case KELDOR_IND_KEEPALIVE: field(s, 13, "KEEPALIVE"); return true;
    default: break;
    }
    if (v < 0) {
        s << v << " ***INVALID INDICATOR***";
        return false;
    }
    field(s, 13, v);
    return true;
}

void resultNote(ubxc::basic_ostream<char>& s, int rc) {
    if (rc == 2) s << " *** TRUNCATED ***";
    if (rc == 3) s << " *** OVERFLOW ***";
}

// Index, host type, flags and element size; false for an unbound slot,
// whose line ends after the host type.
bool lineStart(ubxc::basic_ostream<char>& s, int index, const Parameter& p, int sizeWidth) {
    field(s, 5, index);
    s << " ";
    field(s, 10, p.getHostTypeName());
    s << " ";
    if (p.getHostType() == KELDOR_HOSTTYPE_PARAMETER_NOTSET) return false;
    flags(s, p);
    const KELDOR_Length n = p.getBytesLength();
    field(s, sizeWidth, n < 0 ? -1 : n);
    s << " ";
    return true;
}

} // namespace

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const TraceParameterBinding& b) {
    const Parameter& p = *b.parameter;
    if (!lineStart(s, b.index, p, 10)) return s;
    pointerField(s, 18, p.getLengthIndicator());
    s << " ";
    const void* value = p.getBoundData();
    // For a binding by address this shows the pointer held in the first slot, not the address of
    // the slot, and so reads the application's memory already when the binding is traced.
    if (p.isAddrBound()) value = p.getBoundData() != nullptr ? valueAt<const void*>(p.getBoundData()) : nullptr;
    pointerField(s, 18, value);
    s << " ";
    pointerField(s, 18, p.getPosIndicator());
    s << " ";
    return s;
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const TraceParameterData& d) {
    const Parameter& p = *d.parameter;
    if (!lineStart(s, d.index, p, 13)) return s;
    const KELDOR_Length* ind =
        d.lengthindicator != nullptr ? d.lengthindicator : p.getLengthIndicator(d.offset, d.rowsize);
    // An input value without an indicator can still be measured by its terminator or bound length,
    // so its line goes on. For output nothing tells how much was delivered, so the line ends with
    // a note.
    if (ind == nullptr) {
        field(s, 13, "NULL POINTER");
        if (!d.input) {
            resultNote(s, d.rc);
            s << " *** NO DATA TRACE (NO INDICATOR FOR LENGTH CHECK) ***";
            return s;
        }
    } else if (!(d.input ? inputIndicator(s, p, *ind) : outputIndicator(s, d.rc, *ind))) {
        return s;
    }
    s << " ";
    const void* at = p.data(d.offset, d.rowsize, d.data);
    // After truncation the indicator may hold the full length or no total, so the element size
    // bounds the read: for a 50-byte value in a 10-byte buffer, 10 bytes are printed, not 50.
    const KELDOR_Length length = d.rc == 2 ? p.getBytesLength() : p.datalength(d.offset, d.rowsize, d.lengthindicator,
                                                                               d.data);
    printValue(s, p, at, length);
    resultNote(s, d.rc);
    return s;
}

} // namespace KELDOR
