// The stand-in bulk table transfer: no reply is one of its requests, and a
// table bound as a parameter is refused as not implemented.
#include "Interfaces/KELDOR/impl/BulkTransferHooks.hpp"

#include "Interfaces/KELDOR/impl/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/Error.hpp"
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"

namespace KELDOR {
namespace BulkTransferHooks {

bool isItabWrite(const ReplyPacket&) { return false; }

KELDOR_Retcode handleItabWrite(ConnectionItem& citem, Error& error, const StatementID&, ReplyPacket&) {
    error.setRuntimeError(citem, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "ITAB WRITE",
                                      "BulkTransferHooks.cpp", __LINE__);
    return KELDOR_NOT_OK;
}

KELDOR_Retcode writeItabParameter(ConnectionItem& citem, Error& error, RequestPacket&,
                                  Communication::Protocol::RequestSegment&, unsigned int) {
    error.setRuntimeError(citem, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "QUIB ITAB PARAMETER",
                                      "BulkTransferHooks.cpp", __LINE__);
    return KELDOR_NOT_OK;
}

}  // namespace BulkTransferHooks

bool PreparedStatement::isItabWrite(const ReplyPacket& replypacket) const {
    return BulkTransferHooks::isItabWrite(replypacket);
}

KELDOR_Retcode PreparedStatement::handleItabWrite(const StatementID& statementid, ReplyPacket& replypacket) {
    return BulkTransferHooks::handleItabWrite(*this, m_error, statementid, replypacket);
}

KELDOR_Retcode PreparedStatement::writeItabParameter(RequestPacket& requestpacket,
                                                     Communication::Protocol::RequestSegment& segment,
                                                     unsigned int parameterIndex) {
    return BulkTransferHooks::writeItabParameter(*this, m_error, requestpacket, segment, parameterIndex);
}

}  // namespace KELDOR
