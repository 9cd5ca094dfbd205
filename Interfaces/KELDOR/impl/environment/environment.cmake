# The environment: the application's root object with its connections,
# trace controller and profile counters.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Environment.cpp)

keldor_test(NAME keldorimpl_environment_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Environment_test.cpp
  DEPS ubx_testsupport CONCURRENCY)

# Every operation on process-wide state on parallel threads at once; its
# secure store part needs the wrapped password database, so the wrapped run
# is the one the ThreadSanitizer build runs.
include(${PROJECT_SOURCE_DIR}/cmake/KeldorNssWrapper.cmake)
keldor_test(NAME keldorimpl_process_state_stress_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ProcessStateStress_test.cpp CONCURRENCY)
keldor_nss_wrapped_test(NAME keldorimpl_process_state_stress_test_nss_wrapped
  TARGET keldorimpl_process_state_stress_test LABELS unit-concurrency)
