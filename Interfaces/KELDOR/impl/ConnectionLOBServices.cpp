// The connection as host of the LOBs kept alive beyond their result set:
// registration, reads, pattern searches, lengths and close.
#include "Interfaces/KELDOR/impl/Connection.hpp"
#include "Interfaces/KELDOR/impl/LOB.hpp"
#include "Interfaces/KELDOR/impl/ReadLOB.hpp"

namespace KELDOR {

KELDOR_Retcode Connection::registerKeepAliveLOB(Conversion::ReadLOB*, LOB*, const ResultSetID&, Error&) {
    return KELDOR_NOT_OK;
}
KELDOR_Retcode Connection::setKeepAlive(bool, ConnectionItem**, LOB**, bool) { return KELDOR_NOT_OK; }
KELDOR_Length Connection::getLength(LOB*) { return -1; }
KELDOR_Retcode Connection::getData(LOB*, void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length*, bool, bool) {
    return KELDOR_NOT_OK;
}
KELDOR_Retcode Connection::getData(LOB*, void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length*, void*, KELDOR_Length,
                                   KELDOR_Length*, bool, bool) {
    return KELDOR_NOT_OK;
}
KELDOR_Retcode Connection::closeLOB(LOB*) { return KELDOR_NOT_OK; }

}  // namespace KELDOR
