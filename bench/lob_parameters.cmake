# A 200 MB BLOB parameter sent to the loopback test server, as one bound
# buffer and as 64 KB pieces at execution: MB/s, the client's peak RSS and
# the server's SHA-256 of the stored values.
find_package(OpenSSL QUIET COMPONENTS Crypto)
if(TARGET keldorimpl AND TARGET keldor_loopbackserver AND TARGET ubx_testsupport AND TARGET OpenSSL::Crypto)
  keldor_bench(NAME lob_parameters_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/lob_parameters_bench.cpp
               DEPS keldorimpl keldor_loopbackserver ubx_testsupport OpenSSL::Crypto)
endif()
