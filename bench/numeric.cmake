# Numeric translators, ns per value: DECIMAL(18,4) to DOUBLE, ASCII and
# INT8; DOUBLE and BIGINT to ASCII.
if(TARGET keldorimpl AND TARGET ubx_testsupport)
  keldor_bench(NAME numeric_translators_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/numeric_translators_bench.cpp
               DEPS keldorimpl ubx_testsupport keldor_testsupport)
endif()
