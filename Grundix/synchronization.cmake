# Locks, execution contexts, synchronisation objects, threads and one-time
# creations (run-once, permanent sub-allocators) of the operating-system
# layer.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/SpinLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/SystemMutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/RunOnce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/PermanentSubAllocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/Yield.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/SystemSemaphore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/SystemCondVariable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/SystemEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/Barrier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/Context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/Mutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/SystemRWLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/ReadWriteLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/Thread.cpp
)

keldor_test(NAME grundix_systemmutex_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/SystemMutex_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/RunOnce_test.cpp)

keldor_test(NAME grundix_permanent_suballocator_test CONCURRENCY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/PermanentSubAllocator_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/Permanent_test.cpp)

keldor_test(NAME grundix_sync_objects_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/SystemSemaphore_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/SystemEvent_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/Barrier_test.cpp)

keldor_test(NAME grundix_context_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/Context_test.cpp)

keldor_test(NAME grundix_context_locks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/Mutex_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/ReadWriteLock_test.cpp)

keldor_test(NAME grundix_thread_test CONCURRENCY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Execution/impl/Thread_test.cpp)

keldor_test(NAME grundix_sync_stress_test CONCURRENCY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Synchronization/impl/LockStress_test.cpp)
