# Reading LOB values from the loopback test server in 1 MiB pieces (BLOB
# bytes, NCLOB text into UTF-8 and UCS-2) against a raw loopback TCP stream
# of the same size.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver)
  keldor_bench(NAME lob_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/lob_bench.cpp
               DEPS keldorimpl keldor_loopbackserver)
endif()
