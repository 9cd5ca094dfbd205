// Whole-row reads of a row set: the checks of a value read done once for the
// row, then each non-LOB value converted straight from the current chunk.
#include <cstdint>
#include <cstring>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/Conversion/TypeCodeTraits.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/resultset/ColumnValueRead.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "ubx/base/stdexcept.hpp"

namespace KELDOR {

namespace {

using Communication::Protocol::DataTypeCodeEnum;

template <class Wire>
Wire wireValue(const unsigned char* at) {
    Wire value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A floating-point value is NULL when all its bytes are 0xFF.
bool allOnes(const unsigned char* at, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (at[i] != 0xFF) return false;
    return true;
}

// Whether readFixedWidth reads a column of the type code into the host type.
bool isFixedWidthRead(DataTypeCodeEnum type, KELDOR_HostType host) {
    using namespace Communication::Protocol;
    switch (type) {
    case TypeCode_TINYINT: case TypeCode_SMALLINT: case TypeCode_INT: case TypeCode_BIGINT:
        return host == KELDOR_HOSTTYPE_INT8;
    case TypeCode_REAL: case TypeCode_DOUBLE: return host == KELDOR_HOSTTYPE_DOUBLE;
    default: return false;
    }
}

// An integer or floating-point value of the classic layout at `at` into
// the INT8 or DOUBLE host type, conversions that cannot fail, taken as the
// converters and translators take it: an integer after its indicator byte
// (0 is NULL); a REAL or DOUBLE that is NULL when all its bytes are 0xFF,
// a REAL widened exactly.
void readFixedWidth(DataTypeCodeEnum type, const unsigned char* at, void* buf, KELDOR_Length* lengthindicator) {
    using namespace Communication::Protocol;
    const bool floatingPoint = type == TypeCode_REAL || type == TypeCode_DOUBLE;
    // A NULL integer is its indicator byte alone: nothing follows it.
    const bool isNull = floatingPoint ? allOnes(at, type == TypeCode_REAL ? sizeof(float) : sizeof(double)) : at[0] == 0;
    if (isNull) {
        *lengthindicator = KELDOR_IND_NULL;
        return;
    }
    if (floatingPoint) {
        const double value = type == TypeCode_REAL ? double(wireValue<float>(at)) : wireValue<double>(at);
        std::memcpy(buf, &value, sizeof value);
    } else {
        std::int64_t value = 0;
        switch (type) {
        case TypeCode_TINYINT: value = wireValue<std::uint8_t>(at + 1); break;
        case TypeCode_SMALLINT: value = wireValue<std::int16_t>(at + 1); break;
        case TypeCode_INT: value = wireValue<std::int32_t>(at + 1); break;
        default: value = wireValue<std::int64_t>(at + 1); break;
        }
        std::memcpy(buf, &value, sizeof value);
    }
    *lengthindicator = 8;
}

} // namespace

bool RowSet::beginRowRead() {
    // A traced read writes its records per value: getObject does that.
    if (anyTraceEnabled()) return false;
    m_error.clear();
    if (assertReadable() != KELDOR_OK) return false;
    if (m_resultset->assertPositionInside() != KELDOR_OK) return false;
    FetchChunk* chunk = m_resultset->getCurrentChunk();
    FetchInfo* info = m_resultset->getFetchInfo();
    if (chunk == nullptr || info == nullptr) return false;
    m_resultset->m_recordFormat =
        chunk->isRowSlot() ? KELDOR_ResultSet::DIRECT_RECORD_ROW_WISE : KELDOR_ResultSet::ROW_WISE;
    m_rowreadrow = m_resultset->getDefaultRow();
    if (!chunk->positionDataOn(m_rowreadrow)) return false;
    m_rowreadtranslators = info->getColumnTranslators();
    m_rowreadcolumns = m_rowreadtranslators == nullptr ? 0 : static_cast<int>(info->getColumnCount());
    m_rowreadchunk = chunk;
    // The classic row is walked once here instead of once per value, and
    // the walk leaves the next row's start known to the next move.
    m_rowreadlocated = 0;
    if (!chunk->isRowSlot()) {
        try {
            if (m_rowreadstarts.size() < static_cast<std::size_t>(m_rowreadcolumns))
                m_rowreadstarts.resize(static_cast<std::size_t>(m_rowreadcolumns));
        } catch (...) {
            return false;
        }
        m_rowreadlocated = chunk->getDataPart()->locateRow(m_rowreadstarts.data(), m_rowreadcolumns);
    }
    // A read through getObject on this row starts at its value's start.
    m_lastgetobjectcolumn = 0;
    m_offset = 1;
    return true;
}

bool RowSet::nextRowInMemory() const {
    const ResultSet& rs = *m_resultset;
    if (rs.m_closed || rs.m_fetcherror || rs.m_upd_rowset != nullptr || hasLOBs()) return false;
    // A step of one row from a row inside the chunk in memory.
    if (rs.m_positionstate != ResultSet::POSITION_INSIDE || rs.m_rowsetsize != 1 || rs.m_rowsetsize_old != 1)
        return false;
    if (rs.m_positionstateofchunk != ResultSet::POSITION_INSIDE || !rs.m_currentchunkvalid) return false;
    const FetchChunk* chunk = rs.m_currentchunk;
    return chunk != nullptr && chunk->getCurrentOffset() + 1 < chunk->getSize();
}

KELDOR_Retcode RowSet::readRowText(int columnindex, const unsigned char** data, KELDOR_Length* length) {
    FetchChunk* chunk = m_rowreadchunk;
    if (columnindex < 1 || columnindex > m_rowreadlocated || chunk != m_resultset->getCurrentChunk() ||
        chunk->isRowSlot() || m_connection->isChopBlanks())
        return KELDOR_NOT_OK;
    const Conversion::Translator* t = m_rowreadtranslators[columnindex - 1];
    if (t == nullptr || t->isLOBType() ||
        !Conversion::isCharacterTypeCode(static_cast<Communication::Protocol::DataTypeCodeEnum>(t->datatype)))
        return KELDOR_NOT_OK;
    // The value behind its row value header, as the translator reads it;
    // the walk of beginRowRead found the whole value within the data.
    const unsigned char* at = m_rowreadstarts[static_cast<std::size_t>(columnindex - 1)];
    if (at[0] == 255) {
        *length = KELDOR_IND_NULL;
        return KELDOR_OK;
    }
    *data = t->getData(at);
    if (*data == nullptr) return KELDOR_NOT_OK;
    *length = t->getDataLength(at);
    return KELDOR_OK;
}

KELDOR_Retcode RowSet::readRowValue(int columnindex, void* buf, KELDOR_Length buflen, KELDOR_HostType datatype,
                                    KELDOR_Length* lengthindicator) {
    FetchChunk* chunk = m_rowreadchunk;
    if (columnindex < 1 || columnindex > m_rowreadcolumns || chunk != m_resultset->getCurrentChunk())
        return KELDOR_NOT_OK;
    Conversion::Translator* t = m_rowreadtranslators[columnindex - 1];
    // getObject refuses and reports a missing buffer or indicator.
    if (t == nullptr || t->isLOBType() || buf == nullptr || buflen < 0 || lengthindicator == nullptr)
        return KELDOR_NOT_OK;
    const auto type = static_cast<Communication::Protocol::DataTypeCodeEnum>(t->datatype);
    const unsigned int column = static_cast<unsigned int>(columnindex);
    // An ignored indicator is the conversion's to honour.
    // A classic value beginRowRead did not find is getObject's to report.
    const unsigned char* at = nullptr;
    if (!chunk->isRowSlot()) {
        if (columnindex > m_rowreadlocated) return KELDOR_NOT_OK;
        at = m_rowreadstarts[static_cast<std::size_t>(columnindex - 1)];
    }
    if (at != nullptr && isFixedWidthRead(type, datatype) && buflen >= 8 && *lengthindicator != KELDOR_IND_IGNORE) {
        readFixedWidth(type, at, buf, lengthindicator);
        return KELDOR_OK;
    }
    Conversion::DataConversion::ConversionOptions options;
    options.chopBlanks = m_connection->isChopBlanks();
    options.readOffset = 1;
    options.rowOffset = m_rowreadrow - 1;
    options.translator = t;
    options.citem = this;
    options.valueMetaData = t;
    Conversion::DataConversion::HostValue host{buf, buflen, lengthindicator};
    Conversion::DataConversion::DatabaseValue value;
    try {
        if (chunk->isRowSlot())
            return ColumnValueRead::read(*chunk->getRowSlotData(), column, type, value, datatype, host, options);
        value.data = at;
        return Conversion::DataConversion::convertDatabaseToHostValue(type, value, datatype, host, options);
    } catch (const ubxc::null_pointer&) {
        return KELDOR_NOT_OK;
    } catch (const Conversion::OutputConversionException&) {
        return KELDOR_NOT_OK;
    } catch (const ubxc::exception&) {
        return KELDOR_NOT_OK;
    }
}

}  // namespace KELDOR
