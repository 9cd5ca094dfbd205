// Link stand-in for the batch test program while the prepared statement's
// own packet-loop batch execution is not in the library: a weak definition
// that the library's definition replaces as soon as it is linked in.
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"

__attribute__((weak)) KELDOR_Retcode KELDOR::PreparedStatement::executeBatch() { return KELDOR_NOT_OK; }
