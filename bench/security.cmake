# The C runtime's digests, DES modes and random generator: throughput of the
# hash framework next to OpenSSL's digests, the version-1 block mode and the
# record cipher, and one pseudo-random step.
find_package(OpenSSL QUIET)
if(TARGET crt AND TARGET OpenSSL::Crypto)
  keldor_bench(NAME security_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/security_bench.cpp DEPS crt OpenSSL::Crypto)
endif()
