# Encrypted channels over the Ciphrax stand-in, with PSEs made from the
# test certificates.
keldor_test(NAME keldorimpl_ciphrax_encryption_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SocketEncryptionCiphrax_test.cpp
  DEPS keldor_loopbackserver crypto_provider_testsupport)
