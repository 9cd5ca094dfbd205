# The provider registry, the OpenSSL and Ciphrax bindings and providers,
# and the certificate objects they create.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/X509/Certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/OpenSSLCertificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider/Provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider/OpenSSL/OpenSSL.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider/OpenSSL/OpenSSLProvider.cpp)
keldor_test(NAME crypto_provider_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Provider/CipherTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Provider/ProviderTestSetup.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Provider/ProviderCipher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Provider/OpenSSL/OpenSSLProvider_test.cpp)
