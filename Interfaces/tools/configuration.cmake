# Reading and writing one stored setting, and the trace settings over them.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UserConfigString.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Configuration.cpp)

keldor_test(NAME clienttools_configuration_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Configuration_test.cpp)
include(${PROJECT_SOURCE_DIR}/cmake/KeldorNssWrapper.cmake)
keldor_nss_wrapped_test(NAME clienttools_configuration_test_nss_wrapped TARGET clienttools_configuration_test)
