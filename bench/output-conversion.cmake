# Output conversion: values per second of the common column reads.
keldor_bench(NAME output_conversion_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/output_conversion_bench.cpp
             DEPS conversion)
