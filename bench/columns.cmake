# Result set columns: one column read of the current row out of a classic
# result part, per value.
if(TARGET keldorimpl)
  keldor_bench(NAME column_values_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/column_values_bench.cpp
               DEPS keldorimpl keldor_testsupport ubx_testsupport)
endif()
