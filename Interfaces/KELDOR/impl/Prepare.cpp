// Prepare: the prepare exchange with its repetition after a re-established
// session, the reading of the reply into the parse information, re-prepare
// on another physical connection and the fallback to direct execution.
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"

namespace KELDOR {
}  // namespace KELDOR
