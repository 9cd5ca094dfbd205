# Acceptor side: the configuration of active methods.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DefaultConfiguration.cpp)
keldor_test(NAME authentication_configuration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DefaultConfiguration_test.cpp
  DEPS authentication_testsupport ubx_testsupport
  CONCURRENCY)
