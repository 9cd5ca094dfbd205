# The streamed array execution end to end (one and three streams against
# the loopback test server) and the row status bookkeeping alone.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver AND TARGET ubx_testsupport)
  keldor_bench(NAME array_execution_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/array_execution_bench.cpp
               DEPS keldorimpl keldor_loopbackserver ubx_testsupport)
endif()
