// The empty base from which the lock classes derive, one per lock type.
#pragma once

namespace Synchronization {

template <class Lock>
class LockHandleCreator {};

} // namespace Synchronization
