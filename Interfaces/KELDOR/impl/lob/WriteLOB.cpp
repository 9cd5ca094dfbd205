// Writing one LOB input value: the descriptor field of the execute
// request, the end of each piece of application data, the data behind the
// rows of the parameters part and the entries of write-LOB request parts.
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"

#include <algorithm>
#include <cstring>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/translators/TextInputLength.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Encoding/stringconversion.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR::Conversion {

namespace {

// Field, descriptor and entry offsets in this code count from the start of the raw part header,
// while getBufferLength() counts only the bytes behind that header. Each place that turns a buffer
// length into an address or such an offset therefore adds this size.
constexpr KELDOR_Length PartHeaderSize = Communication::Protocol::layout::PartHeaderSize;
// Stored as a 64-bit value this becomes eight 0xFF bytes. Every entry header is written with it,
// so no position within the LOB is tracked here.
constexpr long LOBWRITE_APPEND_OFFSET = -1;

// The bytes go out one at a time, lowest first, so the result depends neither on the byte order of
// the host nor on the alignment of p: 0x01020304 is stored as 04 03 02 01.
void store32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Each byte is widened before the shift; without that, a top byte of 0x80 or more would be shifted
// into the sign bit of an int.
uint32_t load32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void store64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned char* partStart(const Communication::Protocol::Part& part) {
    return reinterpret_cast<unsigned char*>(part.getRawPart());
}

// Whether the type code's field carries a length byte and no fixed data.
bool isVariableCode(unsigned char code) {
    switch (code) {
    case 8: case 9: case 10: case 11: case 12: case 13: case 29: case 30: case 33: case 35: case 48: case 49:
    case 51: case 52: case 53: case 55: case 74: case 75: return true;
    default: return false;
    }
}

// Gives the number of data bytes that follow the type code. Codes not listed yield 0, so
// putExecuteDescriptor reserves only the type byte for them; codes with a length byte must be
// sorted out by isVariableCode first.
unsigned fixedWidth(unsigned char code) {
    switch (code) {
    case 2: case 3: case 6: case 14: case 15: case 63: case 64: return 4;
    case 4: case 7: case 16: case 61: case 62: return 8;
    case 5: return 16;
    case 25: case 26: case 27: return WriteLOB::DescriptorSize;
    case 28: return 1;
    default: return 0;
    }
}

// The encoding of character data of a data host type.
support::UC::char_encoding sourceEncoding(KELDOR_HostType hosttype) {
    // The UCS-2 and UTF-16 types stay apart here although both use two-byte units. A type not
    // listed is read as ASCII; the stream methods get here only after computeDataEnd has refused
    // the types it cannot measure.
    switch (hosttype) {
    case KELDOR_HOSTTYPE_UTF8: case KELDOR_HOSTTYPE_UTF8_CLOB: return support::UC::CHAR_ENCODING_UTF8;
    case KELDOR_HOSTTYPE_UCS2: case KELDOR_HOSTTYPE_UCS2_CLOB: return support::UC::CHAR_ENCODING_UCS2_BE;
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB: return support::UC::CHAR_ENCODING_UCS2_LE;
    case KELDOR_HOSTTYPE_UTF16_BE: case KELDOR_HOSTTYPE_UTF16_BE_CLOB: return support::UC::CHAR_ENCODING_UTF16_BE;
    case KELDOR_HOSTTYPE_UTF16_LE: case KELDOR_HOSTTYPE_UTF16_LE_CLOB: return support::UC::CHAR_ENCODING_UTF16_LE;
    case KELDOR_HOSTTYPE_CESU8: case KELDOR_HOSTTYPE_CESU8_CLOB: return support::UC::CHAR_ENCODING_CESU8;
    case KELDOR_HOSTTYPE_UCS4_BE: return support::UC::CHAR_ENCODING_UCS4_BE;
    case KELDOR_HOSTTYPE_UCS4_LE: return support::UC::CHAR_ENCODING_UCS4_LE;
    default: return support::UC::CHAR_ENCODING_ASCII;
    }
}

}  // namespace

WriteLOB::WriteLOB(uint32_t column, int64_t row, unsigned char typecode, KELDOR_HostType hosttype,
                   const unsigned char* data, KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                   bool terminate, ConnectionItem& citem, bool hasDataOutside)
    : m_column(column), m_row(row), m_transactioncount(citem.getConnection()->getTransaction().getTransactionCount()),
      m_hosttype(hosttype), m_data(data), m_data_end(nullptr), m_data_pos(nullptr), m_datalength(datalength),
      m_lengthindicator(lengthindicator), m_terminate(terminate), m_typecode(typecode == 27 ? 25 : typecode),
      m_parameterLOBFieldOffset(0), m_writeLOBRequestFieldOffset(0), m_descriptor_offset(0), m_finished(false),
      m_dataatexecute(false), m_inwritelob(false), m_isnull(false),
      m_current_datahosttype(KELDOR_HOSTTYPE_PARAMETER_NOTSET), m_hasDataOutside(hasDataOutside) {
    TranslatorCall call(citem, "WriteLOB::WriteLOB");
    if (auto* os = call.arguments()) *os << "column=" << column << ubxc::endl;
    // The indicator is tested for NULL here only, so a NULL set after construction does not change
    // m_isnull. Such a value starts out finished: putExecuteDescriptor writes nothing for it and
    // setData refuses pieces for it.
    if (lengthindicator != nullptr && *lengthindicator == KELDOR_IND_NULL) {
        m_isnull = true;
        m_finished = true;
    }
}

bool WriteLOB::isLOBHostType(KELDOR_HostType hosttype) { return KELDOR::isLOBHostType(hosttype); }

// An encoding given with the current piece wins over the bound host type. Otherwise a LOB host
// type is reduced to the type of its contents, and any other type is returned unchanged, also one
// that computeDataEnd will refuse.
KELDOR_HostType WriteLOB::getDataHostType() const {
    if (m_current_datahosttype != KELDOR_HOSTTYPE_PARAMETER_NOTSET) return m_current_datahosttype;
    switch (m_hosttype) {
    case KELDOR_HOSTTYPE_BLOB: return KELDOR_HOSTTYPE_BINARY;
    case KELDOR_HOSTTYPE_ASCII_CLOB: return KELDOR_HOSTTYPE_ASCII;
    case KELDOR_HOSTTYPE_UTF8_CLOB: return KELDOR_HOSTTYPE_UTF8;
    case KELDOR_HOSTTYPE_UCS2_CLOB: return KELDOR_HOSTTYPE_UCS2;
    case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB: return KELDOR_HOSTTYPE_UCS2_SWAPPED;
    case KELDOR_HOSTTYPE_UTF16_BE_CLOB: return KELDOR_HOSTTYPE_UTF16_BE;
    case KELDOR_HOSTTYPE_UTF16_LE_CLOB: return KELDOR_HOSTTYPE_UTF16_LE;
    case KELDOR_HOSTTYPE_CESU8_CLOB: return KELDOR_HOSTTYPE_CESU8;
    default: return m_hosttype;
    }
}

// Valid only after putExecuteDescriptor has stored the offset, which already includes the part
// header and points behind the type code. With an offset of 0 the result would be the part header
// itself, so callers test for that or return earlier.
unsigned char* WriteLOB::descriptor(ParametersPart& part) const { return partStart(part) + m_parameterLOBFieldOffset; }

// Writes the field at the current row offset, behind the bytes already counted in the part. Only
// m_rowOffset moves, not the part's length: the row has to be added to the length before any
// stream data is transferred, because that data is copied to the end given by getBufferLength()
// and would overwrite the row.
KELDOR_Retcode WriteLOB::putExecuteDescriptor(ParametersPart& part, ConnectionItem& citem) {
    TranslatorCall call(citem, "WriteLOB::putExecuteDescriptor");
    if (m_isnull) return call.result(KELDOR_OK);
    // A nonzero field size means that another field is still open at this row offset, and writing
    // now would overlap it.
    if (part.m_fieldsize != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    const bool variable = isVariableCode(m_typecode);
    const unsigned header = variable ? 2 : 1;
    const unsigned width = variable ? 0 : fixedWidth(m_typecode);
    const uint64_t free = uint64_t(part.getBufferSize()) - part.getBufferLength();
    // The fields already placed in this row are not yet part of the buffer length, so they count
    // against the free space too. With a row offset of 10 and type code 5, 10 + 1 + 16 = 27 free
    // bytes are needed. On a full buffer the row offset and the stored descriptor offset stay as
    // they were.
    if (free < uint64_t(part.m_rowOffset) + header + width) {
        part.m_fielddataoffset = 0;
        part.m_fieldsize = 0;
        return call.result(KELDOR_BUFFER_FULL);
    }
    unsigned char* field = partStart(part) + PartHeaderSize + part.getBufferLength() + part.m_rowOffset;
    field[0] = m_typecode;
    if (variable) field[1] = 0;
    // This one counts from the part header and is used to find the descriptor again;
    // m_descriptor_offset below is relative to the start of the row data.
    m_parameterLOBFieldOffset = PartHeaderSize + part.getBufferLength() + part.m_rowOffset + header;
    m_descriptor_offset = part.m_rowOffset;
    // The zeroes matter: recordIncluded adds to the length it finds in the descriptor and takes a
    // position of 0 as not yet set.
    if (m_typecode == 25 || m_typecode == 26 || m_typecode == 27) std::memset(field + header, 0, DescriptorSize);
    part.m_rowOffset += header + width;
    part.m_fielddataoffset = 0;
    part.m_fieldsize = 0;
    return call.result(KELDOR_OK);
}

// Starts a new piece. The bytes are not copied, so data must stay valid until the piece has been
// transferred completely, which can take several calls of transferStream.
KELDOR_Retcode WriteLOB::setData(const unsigned char* data, KELDOR_Length* lengthindicator,
                                 KELDOR_Length datalength, bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, "WriteLOB::setData");
    // A finished value has already been marked as complete and takes no more data. In the
    // write-LOB state a locator is needed as well, since every entry header begins with it.
    if (m_finished || (m_inwritelob && m_locatorid.isNil())) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LOB);
        return call.result(KELDOR_NOT_OK);
    }
    m_data = data;
    // The indicator's value is kept in the object, so the caller's variable may change or go out
    // of scope afterwards; setDataEnd passes the address of a local variable. A null pointer stays
    // null, because computeDataEnd treats a missing indicator differently from a length of 0.
    m_piecelength = lengthindicator != nullptr ? *lengthindicator : 0;
    m_lengthindicator = lengthindicator != nullptr ? &m_piecelength : nullptr;
    m_datalength = datalength;
    m_terminate = terminate;
    // A null end marks the piece as not yet measured and makes the next transferStream call
    // computeDataEnd.
    m_data_end = nullptr;
    m_data_pos = nullptr;
    m_current_datahosttype = KELDOR_HOSTTYPE_PARAMETER_NOTSET;
    return call.result(KELDOR_OK);
}

KELDOR_Retcode WriteLOB::setData(const unsigned char* data, KELDOR_Length* lengthindicator,
                                 KELDOR_Length datalength, bool terminate,
                                 KELDOR_StringEncodingType::Encoding encoding, ConnectionItem& citem) {
    TranslatorCall call(citem, "WriteLOB::setData_encoding");
    // This call has to come first, because it resets m_current_datahosttype; the encoding chosen
    // below would otherwise be lost. The encoding holds for this piece only, as the next setData
    // clears it.
    const KELDOR_Retcode rc = setData(data, lengthindicator, datalength, terminate, citem);
    if (rc != KELDOR_OK) return call.result(rc);
    switch (encoding) {
    case KELDOR_StringEncodingType::UCS2: m_current_datahosttype = KELDOR_HOSTTYPE_UCS2; break;
    case KELDOR_StringEncodingType::UCS2Swapped: m_current_datahosttype = KELDOR_HOSTTYPE_UCS2_SWAPPED; break;
    case KELDOR_StringEncodingType::UTF8: m_current_datahosttype = KELDOR_HOSTTYPE_UTF8; break;
    case KELDOR_StringEncodingType::CESU8: m_current_datahosttype = KELDOR_HOSTTYPE_CESU8; break;
    default: m_current_datahosttype = KELDOR_HOSTTYPE_ASCII; break;
    }
    return call.result(KELDOR_OK);
}

// The length of a piece by its data host type, terminated text measured as
// the character inputs measure it: with a buffer length of 0, one-byte text
// up to its zero byte, and wider text refused when no zero unit lies within
// 2^31 - 1 bytes rather than taken as that whole range.
KELDOR_Retcode WriteLOB::computeDataEnd(const unsigned char* data, KELDOR_Length* lengthindicator,
                                        KELDOR_Length datalength, bool terminate, const unsigned char*& dataend,
                                        ConnectionItem& citem) {
    TranslatorCall call(citem, "WriteLOB::computeDataEnd");
    const KELDOR_HostType type = getDataHostType();
    // The unit is the width of the terminating zero in bytes. A unit of 0 stands for binary data,
    // which has no terminator to look for.
    unsigned unit = 0;
    switch (type) {
    case KELDOR_HOSTTYPE_BINARY: unit = 0; break;
    case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_UTF8: case KELDOR_HOSTTYPE_CESU8: unit = 1; break;
    case KELDOR_HOSTTYPE_UCS2: case KELDOR_HOSTTYPE_UCS2_SWAPPED:
    case KELDOR_HOSTTYPE_UTF16_BE: case KELDOR_HOSTTYPE_UTF16_LE: unit = 2; break;
    case KELDOR_HOSTTYPE_UCS4_BE: case KELDOR_HOSTTYPE_UCS4_LE: unit = 4; break;
    default:
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(m_column), hosttype_tostr(type),
                                       sqltype_tostr(m_typecode));
        return call.result(KELDOR_NOT_OK);
    }
    KELDOR_Length length = 0;
    bool scan = false;
    // An indicator takes precedence over terminate and datalength. A value of 0 or more is a
    // length in bytes, not in characters: 6 with UCS-2 data means three units. KELDOR_IND_NTS asks
    // for a scan, which binary data cannot have, and other negative values are refused.
    if (lengthindicator != nullptr) {
        const KELDOR_Length indicator = *lengthindicator;
        if (indicator >= 0) {
            length = indicator;
        } else if (indicator == KELDOR_IND_NTS && unit != 0) {
            scan = true;
        } else {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(m_column));
            return call.result(KELDOR_NOT_OK);
        }
    } else if (unit == 0) {
        // Without an indicator, binary data counts as empty whatever datalength says.
        length = 0;
    } else if (terminate) {
        scan = true;
    } else {
        length = datalength;
    }
    // A negative buffer length is refused before the scan starts, as it gives no limit to search
    // within. On success the scan leaves the length in the variable length.
    if (scan && (datalength < 0 || Conversion::textInputLength(data, nullptr, datalength, true, unit, length) !=
                                        Conversion::TextLength::Ok)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(m_column));
        return call.result(KELDOR_NOT_OK);
    }
    if (length > 0 && data == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(m_column));
        return call.result(KELDOR_NOT_OK);
    }
    // A null pointer passes the check above only with length 0. The end is then null too and
    // equals m_data, which transferStream takes as an empty piece.
    dataend = data + length;
    if (auto* os = call.arguments()) *os << "used_length=" << length << ubxc::endl;
    return call.result(KELDOR_OK);
}

KELDOR_Retcode WriteLOB::computeDataEnd(ConnectionItem& citem) {
    const unsigned char* end = nullptr;
    const KELDOR_Retcode rc = computeDataEnd(m_data, m_lengthindicator, m_datalength, m_terminate, end, citem);
    // After a failure the end stays null, so a later transfer measures the piece again instead of
    // working with stale pointers.
    if (rc != KELDOR_OK) {
        m_data_end = nullptr;
        m_data_pos = nullptr;
        return rc;
    }
    m_data_end = end;
    m_data_pos = m_data;
    return KELDOR_OK;
}

// Returns the bytes that stream data may use, or -1 when not even the reserve for a statement
// context fits. The two outcomes differ for the caller: 0 ends in DATA_TRUNC, with the rest still
// to be sent, while -1 is a failure. With 1003 bytes left the rounding gives 1000; a context size
// of 56 makes the reserve 100 and leaves 900.
int64_t WriteLOB::parametersPartRoom(ParametersPart& part, ConnectionItem& citem, bool stmtCtxPresent) const {
    int64_t free = int64_t(part.getBufferSize() - part.getBufferLength()) & ~int64_t(7);
    if (!stmtCtxPresent) {
        const int64_t reserve = int64_t(citem.getConnection()->statementContext().m_size) + 44;
        if (free < reserve) return -1;
        free -= reserve;
    }
    return free;
}

// Descriptor layout used here: options in byte 0, the included length in bytes 1 to 4, its
// position in bytes 5 to 8.
void WriteLOB::recordIncluded(ParametersPart& part, unsigned appended, unsigned positionBefore,
                              unsigned char options) {
    unsigned char* d = descriptor(part);
    d[0] = options;
    // The length grows with each piece while the position stays that of the first. A piece of 100
    // bytes at position 40 followed by one of 50 leaves length 150 and position 40. This describes
    // the data correctly only if the pieces of one value lie next to each other in the part.
    store32(d + 1, load32(d + 1) + appended);
    if (load32(d + 5) == 0) store32(d + 5, positionBefore);
}

KELDOR_Retcode WriteLOB::transferStream(ParametersPart& part, ConnectionItem& citem, bool closeatend,
                                        bool stmtCtxPresent, bool checkHasDataOutside) {
    TranslatorCall call(citem, "WriteLOB::transferStream(ParametersPart)");
    if (auto* os = call.arguments()) *os << "closeatend=" << closeatend << ubxc::endl;
    // Tested first, since an indicator for data at execution gives no length to work with. The
    // application then supplies pieces through setData, which replaces the indicator.
    // m_dataatexecute stays set, so that the pieces of a LOB host type are later sent as ordinary
    // data.
    if (m_lengthindicator != nullptr && isDataAtExecIndicator(*m_lengthindicator)) {
        m_dataatexecute = true;
        return call.result(KELDOR_NEED_DATA);
    }
    if (m_isnull) return call.result(KELDOR_OK);
    // Without a descriptor in this part there is nothing to add data to.
    if (m_parameterLOBFieldOffset == 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    // The first transfer only clears the options, so the descriptor says that no data is included.
    // The flag is dropped at the same time, and a later call goes on to the data itself.
    if (checkHasDataOutside && m_hasDataOutside) {
        descriptor(part)[0] = 0;
        m_hasDataOutside = false;
        return call.result(KELDOR_OK);
    }
    if (m_data_end == nullptr) {
        // A LOB host type's data comes through its LOB handle, except the
        // pieces given at execution, which are sent like any others.
        if (isLOBHostType(m_hosttype) && !m_dataatexecute) {
            descriptor(part)[0] = LOBOptions_DataIncluded;
            return call.result(KELDOR_OK);
        }
        if (computeDataEnd(citem) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    }
    // An empty piece changes the options byte alone: length and position recorded for earlier
    // pieces remain. This is also how a value is closed when its last piece brings no bytes.
    if (m_data == m_data_end) {
        unsigned char options = LOBOptions_DataIncluded;
        if (closeatend) {
            options |= LOBOptions_Last_Data;
            m_finished = true;
        }
        descriptor(part)[0] = options;
        return call.result(KELDOR_OK);
    }
    const KELDOR_HostType type = getDataHostType();
    KELDOR_Retcode rc = type == KELDOR_HOSTTYPE_BINARY ? addBinaryStreamData(part, closeatend, citem, stmtCtxPresent)
                                                       : addCharacterStreamData(part, closeatend, citem, stmtCtxPresent);
    // parametersPartRoom reports missing room by its result only, without setting an error. That
    // case is given its error here, while an error already recorded, such as a failed conversion,
    // is kept.
    if (rc == KELDOR_NOT_OK && errorOf(citem).getErrorCode() == 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_PACKET_EXHAUSTED);
    }
    return call.result(rc);
}

// Copies as much as fits and remembers the rest in m_data_pos. With 900 bytes of room and 2000
// remaining, 900 are copied and DATA_TRUNC is returned; the next transfer starts at the other
// 1100. It may go to a write-LOB part, whose transferStream uses the same position and end.
KELDOR_Retcode WriteLOB::addBinaryStreamData(ParametersPart& part, bool closeatend, ConnectionItem& citem,
                                             bool stmtCtxPresent) {
    TranslatorCall call(citem, "WriteLOB::addBinaryStreamData");
    if (auto* os = call.arguments()) *os << "closeatend=" << closeatend << ubxc::endl;
    const int64_t free = parametersPartRoom(part, citem, stmtCtxPresent);
    if (free < 0) return call.result(KELDOR_NOT_OK);
    const int64_t remaining = m_data_end - m_data_pos;
    const int64_t n = std::min(free, remaining);
    // With no room the descriptor is left untouched. If nothing remains either, as when a fully
    // sent piece is transferred again, the code goes on with n = 0 and only renews the options.
    if (n == 0 && remaining > 0) return call.result(KELDOR_DATA_TRUNC);
    const unsigned before = part.getBufferLength();
    if (n > 0) std::memcpy(partStart(part) + PartHeaderSize + before, m_data_pos, size_t(n));
    const bool all = n == remaining;
    unsigned char options = LOBOptions_DataIncluded;
    // The last-data flag needs both conditions: a piece cut short still has bytes to follow, even
    // when the caller wants to close the value.
    if (all && closeatend) {
        options |= LOBOptions_Last_Data;
        m_finished = true;
    }
    recordIncluded(part, unsigned(n), before, options);
    part.ExtendLength(unsigned(n), 0);
    m_data_pos += n;
    return call.result(all ? KELDOR_OK : KELDOR_DATA_TRUNC);
}

// Character data is sent as CESU-8 whatever its source encoding, so the bytes written and the
// bytes consumed can differ and are counted separately. If 1000 ASCII letters held as UTF-16 meet
// 900 bytes of room, 900 bytes are written, 1800 source bytes are consumed and 200 remain.
KELDOR_Retcode WriteLOB::addCharacterStreamData(ParametersPart& part, bool closeatend, ConnectionItem& citem,
                                                bool stmtCtxPresent) {
    TranslatorCall call(citem, "WriteLOB::addCharacterStreamData");
    if (auto* os = call.arguments()) *os << "closeatend=" << closeatend << ubxc::endl;
    const int64_t free = parametersPartRoom(part, citem, stmtCtxPresent);
    if (free < 0) return call.result(KELDOR_NOT_OK);
    const unsigned before = part.getBufferLength();
    uint64_t written = 0, parsed = 0;
    const auto r = support::UC::convertString(support::UC::CHAR_ENCODING_CESU8,
                                              partStart(part) + PartHeaderSize + before, uint64_t(free), &written,
                                              false, sourceEncoding(getDataHostType()), m_data_pos,
                                              uint64_t(m_data_end - m_data_pos), &parsed);
    // Running out of room is the normal way to stop early and no error. After any other result the
    // descriptor, the part length and m_data_pos are unchanged, so bytes the conversion may have
    // written are not counted as part data.
    if (r != ubxc::UC::Success && r != ubxc::UC::TargetExhausted) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_STRING_CONVERSION);
        return call.result(KELDOR_NOT_OK);
    }
    const bool all = r == ubxc::UC::Success;
    unsigned char options = LOBOptions_DataIncluded;
    if (all && closeatend) {
        options |= LOBOptions_Last_Data;
        m_finished = true;
    }
    // If not even one character fitted, the descriptor must not claim included data. A conversion
    // that completed is recorded even with no bytes written, because the last-data flag may have
    // to be set.
    if (written != 0 || all) {
        recordIncluded(part, unsigned(written), before, options);
        part.ExtendLength(unsigned(written), 0);
    }
    m_data_pos = all ? m_data_end : m_data_pos + parsed;
    return call.result(all ? KELDOR_OK : KELDOR_DATA_TRUNC);
}

int32_t WriteLOB::entryLength(WriteLOBRequestPart& part) const {
    return static_cast<int32_t>(load32(partStart(part) + m_writeLOBRequestFieldOffset + 17));
}

// Rewrites the whole header of the open entry: locator in bytes 0 to 7, options in byte 8, the
// offset in bytes 9 to 16 and the data length in bytes 17 to 20. The length is the total for the
// entry, so callers add new bytes to entryLength() first.
void WriteLOB::writeEntryHeader(WriteLOBRequestPart& part, unsigned char options, int32_t length) {
    unsigned char* entry = partStart(part) + m_writeLOBRequestFieldOffset;
    std::memcpy(entry, m_locatorid.m_locatorid, 8);
    entry[8] = options;
    store64(entry + 9, static_cast<uint64_t>(LOBWRITE_APPEND_OFFSET));
    store32(entry + 17, static_cast<uint32_t>(length));
}

KELDOR_Retcode WriteLOB::transferStream(WriteLOBRequestPart& part, ConnectionItem& citem, bool closeonend,
                                        bool fordataoflob, bool* bufferFull) {
    TranslatorCall call(citem, "WriteLOB::transferStream(WriteLOBRequestPart)");
    if (m_lengthindicator != nullptr && isDataAtExecIndicator(*m_lengthindicator)) {
        m_dataatexecute = true;
        return call.result(KELDOR_NEED_DATA);
    }
    if (m_data_end == nullptr) {
        // The contents of a LOB handle are not sent from here unless the caller asks for them with
        // fordataoflob or the pieces came at execution. No entry is opened in that case.
        if (isLOBHostType(m_hosttype) && !fordataoflob && !m_dataatexecute) return call.result(KELDOR_OK);
        if (computeDataEnd(citem) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    }
    // An offset of 0 means that this value has no entry yet; once opened, the entry is reused by
    // later pieces. The offset is valid only for the part in which the entry was made and has to
    // be cleared before another part is used.
    if (m_writeLOBRequestFieldOffset == 0) {
        // The header alone is not enough: at least one byte of data must fit behind it. bufferFull
        // lets the caller tell this case, in which no entry was opened, from a piece that was cut
        // short.
        if (part.getBufferSize() - part.getBufferLength() <= EntryHeaderSize) {
            if (bufferFull != nullptr) *bufferFull = true;
            return call.result(KELDOR_DATA_TRUNC);
        }
        m_writeLOBRequestFieldOffset = KELDOR_Length(part.getBufferLength()) + PartHeaderSize;
        // The length is read back from the entry before bytes are added, so it has to start at 0.
        std::memset(partStart(part) + m_writeLOBRequestFieldOffset, 0, EntryHeaderSize);
        part.ExtendLength(EntryHeaderSize, 0);
    }
    if (m_data == m_data_end || m_finished) {
        unsigned char options = LOBOptions_DataIncluded;
        if (closeonend) {
            options |= LOBOptions_Last_Data;
            m_finished = true;
        }
        // The entry keeps the bytes earlier pieces put into it.
        writeEntryHeader(part, options, entryLength(part));
        return call.result(KELDOR_OK);
    }
    return call.result(getDataHostType() == KELDOR_HOSTTYPE_BINARY ? addBinaryStreamData(part, closeonend, citem)
                                                                   : addCharacterStreamData(part, closeonend, citem));
}

// Uses all the free space, with no rounding and no reserve as in the parameters part. The bytes go
// to the end of the part, so the entry must still be the last one there; endsWriteLOBRequest tests
// this.
KELDOR_Retcode WriteLOB::addBinaryStreamData(WriteLOBRequestPart& part, bool closeonend, ConnectionItem& citem) {
    TranslatorCall call(citem, "WriteLOB::addBinaryStreamData(WriteLOBRequest)");
    const int64_t free = int64_t(part.getBufferSize()) - part.getBufferLength();
    const int64_t remaining = m_data_end - m_data_pos;
    const int64_t n = std::min(free, remaining);
    if (n > 0) std::memcpy(partStart(part) + PartHeaderSize + part.getBufferLength(), m_data_pos, size_t(n));
    const bool all = n == remaining;
    unsigned char options = LOBOptions_DataIncluded;
    if (all && closeonend) {
        options |= LOBOptions_Last_Data;
        m_finished = true;
    }
    // The header is rewritten with the new total: an entry holding 300 bytes that receives 200
    // more gets length 500.
    writeEntryHeader(part, options, entryLength(part) + int32_t(n));
    part.ExtendLength(unsigned(n), 0);
    m_data_pos += n;
    return call.result(all ? KELDOR_OK : KELDOR_DATA_TRUNC);
}

KELDOR_Retcode WriteLOB::addCharacterStreamData(WriteLOBRequestPart& part, bool closeonend, ConnectionItem& citem) {
    TranslatorCall call(citem, "WriteLOB::addCharacterStreamData(WriteLOBRequest)");
    const uint64_t free = uint64_t(part.getBufferSize()) - part.getBufferLength();
    uint64_t written = 0, parsed = 0;
    const auto r = support::UC::convertString(
        support::UC::CHAR_ENCODING_CESU8, partStart(part) + PartHeaderSize + part.getBufferLength(), free, &written,
        false, sourceEncoding(getDataHostType()), m_data_pos, uint64_t(m_data_end - m_data_pos), &parsed);
    // On failure the entry keeps its former length, and the part is not extended.
    if (r != ubxc::UC::Success && r != ubxc::UC::TargetExhausted) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_STRING_CONVERSION);
        return call.result(KELDOR_NOT_OK);
    }
    const bool all = r == ubxc::UC::Success;
    unsigned char options = LOBOptions_DataIncluded;
    if (all && closeonend) {
        options |= LOBOptions_Last_Data;
        m_finished = true;
    }
    writeEntryHeader(part, options, entryLength(part) + int32_t(written));
    part.ExtendLength(unsigned(written), 0);
    // parsed counts source bytes, so the next call resumes at the first character not yet
    // converted.
    m_data_pos = all ? m_data_end : m_data_pos + parsed;
    return call.result(all ? KELDOR_OK : KELDOR_DATA_TRUNC);
}

// Tells whether this value's entry reaches exactly to the end of the part, so that more data can
// be appended to it. An entry opened at buffer length 100 with 300 bytes of data does so only
// while the buffer length is 400 plus EntryHeaderSize. Once another entry follows, the sums
// differ.
bool WriteLOB::endsWriteLOBRequest(WriteLOBRequestPart& part) const {
    return m_writeLOBRequestFieldOffset != 0 &&
           uint64_t(m_writeLOBRequestFieldOffset) + EntryHeaderSize + uint32_t(entryLength(part)) ==
               uint64_t(PartHeaderSize) + part.getBufferLength();
}

// Closes the value without adding data. The flag is combined with the options already there, so a
// record of included data is kept. Without a descriptor only the object's state changes, and
// setData refuses further pieces from then on.
KELDOR_Retcode WriteLOB::setLastData(ParametersPart& part) {
    if (m_parameterLOBFieldOffset != 0) descriptor(part)[0] |= LOBOptions_Last_Data;
    m_finished = true;
    return KELDOR_OK;
}

KELDOR_Retcode WriteLOB::setLastDataForLOBWrite(WriteLOBRequestPart& part) {
    // Byte 8 of the entry is its options byte, as laid out by writeEntryHeader.
    if (m_writeLOBRequestFieldOffset != 0) partStart(part)[m_writeLOBRequestFieldOffset + 8] |= LOBOptions_Last_Data;
    m_finished = true;
    return KELDOR_OK;
}

// Ends a value in a new part by an entry without data. Both offsets are cleared so that
// transferStream opens a fresh entry instead of writing at a place in an earlier part. The value
// must not be finished yet, or setData refuses the call.
KELDOR_Retcode WriteLOB::setDataEnd(WriteLOBRequestPart& part, ConnectionItem& citem) {
    TranslatorCall call(citem, "WriteLOB::setDataEnd");
    m_parameterLOBFieldOffset = 0;
    m_writeLOBRequestFieldOffset = 0;
    // An explicit length of 0 makes the null data pointer valid as an empty piece, and closing
    // that piece sets the last-data flag.
    KELDOR_Length empty = 0;
    const KELDOR_Retcode rc = setData(nullptr, &empty, 0, false, citem);
    if (rc != KELDOR_OK) return call.result(rc);
    const KELDOR_Retcode transferred = transferStream(part, citem, true, false, nullptr);
    m_lengthindicator = nullptr;
    return call.result(transferred);
}

// ---------------------------------------------------------------- WriteLOBCopy

WriteLOBCopy::WriteLOBCopy(uint32_t column, int64_t row, unsigned char typecode, KELDOR_HostType hosttype,
                           LOBData* lobdata, ConnectionItem& citem, bool hasDataOutside)
    : WriteLOB(column, row, typecode, LOB::getDataHostType(hosttype), nullptr, 0, nullptr, false, citem,
               hasDataOutside),
      m_lobdata(lobdata), m_read(false), m_copy(nullptr), m_copylength(0),
      m_allocator(&citem.getConnection()->allocator()) {}

// The copy belongs to this object and goes back to the allocator of the connection it was created
// on, so that allocator has to outlive the object.
WriteLOBCopy::~WriteLOBCopy() {
    if (m_copy != nullptr) m_allocator->deallocate(m_copy);
}

// The copy is sized from the source's length in its units with the most
// host bytes a unit can take: bytes for binary and ASCII data, 2 per UCS-2
// unit, 4 per character for UTF-8 (a character beyond U+FFFF, whichever
// way the server counts it). A read that does not deliver the whole value
// (DATA_TRUNC included) fails, so that no copy goes out empty or short.
KELDOR_Retcode WriteLOBCopy::readFully(ConnectionItem& citem) {
    TranslatorCall call(citem, "WriteLOBCopy::readFully");
    // Set before anything can fail, so the source is read at most once; prepareCopy recognises an
    // earlier failure by the missing copy.
    m_read = true;
    LOB* source = readableSource(citem);
    if (source == nullptr) return call.result(KELDOR_NOT_OK);
    const KELDOR_HostType sourcetype = source->getDataHostType();
    const KELDOR_Length units = source->getLength();
    const KELDOR_Length perUnit = sourcetype == KELDOR_HOSTTYPE_UTF8 ? 4
                                  : (sourcetype == KELDOR_HOSTTYPE_UCS2 || sourcetype == KELDOR_HOSTTYPE_UCS2_SWAPPED)
                                      ? 2
                                      : 1;
    // A negative length is the source's way to report failure and must not reach the size
    // calculation.
    if (units < 0) {
        reportSourceFailure(*source, citem);
        return call.result(KELDOR_NOT_OK);
    }
    const KELDOR_Length size = units * perUnit;
    // The extra byte keeps the request above zero for an empty source, so a non-null m_copy can
    // stand for a successful read. Ten UTF-8 units give a size of 40 and a request for 41 bytes;
    // getData is told only of the 40.
    m_copy = static_cast<unsigned char*>(m_allocator->allocateNoThrow(size_t(size) + 1));
    if (m_copy == nullptr) {
        errorOf(citem).addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    KELDOR_Length position = 1;
    m_copylength = 0;
    const KELDOR_Retcode rc = source->getData(m_copy, &m_copylength, size, &position, false);
    // The buffer is released and the pointer cleared, which prepareCopy needs to refuse the value
    // later and the destructor needs to avoid a second release.
    if (rc != KELDOR_OK) {
        m_copylength = 0;
        m_allocator->deallocate(m_copy);
        m_copy = nullptr;
        reportSourceFailure(*source, citem);
        return call.result(KELDOR_NOT_OK);
    }
    // From here the copy is an ordinary piece whose length is the number of bytes actually read,
    // not the size allocated. It has to stay in place until the object is destroyed, since the
    // base class sends straight from it, possibly over several parts.
    return call.result(setData(m_copy, &m_copylength, m_copylength, false, citem));
}

// The source records why it failed on its own item: citem gets that cause
// when it is another item, and "Invalid LOB object" when no cause is known
// (a truncated read leaves none).
void WriteLOBCopy::reportSourceFailure(LOB& source, ConnectionItem& citem) const {
    ConnectionItem* sourceitem = source.getConnectionItem();
    // If source and statement share one item, a cause recorded there is already in the right
    // place. An error that citem holds is replaced only by a cause from another item, not by the
    // general one.
    if (sourceitem != &citem && errorOf(*sourceitem)) {
        errorOf(citem).assign(errorOf(*sourceitem));
    } else if (!errorOf(citem)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LOB);
    }
}

// The source reports its own failures to its own item, so a source that
// cannot be read is refused here with the cause on citem. The handle is
// followed only to the LOB its host holds under the handle's number: a LOB
// the host has given up is freed, and another may lie in its block. A
// handle of another connection is not followed at all: this statement's
// thread does not hold that connection's session.
LOB* WriteLOBCopy::readableSource(ConnectionItem& citem) const {
    if (m_lobdata == nullptr || m_lobdata->lobdata == LOBNumber::none) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_LOB_COPY_WRONG_TYPE_I, int(m_column));
        return nullptr;
    }
    ConnectionItem* sourceitem = m_lobdata->connectionitem;
    // The connections are compared before heldLOB is called, so a handle of another connection is
    // refused without looking up its LOB.
    const bool ours = sourceitem != nullptr && sourceitem->getConnection() == citem.getConnection();
    LOB* source = ours ? LOBHost::heldLOB(*m_lobdata) : nullptr;
    if (source == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LOB);
        return nullptr;
    }
    // The bytes are copied as they are, so the source must hold exactly the data type this value
    // was created for.
    if (source->getDataHostType() != getDataHostType()) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_LOB_COPY_WRONG_TYPE_I, int(m_column));
        return nullptr;
    }
    // Two failures are told apart: a LOB that is not valid supplies its own error code, and a
    // valid one without a read host can only be written.
    const bool valid = source->getStatus() == LOB::STATUS_VALID;
    if (valid && source->getReadHost() != nullptr) return source;
    errorOf(citem).setRuntimeError(citem, valid ? KELDOR_ERR_LOB_WRITEONLY_I : source->notValidErrorCode(),
                                   int(m_column));
    return nullptr;
}

KELDOR_Retcode WriteLOBCopy::prepareCopy(ConnectionItem& citem) {
    // Only the first transfer reads the source. Later calls keep the copy and the position reached
    // in it, so a transfer that ended in DATA_TRUNC continues where it stopped.
    if (!m_read) return readFully(citem);
    // A source read that failed holds no copy: the value is not sent, also
    // not as an empty one when the transfer is asked for again.
    if (m_copy != nullptr) return KELDOR_OK;
    if (!errorOf(citem)) errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LOB);
    return KELDOR_NOT_OK;
}

// The caller's wish about closing is ignored: the copy is the complete value, so the transfer that
// sends its final byte also ends it. prepareCopy has to run first, because the base class was
// constructed without data and gets it only from there.
KELDOR_Retcode WriteLOBCopy::transferStream(ParametersPart& part, ConnectionItem& citem, bool, bool stmtCtxPresent,
                                            bool checkHasDataOutside) {
    TranslatorCall call(citem, "WriteLOBCopy::transferStream");
    const KELDOR_Retcode rc = prepareCopy(citem);
    if (rc != KELDOR_OK) return call.result(rc);
    return call.result(WriteLOB::transferStream(part, citem, true, stmtCtxPresent, checkHasDataOutside));
}

// Here, too, closing is fixed to true, and a source that could not be read is refused before an
// entry is opened in the part.
KELDOR_Retcode WriteLOBCopy::transferStream(WriteLOBRequestPart& part, ConnectionItem& citem, bool, bool,
                                            bool* bufferFull) {
    TranslatorCall call(citem, "WriteLOBCopy::transferStream(execute)");
    const KELDOR_Retcode rc = prepareCopy(citem);
    if (rc != KELDOR_OK) return call.result(rc);
    return call.result(WriteLOB::transferStream(part, citem, true, false, bufferFull));
}

}  // namespace KELDOR::Conversion
