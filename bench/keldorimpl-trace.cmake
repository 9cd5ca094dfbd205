# Hot paths of the client runtime: a traced method while the trace is off
# next to an untraced one, recording and reading errors, and trace lines
# written by 1, 4 and 16 threads.
if(TARGET keldorimpl)
  keldor_bench(NAME keldorimpl_trace_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/keldorimpl_trace_bench.cpp DEPS keldorimpl)
endif()
