# The memory library's routines against the C library's over sizes,
# alignments and warm or cold caches; prints the time ratio of each pair.
keldor_bench(NAME memlib_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/memlib_bench.cpp DEPS ubx_memlib)
