# Character translators: character parameter encoding MB/s per text mix,
# short CESU-8 values into UCS-2 and UTF-8, and a 1 MB value read in 1 KB
# pieces.
if(TARGET keldorimpl AND TARGET ubx_testsupport)
  keldor_bench(NAME character_translators_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/character_translators_bench.cpp
               DEPS keldorimpl ubx_testsupport keldor_testsupport)
endif()
