# Landing result chunks of a bulk table read: 10,000 rows of 200 bytes from
# a synthetic chunk part into the memory area, both layouts, against a plain
# copy of the decoded bytes; rows per second.
if(TARGET keldorimpl)
  keldor_bench(NAME itab_landing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/itab_landing_bench.cpp DEPS keldorimpl)
endif()
