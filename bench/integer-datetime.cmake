# Integer date and time translators: LONGDATE values to ISO text and
# SECONDTIME values to HH:MM:SS text, rows per second.
if(TARGET keldorimpl AND TARGET ubx_testsupport)
  keldor_bench(NAME integer_datetime_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/integer_datetime_bench.cpp
               DEPS keldorimpl ubx_testsupport keldor_testsupport)
endif()
