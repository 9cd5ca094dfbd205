# The provider registry, the OpenSSL and Ciphrax bindings and providers,
# and the certificate objects they create.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/X509/Certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/OpenSSL/Certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/CiphraxCertificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider/Provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider/OpenSSL/OpenSSL.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider/OpenSSL/OpenSSLProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider/Ciphrax/CiphraxLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider/Ciphrax/CiphraxProvider.cpp)

# The provider tests share a few helpers and reach the Ciphrax stand-in
# through its installation path.
add_library(crypto_provider_testsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Provider/CipherTesting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider/ProviderTesting.cpp)
target_link_libraries(crypto_provider_testsupport PUBLIC ${KELDOR_LAYER} keldor_testsupport GTest::gtest)
target_compile_definitions(crypto_provider_testsupport PRIVATE
  KELDOR_QEVCRYPTO_ROOT="${KELDOR_QEVCRYPTO_ROOT}"
  KELDOR_QEVCRYPTO_SID="${KELDOR_QEVCRYPTO_SID}"
  KELDOR_QEVCRYPTO_INSTANCE="${KELDOR_QEVCRYPTO_INSTANCE}")
add_dependencies(crypto_provider_testsupport qevcrypto_standin)

keldor_test(NAME crypto_provider_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Provider/ProviderCipher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Provider/ProviderCertificate_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Provider/ProviderArguments_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Provider/OpenSSL/OpenSSLProvider_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Provider/Ciphrax/CiphraxProvider_test.cpp
  DEPS crypto_provider_testsupport)

# Every entry point of the provider interface with each argument at the
# edges of its type and each cipher context in every state, over both
# providers; its rows must cover the interface's declarations.
keldor_test(NAME crypto_provider_sweep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Provider/ProviderSweep_test.cpp
  DEPS crypto_provider_testsupport)
keldor_deep_run(crypto_provider_sweep_test)
keldor_declared_entries(crypto_provider_sweep_test HEADERS Crypto/Provider/Provider.hpp)

# Allocation failure in every provider operation; the program replaces the
# global operator new and OpenSSL's allocation functions.
keldor_test(NAME crypto_provider_alloc_failure_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Provider/ProviderAllocationFailure_test.cpp
  DEPS crypto_provider_testsupport ubx_testsupport)
