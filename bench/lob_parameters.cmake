# A 200 MB BLOB parameter sent to the loopback test server, as one bound
# buffer and as 64 KB pieces at execution: MB/s and the client's peak RSS.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver AND TARGET ubx_testsupport)
  keldor_bench(NAME lob_parameters_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/lob_parameters_bench.cpp
               DEPS keldorimpl keldor_loopbackserver ubx_testsupport)
endif()
