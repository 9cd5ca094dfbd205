# The foundation library's conversions next to their standard counterparts:
# double to digits and back, integer text, time stamp text and UTF-8 to
# UTF-16, and the Mersenne Twister against std::mt19937.
if(TARGET ubx)
  keldor_bench(NAME conversions_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/conversions_bench.cpp DEPS ubx)
endif()
