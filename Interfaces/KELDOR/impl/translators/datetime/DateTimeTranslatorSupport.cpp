// Steps that every date and time translator shares.
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorSupport.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"

namespace KELDOR::Conversion::DateTimeSupport {

KELDOR_Retcode refuse(ConnectionItem& citem, ErrorCode error, unsigned index) {
    errorOf(citem).setRuntimeError(citem, error, int(index));
    return KELDOR_NOT_OK;
}

bool acceptDecimalsOf(const ConnectionItem& citem) {
    const Connection* c = citem.getConnection();
    return c != nullptr && c->getClientSqlMode() == Connection::KELDOR_QEVK9;
}

}  // namespace KELDOR::Conversion::DateTimeSupport
