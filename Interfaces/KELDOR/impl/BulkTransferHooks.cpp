// The stand-in bulk table transfer: no reply is one of its requests, and a
// table bound as a parameter is refused as not implemented.
#include "Interfaces/KELDOR/impl/BulkTransferHooks.hpp"

#include "Interfaces/KELDOR/impl/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/Error.hpp"
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"

namespace KELDOR {
namespace BulkTransferHooks {

bool isQUIBStreamPacket(const ReplyPacket&) { return false; }

KELDOR_Retcode handleQUIBStreams(ConnectionItem& citem, Error& error, ReplyPacket&) {
    error.setRuntimeError(citem, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "QUIB STREAMS",
                                      "BulkTransferHooks.cpp", __LINE__);
    return KELDOR_NOT_OK;
}

}  // namespace BulkTransferHooks

bool PreparedStatement::isQUIBStreamPacket(const ReplyPacket& replypacket) const {
    return BulkTransferHooks::isQUIBStreamPacket(replypacket);
}

KELDOR_Retcode PreparedStatement::handleQUIBStreams(ReplyPacket& replypacket) {
    return BulkTransferHooks::handleQUIBStreams(*this, m_error, replypacket);
}

}  // namespace KELDOR
