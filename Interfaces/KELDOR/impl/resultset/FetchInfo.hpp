// What a result set needs to fetch more of its rows: the result set id, the
// column translators with their wire type codes, and the fetch requests
// (FetchNext, FetchAbsolute, FetchRelative, FetchFirst) that it sends for
// the result. It also serves as the result's column description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/connection/ResultSetID.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetMetaData.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR {

class ReplyPacket;
class ResultSetOwner;
namespace Conversion {
class TranslatorCollection;
}

using FetchSizeType = int32_t;

// Created by the statement with its result set and owned by that result
// set; its state does not change after construction. The fetch operations
// send one request each on the caller's thread (serialised by the
// connection's request lock) and leave the exchange's errors in this
// object's own error object. The statement must outlive it.
class FetchInfo : public ConnectionItem, public ResultSetMetaData {
public:
    // `sharedtranslators` true leaves the collection with its creator;
    // false makes this object its owner. `translators` must not be null.
    FetchInfo(ResultSetOwner& statement, const ResultSetID& resultsetid, Conversion::TranslatorCollection* translators,
              bool sharedtranslators);
    ~FetchInfo() override;

    unsigned int getColumnCount() override;
    Conversion::Translator* getColumnTranslator(std::size_t index) override;
    CodePage* getCodePage() override { return nullptr; }

    const ResultSetID& getResultSetID() const { return m_resultsetid; }
    const Communication::Protocol::DataTypeCodeEnum* getDataTypesBegin() const;
    const Communication::Protocol::DataTypeCodeEnum* getDataTypesEnd() const;
    Conversion::Translator* const* getColumnTranslators() const;
    // Rows of the estimated row size that fit into packetsize bytes, 1 to 32767.
    FetchSizeType getEstimatedFetchSize(std::size_t packetsize) const;
    bool hasLOBColumn() const;
    ResultSetOwner& getStatement() const { return m_statement; }
    // The connection's data format version, which the rows are encoded in.
    Communication::Protocol::DataFormatVersionEnum getDataFormatVersion() const;
    bool isServerBigEndian() const;

    KELDOR_Retcode executeFetchNext(int64_t fetchsize, ReplyPacket& replypacket);
    KELDOR_Retcode executeFetchFirst(int64_t fetchsize, ReplyPacket& replypacket);
    // offset: a row number, negative from the end.
    KELDOR_Retcode executeFetchAbsolute(int64_t offset, int64_t fetchsize, ReplyPacket& replypacket);
    KELDOR_Retcode executeFetchRelative(int64_t offset, int64_t fetchsize, ReplyPacket& replypacket);

    // The error object of the last exchange; the result set copies it.
    Error& getError() const { return m_error; }

private:
    KELDOR_Retcode executeFetchCommand(Communication::Protocol::MessageTypeEnum fetchcommand, int64_t size,
                                       ReplyPacket& replypacket, int64_t offset);
    void traceFetchCommand(Communication::Protocol::MessageTypeEnum fetchcommand, int64_t size, int64_t offset);

    ResultSetOwner& m_statement;
    ResultSetID m_resultsetid;
    Conversion::TranslatorCollection* m_translators;
    bool m_own_translators;
    bool m_haslobcolumn;
};

}  // namespace KELDOR
