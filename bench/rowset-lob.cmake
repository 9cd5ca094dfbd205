# LOB writes and LOB row sets against the loopback test server: a BLOB
# written through execute and write-LOB requests, rows per second of bound
# row sets with LOB columns, resident memory after 100k LOB rows.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver)
  keldor_bench(NAME rowset_lob_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rowset_lob_bench.cpp
               DEPS keldorimpl keldor_loopbackserver)
endif()
