# LOBs: locators, the LOB handle, the LOB hosts (handle registry, read-LOB
# map and exchange, write-LOB list), reading and writing LOB values in
# pieces, the pattern search, and the connection's LOB services: the host of
# the LOBs kept alive.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LocatorID.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LOB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LOBHost.cpp)
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ReadLOB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LOBSearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionLOBServices.cpp)
target_sources(${KELDOR_LAYER} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WriteLOB.cpp)

keldor_test(NAME keldorimpl_read_lob_server_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ReadLOBServer_test.cpp DEPS keldor_loopbackserver)
keldor_deep_run(keldorimpl_read_lob_server_test)
keldor_test(NAME keldorimpl_write_lob_server_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WriteLOBServer_test.cpp DEPS keldor_loopbackserver)
keldor_test(NAME keldorimpl_lob_host_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LOBHost_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_read_lob_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ReadLOB_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_write_lob_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WriteLOB_test.cpp DEPS ubx_testsupport)
