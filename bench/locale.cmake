# The locale's hot paths next to libstdc++: facet lookup, integer and double
# output through the numeric output facet, and number parsing through the
# numeric input facet.
if(TARGET ubx)
  keldor_bench(NAME locale_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/locale_bench.cpp DEPS ubx)
endif()
