# Walking a result set from the loopback test server with next(), in rows
# per second by fetch size.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver)
  keldor_bench(NAME resultset_fetch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/resultset_fetch_bench.cpp
               DEPS keldorimpl keldor_loopbackserver)
endif()
