# The foundation strings against std::string: growth by appending, copies of
# long texts (shared) and concatenation expressions (one allocation).
if(TARGET ubx)
  keldor_bench(NAME bench_strings SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_bench.cpp DEPS ubx)
endif()
