# The landscape: host ports and locations, the host dictionary, the
# location manager with its connect candidates and topology updates.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostDictionary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocationManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectCandidates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TopologyUpdate.cpp)

keldor_test(NAME keldorimpl_topology_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Location_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocationManager_test.cpp)
