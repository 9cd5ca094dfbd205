# Connect properties, client info and the communication URL's parser.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConnectProperties.cpp)

keldor_test(NAME keldorimpl_connectproperties_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectProperties_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_connectionurl_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionURL_test.cpp)
