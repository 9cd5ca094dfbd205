// Whole-row reads of a row set: the checks of a value read done once for the
// row, then each non-LOB value converted straight from the current chunk.
#include <cstdint>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/ColumnValueRead.hpp"
#include "Interfaces/KELDOR/impl/Connection.hpp"
#include "Interfaces/KELDOR/impl/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/RowSet.hpp"
#include "Interfaces/KELDOR/impl/Translator.hpp"
#include "ubx/base/stdexcept.hpp"

namespace KELDOR {

// Prepares the read of one row and then converts single values out of it. beginRowRead checks the
// row set and its position once, then keeps the chunk, row number, translator array and column
// count in members. readRowValue works from those members for one column at a time, so
// beginRowRead must have returned true first. Both report failure through their return value, and
// a value that fails leaves the stored row state as it was.
bool RowSet::beginRowRead() {
    // A traced read writes its records per value: getObject does that.
    if (AnyTraceEnabled) return false;
    m_error.clear();
    if (assertReadable() != KELDOR_OK) return false;
    if (m_resultset->assertPositionInside() != KELDOR_OK) return false;
    FetchChunk* chunk = m_resultset->getCurrentChunk();
    FetchInfo* info = m_resultset->getFetchInfo();
    if (chunk == nullptr || info == nullptr) return false;
    m_resultset->m_recordFormat =
        chunk->isRowSlot() ? KELDOR_ResultSet::DIRECT_RECORD_ROW_WISE : KELDOR_ResultSet::ROW_WISE;
    m_rowreadrow = m_resultset->getDefaultRow();
    m_rowreadtranslators = info->getColumnTranslators();
    // Without translators the count is 0, so readRowValue refuses every column index before it
    // touches the array.
    m_rowreadcolumns = m_rowreadtranslators == nullptr ? 0 : static_cast<int>(info->getColumnCount());
    m_rowreadchunk = chunk;
    // A read through getObject on this row starts at its value's start.
    m_lastgetobjectcolumn = 0;
    m_offset = 1;
    return true;
}

KELDOR_Retcode RowSet::readRowValue(int columnindex, void* buf, KELDOR_Length buflen, KELDOR_HostType datatype,
                                    KELDOR_Length* lengthindicator) {
    FetchChunk* chunk = m_rowreadchunk;
    // The stored row number and translators belong to the chunk seen by beginRowRead; once another
    // chunk is current, the read is refused. Indexes run from 1, so with 3 columns both 0 and 4
    // fail.
    if (columnindex < 1 || columnindex > m_rowreadcolumns || chunk != m_resultset->getCurrentChunk())
        return KELDOR_NOT_OK;
    Conversion::Translator* t = m_rowreadtranslators[columnindex - 1];
    if (t == nullptr || t->m_islobtype || buflen < 0 || lengthindicator == nullptr) return KELDOR_NOT_OK;
    Conversion::DataConversion::ConversionOptions options;
    options.chopBlanks = m_connection->m_chopblanks;
    options.readOffset = 1;
    // The row number counts from 1 and the offset from 0: row 5 becomes offset 4.
    options.rowOffset = m_rowreadrow - 1;
    options.translator = t;
    options.citem = this;
    options.valueMetaData = t;
    Conversion::DataConversion::HostValue host{buf, buflen, lengthindicator};
    Conversion::DataConversion::DatabaseValue value;
    const auto type = static_cast<Communication::Protocol::DataTypeCodeEnum>(t->datatype);
    const unsigned int column = static_cast<unsigned int>(columnindex);
    try {
        if (chunk->isRowSlot())
            return ColumnValueRead::read(*chunk->getRowSlotData(), column, type, value, datatype, host, options);
        return ColumnValueRead::read(*chunk->getDataPart(), column, type, value, datatype, host, options);
    } catch (const ubxc::null_pointer&) {
        // The handlers turn these exceptions into a plain KELDOR_NOT_OK and write nothing to
        // m_error themselves.
        return KELDOR_NOT_OK;
    } catch (const Conversion::OutputConversionException&) {
        return KELDOR_NOT_OK;
    } catch (const ubxc::exception&) {
        return KELDOR_NOT_OK;
    }
}

}  // namespace KELDOR
