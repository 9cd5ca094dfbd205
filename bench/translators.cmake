# The translator core's hot paths: translateInput of a million rows of
# seven host types into a 1 MiB parameters part, and getData over a million
# rows of twenty columns read forwards and backwards.
if(TARGET keldorimpl)
  keldor_bench(NAME translators_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/translators_bench.cpp
               DEPS keldorimpl keldor_testsupport ubx_testsupport)
endif()
