# Partition routing: computeVolumeID over a million rows by hash (integer and
# fixed-point text values) and by range over 1, 100 and 10,000 ranges, with
# the allocations of the hash path counted.
if(TARGET keldorimpl)
  keldor_bench(NAME routing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/routing_bench.cpp
               DEPS keldorimpl keldor_testsupport ubx_testsupport)
endif()
