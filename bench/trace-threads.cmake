# The kernel trace and the thread library: a trace line written, a line
# dropped by its level (no formatting), a recursive mutex, a critical
# section and a replacement next to its reentrant C library call.
if(TARGET crt AND TARGET crt_libc_replacements)
  keldor_bench(NAME trace_threads_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_threads_bench.cpp
               DEPS crt_libc_replacements crt)
endif()
