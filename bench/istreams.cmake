# Input streams next to libstdc++: lines of a file read with getline through
# the file stream (mapped windows) and through std::ifstream, lines and
# numbers read from an in-memory buffer, and ignore up to a delimiter.
if(TARGET ubx)
  keldor_bench(NAME istreams_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/istreams_bench.cpp DEPS ubx)
endif()
