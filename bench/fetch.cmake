# Fetch chunks: one chunk after another built from a reply's rows part,
# handing the buffer on, and every value of every row located, against a
# plain copy of the same bytes; rows per second and allocations per chunk.
if(TARGET keldorimpl)
  keldor_bench(NAME fetch_chunk_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_chunk_bench.cpp
               DEPS keldorimpl keldor_testsupport ubx_testsupport)
endif()
