# The runtime's stored trace options, read from the user's secure store.
keldor_test(NAME keldorimpl_storedconfig_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StoredTraceOptions_test.cpp)
include(${PROJECT_SOURCE_DIR}/cmake/KeldorNssWrapper.cmake)
keldor_nss_wrapped_test(NAME keldorimpl_storedconfig_test_nss_wrapped TARGET keldorimpl_storedconfig_test)
