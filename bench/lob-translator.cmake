# The LOB translator's column walk: rows per second of a result with 3 LOB
# columns among 50, their read-LOBs made right to left (each walk restarts
# the row).
if(TARGET keldorimpl AND TARGET ubx_testsupport)
  keldor_bench(NAME lob_translator_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/lob_translator_bench.cpp
               DEPS keldorimpl ubx_testsupport keldor_testsupport)
endif()
