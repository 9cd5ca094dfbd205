# The foundation streams against std::ostringstream: a trace-like line of
# C strings and numbers into a string stream, the put fast path, and a short
# text into the inline-buffer stream.
if(TARGET ubx)
  keldor_bench(NAME bench_streams SOURCES ${CMAKE_CURRENT_LIST_DIR}/streams_bench.cpp DEPS ubx)
endif()
