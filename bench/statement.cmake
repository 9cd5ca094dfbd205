# Short execute-direct calls of one statement against the loopback test
# server: client CPU time and allocations per call.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver AND TARGET ubx_testsupport)
  keldor_bench(NAME statement_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/statement_bench.cpp
               DEPS keldorimpl keldor_loopbackserver ubx_testsupport)
endif()
