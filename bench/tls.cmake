# The TLS filter's send and receive over loopback next to plain OpenSSL on
# a socket BIO, against one OpenSSL echo server (AES-128-GCM).
find_package(OpenSSL QUIET)
if(TARGET crypto AND TARGET OpenSSL::SSL)
  keldor_bench(NAME tls_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_bench.cpp DEPS crypto keldor_testsupport OpenSSL::SSL)
endif()
