// Reading and converting one column value out of a chunk's data holder, and
// the per-holder LOB operations.
#include "Interfaces/KELDOR/impl/resultset/ColumnValueRead.hpp"

#include <cstdint>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "ubx/base/stdexcept.hpp"

namespace KELDOR {

namespace {

using Layout = Conversion::DataConversion::Layout;

// Marks the holder's outputs as not written (the value was not found).
const unsigned char kNotFound = 0;

// Converts from the 1-based read offset and moves it behind what was
// delivered (in the unit the converters position by) on KELDOR_OK or
// KELDOR_DATA_TRUNC, so that the next call continues the value.
KELDOR_Retcode convertPiece(Layout layout, Communication::Protocol::DataTypeCodeEnum type,
                            const Conversion::DataConversion::DatabaseValue& databaseValue, KELDOR_Length& readOffset,
                            KELDOR_HostType hostType, Conversion::DataConversion::HostValue& hostValue,
                            const Conversion::DataConversion::ConversionOptions& options) {
    std::int64_t position = readOffset;
    const KELDOR_Retcode rc =
        Conversion::DataConversion::convertPiece(layout, type, databaseValue, hostType, hostValue, options, position);
    readOffset = position;
    return rc;
}

} // namespace

// ---- classic row-wise part ---------------------------------------------------------------

const unsigned char* ColumnValueRead::locate(HeapResultSetPart& part, unsigned int index) {
    // The iterator keeps its column between reads of one row: ascending
    // reads step over each column once, an earlier column restarts the row.
    const unsigned char* value = part.getColumnData(static_cast<int>(index));
    if (value == nullptr) ubxc::throwNullPointer(__FILE__, __LINE__);
    return value;
}

KELDOR_Retcode ColumnValueRead::read(HeapResultSetPart& part, unsigned int index, DataTypeCodeEnum type,
                                     DatabaseValue& databaseValue, KELDOR_Length& readOffset,
                                     KELDOR_HostType hostType, HostValue& hostValue,
                                     const ConversionOptions& options) {
    databaseValue.data = nullptr;
    databaseValue.data = locate(part, index);
    return convertPiece(Layout::ResultPart, type, databaseValue, readOffset, hostType, hostValue, options);
}

KELDOR_Retcode ColumnValueRead::read(HeapResultSetPart& part, unsigned int index, DataTypeCodeEnum type,
                                     DatabaseValue& databaseValue, KELDOR_HostType hostType, HostValue& hostValue,
                                     const ConversionOptions& options) {
    databaseValue.data = nullptr;
    databaseValue.data = locate(part, index);
    return DataConversion::convertDatabaseToHostValue(type, databaseValue, hostType, hostValue, options);
}

// ---- row-slot image ----------------------------------------------------------------------

bool ColumnValueRead::locate(HeapRowSlotData& part, unsigned int index, const ConversionOptions& options,
                             DatabaseValue& databaseValue) {
    if (index == 0 || options.valueMetaData == nullptr) ubxc::throwNullPointer(__FILE__, __LINE__);
    const void* data = &kNotFound;
    std::size_t size = 0;
    part.getData(index - 1, data, size, options.valueMetaData);
    // The holder leaves its outputs alone for a column beyond the row or a
    // value outside the record: that is no value, not a NULL one.
    if (data == &kNotFound) ubxc::throwNullPointer(__FILE__, __LINE__);
    if (data == nullptr) return false;
    databaseValue.data = static_cast<const unsigned char*>(data);
    databaseValue.size = static_cast<std::uint32_t>(size);
    return true;
}

KELDOR_Retcode ColumnValueRead::read(HeapRowSlotData& part, unsigned int index, DataTypeCodeEnum type,
                                     DatabaseValue& databaseValue, KELDOR_Length& readOffset,
                                     KELDOR_HostType hostType, HostValue& hostValue,
                                     const ConversionOptions& options) {
    if (!locate(part, index, options, databaseValue)) {
        *hostValue.indicator = -1;
        return KELDOR_OK;
    }
    // Moves the offset as the classic layout does, so that a piecewise read
    // of a long value continues instead of repeating its first piece.
    return convertPiece(Layout::RowSlot, type, databaseValue, readOffset, hostType, hostValue, options);
}

KELDOR_Retcode ColumnValueRead::read(HeapRowSlotData& part, unsigned int index, DataTypeCodeEnum type,
                                     DatabaseValue& databaseValue, KELDOR_HostType hostType, HostValue& hostValue,
                                     const ConversionOptions& options) {
    if (!locate(part, index, options, databaseValue)) {
        *hostValue.indicator = -1;
        return KELDOR_OK;
    }
    return DataConversion::convertRowSlotDatabaseToHostValue(type, databaseValue, hostType, hostValue, options);
}

// ---- LOB operations ----------------------------------------------------------------------

KELDOR_Retcode ColumnValueRead::getLOBData(Conversion::Translator* t, const HeapResultSetPart* part, void* data,
                                           KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                           Parameter& parameter, KELDOR_Length& offset, KELDOR_Length& dataoffset,
                                           ConnectionItem& citem, Conversion::ReadLOB* readlob) {
    return t->getData(part, data, lengthindicator, datalength, parameter, offset, dataoffset, citem, readlob);
}

KELDOR_Retcode ColumnValueRead::getLOBData(Conversion::Translator* t, const HeapRowSlotData*, void*,
                                           KELDOR_Length*, KELDOR_Length, Parameter&, KELDOR_Length&,
                                           KELDOR_Length&, ConnectionItem& citem, Conversion::ReadLOB*) {
    refuseRowSlotLOB(t, citem);
    return KELDOR_NOT_OK;
}

Conversion::ReadLOB* ColumnValueRead::createReadLOB(Conversion::Translator* t, const HeapResultSetPart& part,
                                                    ConnectionItem& citem, long row, long rowoffset,
                                                    long long bindingtype, bool lobobject) {
    return t->createReadLOB(part, citem, row, rowoffset, bindingtype, lobobject);
}

Conversion::ReadLOB* ColumnValueRead::createReadLOB(Conversion::Translator* t, const HeapRowSlotData&,
                                                    ConnectionItem& citem, long, long, long long, bool) {
    refuseRowSlotLOB(t, citem);
    return nullptr;
}

void ColumnValueRead::refuseRowSlotLOB(Conversion::Translator* t, ConnectionItem& citem) {
    citem.applicationCheckError().setRuntimeError(citem, KELDOR_ERR_CONVERSION_NOT_SUPPORTED_ISS,
                                                  static_cast<int>(t->index()), sqltype_tostr(t->datatype),
                                                  "LOB TYPE");
}

} // namespace KELDOR
