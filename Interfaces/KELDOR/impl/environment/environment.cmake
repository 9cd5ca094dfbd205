# The environment: the application's root object with its connections,
# trace controller and profile counters.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Environment.cpp)

keldor_test(NAME keldorimpl_environment_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Environment_test.cpp
  DEPS ubx_testsupport CONCURRENCY)
