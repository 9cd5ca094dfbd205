# The TLS layer: filter, engine base and host-name check, the OpenSSL
# context and engine, and the certificate interfaces, store factory and
# OpenSSL certificate store; the Ciphrax context, engine, error texts and
# PSE store with the empty certificate-administration slots.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SSL/ContextHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/Engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/HostName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/Filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/OpenSSL/Context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/OpenSSL/Engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/OpenSSL/CipherSuiteNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/CertificateStoreFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/OpenSSL/CertificateStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/Ciphrax/Util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/Ciphrax/Context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/Ciphrax/Engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/Ciphrax/CertificateStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/Ciphrax/CertificateValidator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/Ciphrax/Signatures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CertAdm/AbstractPSEStoreManager.cpp)

keldor_test(NAME crypto_tls_filter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SSL/Filter_test.cpp)
# Tests whose oracle is the openssl command line.
keldor_test(NAME crypto_tls_openssl_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SSL/HostName_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/HostNameCases_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/OpenSSL/Certificate_test.cpp
  DEPS crypto_provider_testsupport)
# Every case of the host-name generator (host_name_cases.py).
keldor_deep_run(crypto_tls_openssl_test
  COMMAND crypto_tls_openssl_test --gtest_filter=HostNameCasesTest.*)
# Stores and contexts: the store tests point the default configuration's
# trust store at the test CA, so they run in a program of their own.
keldor_test(NAME crypto_tls_store_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/X509/OpenSSL/CertificateStore_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/OpenSSL/Context_test.cpp
  DEPS ubx_testsupport)
# The Ciphrax back end over the stand-in library, with PSEs made from the
# test certificates by the openssl command line.
keldor_test(NAME crypto_tls_ciphrax_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/X509/Ciphrax/CertificateStore_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSL/Ciphrax/Context_test.cpp
  DEPS crypto_provider_testsupport ubx_testsupport)
# Every member of the TLS context and engine and of the certificate store
# interface, in every state, over both providers; its rows must cover the
# members of the three classes.
keldor_test(NAME crypto_tls_sweep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SSL/TlsSweep_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SSL/ContextSweepRows.cpp
          ${CMAKE_CURRENT_LIST_DIR}/X509/CertificateStoreSweepRows.cpp
  DEPS crypto_provider_testsupport ubx_testsupport)
keldor_deep_run(crypto_tls_sweep_test)
keldor_declared_entries(crypto_tls_sweep_test
  HEADERS Crypto/SSL/Context.hpp Crypto/X509/Certificate.hpp
  OF Crypto::SSL::Context Crypto::SSL::Engine Crypto::X509::CertificateStore)
