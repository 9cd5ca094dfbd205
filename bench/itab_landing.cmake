# Landing result chunks of a bulk table read: 10,000 rows of 200 bytes from
# a synthetic chunk part into the memory area, both layouts, against a plain
# copy of the decoded bytes; rows per second.
if(TARGET keldorimpl)
  keldor_bench(NAME itab_landing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/itab_landing_bench.cpp DEPS keldorimpl)
endif()

# A million rows of 100 bytes read through the bulk table reader and through
# an ordinary prepared query from the program's own loopback test server.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver AND TARGET ubx_testsupport)
  keldor_bench(NAME itab_read_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/itab_read_bench.cpp
               DEPS keldorimpl keldor_loopbackserver ubx_testsupport)
endif()
