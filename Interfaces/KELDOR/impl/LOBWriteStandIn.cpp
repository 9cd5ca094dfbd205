// A stand-in for the LOB data that follows an execute, until the prepared
// statement's LOB services are built: a weak definition that the real one
// replaces, refusing as not implemented. Remove it with that merge.
#include "Interfaces/KELDOR/impl/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"

namespace KELDOR {

__attribute__((weak)) KELDOR_Retcode PreparedStatement::handleLOBWrite(ReplyPacket&, Error& err, bool, bool*) {
    err.setRuntimeError(*this, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "LOB WRITE", "LOBWriteStandIn.cpp", __LINE__);
    return KELDOR_NOT_OK;
}

}  // namespace KELDOR
