# Queries end to end: execute-direct, next and a read of every value of
# rows of five column types from the loopback test server.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver AND TARGET ubx_testsupport)
  keldor_bench(NAME query_rows_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_rows_bench.cpp
               DEPS keldorimpl keldor_loopbackserver ubx_testsupport)
endif()
