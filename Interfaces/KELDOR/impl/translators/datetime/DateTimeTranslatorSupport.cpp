// Steps that every date and time translator shares.
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorSupport.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"

namespace KELDOR::Conversion::DateTimeSupport {

// Gives back the failure code itself, so that a translator can record the error and leave in one
// return statement.
KELDOR_Retcode refuse(ConnectionItem& citem, ErrorCode error, unsigned index) {
    errorOf(citem).setRuntimeError(citem, error, int(index));
    return KELDOR_NOT_OK;
}

KELDOR_Retcode checkCompactRoom(ConnectionItem& citem, unsigned index, int datatype, unsigned characters,
                                unsigned unit, bool littleendian, KELDOR_Length datalength, bool terminate) {
    // The count is widened before the multiplication, so the product is formed in KELDOR_Length.
    const KELDOR_Length needed = KELDOR_Length(characters) * unit;
    // Eight UCS-2 characters need 16 bytes, or 18 with a terminator; a buffer of 17 is then
    // refused.
    if (datalength >= needed + (terminate ? KELDOR_Length(unit) : 0)) return KELDOR_OK;
    // The one-byte forms (ASCII, UTF-8, OMS ASCII) share the ASCII output.
    const int hosttype = unit == 1   ? KELDOR_HOSTTYPE_ASCII
                         : unit == 2 ? (littleendian ? KELDOR_HOSTTYPE_UCS2_SWAPPED : KELDOR_HOSTTYPE_UCS2)
                                     : (littleendian ? KELDOR_HOSTTYPE_UCS4_LE : KELDOR_HOSTTYPE_UCS4_BE);
    // Reports `needed` without the terminator, so in that example the message says 16 and the
    // caller adds the unit.
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_OUTPUT_BUFFER_TOO_SHORT_ISSII, int(index), sqltype_tostr(datatype),
                                   hosttype_tostr(hosttype), int(needed), static_cast<int>(datalength));
    return KELDOR_NOT_OK;
}

bool acceptDecimalsOf(const ConnectionItem& citem) {
    // An item may have no connection; it then gets no decimal input instead of a null dereference.
    const Connection* c = citem.getConnection();
    return c != nullptr && c->getClientSqlMode() == Connection::KELDOR_QEVK9;
}

}  // namespace KELDOR::Conversion::DateTimeSupport
