# Physical connections of a logical connection: the session services they
# open channels through, one session per location, and the set of them.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SessionServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TenantLookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalConnectionSet.cpp)

keldor_test(NAME keldorimpl_physical_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalConnection_test.cpp
  DEPS keldor_loopbackserver)
keldor_test(NAME keldorimpl_physicalset_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalConnectionSet_test.cpp CONCURRENCY)
