# Date and time translators: parse_timestamp parses per second in ASCII and
# UCS-2; TIMESTAMP values to ISO text through the translator against an
# snprintf baseline.
if(TARGET keldorimpl AND TARGET ubx_testsupport)
  keldor_bench(NAME datetime_translators_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/datetime_translators_bench.cpp
               DEPS keldorimpl ubx_testsupport keldor_testsupport)
endif()
