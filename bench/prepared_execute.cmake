# Single executions of a prepared 5-parameter INSERT against the loopback
# test server: client CPU time and allocations per execute.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver AND TARGET ubx_testsupport)
  keldor_bench(NAME prepared_execute_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/prepared_execute_bench.cpp
               DEPS keldorimpl keldor_loopbackserver ubx_testsupport)
endif()
