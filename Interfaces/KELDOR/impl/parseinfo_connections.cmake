# Parse information: statement ids, physical connection choice and the
# parameter and column descriptions it serves as metadata.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ParseInfoConnections.cpp)

keldor_test(NAME keldorimpl_parseinfo_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ParseInfo_test.cpp DEPS ubx_testsupport keldor_loopbackserver)
