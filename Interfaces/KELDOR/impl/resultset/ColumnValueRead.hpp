// Reading one column value of the current row out of a chunk's data holder
// and converting it into a host variable: one overload per holder type (the
// classic row-wise part and the row-slot image), with and without a read
// offset for piecewise reads, and the per-holder LOB operations.
//
// Values are converted straight from the holder's copy into the host buffer.
// A column that cannot be located in the classic layout (number out of
// range, a value that cannot be stepped over) throws ubxc::null_pointer, and
// so does a row-slot value that the holder cannot find; conversion failures
// leave as Conversion::OutputConversionException. The callers map both.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/ResultDataHolders.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR {

class ConnectionItem;
class Parameter;

namespace Conversion {
class ReadLOB;
class Translator;
}

class ColumnValueRead {
public:
    using DataConversion = Conversion::DataConversion;
    using DatabaseValue = DataConversion::DatabaseValue;
    using HostValue = DataConversion::HostValue;
    using ConversionOptions = DataConversion::ConversionOptions;
    using DataTypeCodeEnum = Communication::Protocol::DataTypeCodeEnum;

    // Column `index` (from 1) of the row the part's iterator stands on. With
    // a read offset (1-based position in the value) the conversion starts
    // there, and on KELDOR_OK or KELDOR_DATA_TRUNC the offset moves behind
    // what was delivered, so the next call continues the value.
    static KELDOR_Retcode read(HeapResultSetPart& part, unsigned int index, DataTypeCodeEnum type,
                               DatabaseValue& databaseValue, KELDOR_Length& readOffset, KELDOR_HostType hostType,
                               HostValue& hostValue, const ConversionOptions& options);
    static KELDOR_Retcode read(HeapResultSetPart& part, unsigned int index, DataTypeCodeEnum type,
                               DatabaseValue& databaseValue, KELDOR_HostType hostType, HostValue& hostValue,
                               const ConversionOptions& options);

    // Column `index` (from 1) of the current record; options.valueMetaData
    // must describe that column. A NULL value sets the indicator to -1 and
    // leaves the host buffer alone. The read offset advances as above.
    static KELDOR_Retcode read(HeapRowSlotData& part, unsigned int index, DataTypeCodeEnum type,
                               DatabaseValue& databaseValue, KELDOR_Length& readOffset, KELDOR_HostType hostType,
                               HostValue& hostValue, const ConversionOptions& options);
    static KELDOR_Retcode read(HeapRowSlotData& part, unsigned int index, DataTypeCodeEnum type,
                               DatabaseValue& databaseValue, KELDOR_HostType hostType, HostValue& hostValue,
                               const ConversionOptions& options);

    // LOB data of one column into the host buffer: the translator's own
    // read for the classic layout; refused (KELDOR_NOT_OK, error -10404 on
    // citem) for row-slot data, which carries no readable LOBs here.
    static KELDOR_Retcode getLOBData(Conversion::Translator* t, const HeapResultSetPart* part, void* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, Parameter& parameter,
                                     KELDOR_Length& offset, KELDOR_Length& dataoffset, ConnectionItem& citem,
                                     Conversion::ReadLOB* readlob);
    static KELDOR_Retcode getLOBData(Conversion::Translator* t, const HeapRowSlotData* part, void* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, Parameter& parameter,
                                     KELDOR_Length& offset, KELDOR_Length& dataoffset, ConnectionItem& citem,
                                     Conversion::ReadLOB* readlob);

    // A new read-LOB for the column's value (the translator's), or null;
    // always null with error -10404 for row-slot data.
    static Conversion::ReadLOB* createReadLOB(Conversion::Translator* t, const HeapResultSetPart& part,
                                              ConnectionItem& citem, long row, long rowoffset, long long bindingtype,
                                              bool lobobject);
    static Conversion::ReadLOB* createReadLOB(Conversion::Translator* t, const HeapRowSlotData& part,
                                              ConnectionItem& citem, long row, long rowoffset, long long bindingtype,
                                              bool lobobject);

private:
    // The first byte of column `index` of the classic part's current row.
    static const unsigned char* locate(HeapResultSetPart& part, unsigned int index);
    // The bare value of column `index` of the current record; false for
    // NULL. Throws ubxc::null_pointer when the holder cannot find it.
    static bool locate(HeapRowSlotData& part, unsigned int index, const ConversionOptions& options,
                       DatabaseValue& databaseValue);
    static void refuseRowSlotLOB(Conversion::Translator* t, ConnectionItem& citem);
};

} // namespace KELDOR
