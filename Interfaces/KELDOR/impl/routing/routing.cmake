# Parse information and partition routing: value hashes, canonical texts of
# routing values, partition information, hash and range routing.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RoutingValueText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParseInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PartitionInformation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HashRouting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RangeRouting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PartitionTrace.cpp)

keldor_test(NAME keldorimpl_routing_text_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RoutingValueText_test.cpp)
keldor_test(NAME keldorimpl_routing_number_text_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RoutingNumberText_test.cpp)
keldor_test(NAME keldorimpl_partition_routing_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PartitionRouting_test.cpp DEPS ubx_testsupport)

# Parse information: statement ids, physical connection choice and the
# parameter and column descriptions it serves as metadata.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ParseInfoConnections.cpp)

keldor_test(NAME keldorimpl_parseinfo_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ParseInfo_test.cpp DEPS ubx_testsupport keldor_loopbackserver)
