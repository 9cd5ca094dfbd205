// Yielding the processor.
#include "Grundix/Execution/Yield.hpp"

#include <sched.h>

namespace Execution {

void yield() { ::sched_yield(); }

} // namespace Execution
