// Parameter binding: the bindings of host variables by value and by
// address, the binding type, the check before a bulk table transfer, and
// the clearing of bindings and of the data-at-execution state.
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"

namespace KELDOR {

void PreparedStatement::clearParamData() {
    m_status = STATUS_OTHER;
    m_paramdata.clear();
}

}  // namespace KELDOR
