// Gives up the calling thread's time slice.
#pragma once

namespace Execution {

void yield();

} // namespace Execution
