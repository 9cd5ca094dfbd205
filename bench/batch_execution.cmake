# Array execution end to end: a prepared insert of a million rows of eight
# columns through the packet loop against the loopback test server.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver AND TARGET ubx_testsupport)
  keldor_bench(NAME batch_execution_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_execution_bench.cpp
               DEPS keldorimpl keldor_loopbackserver ubx_testsupport)
endif()
