# The environment over a runtime: its connections, its counters and the
# process-wide profile that collects them.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Environment.cpp)

keldor_test(NAME keldorimpl_environment_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Environment_test.cpp
  DEPS ubx_testsupport CONCURRENCY)
