# An encrypted connect through the connect sequence, against the loopback
# test server's TLS listener.
keldor_test(NAME keldorimpl_encrypted_connect_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EncryptedConnect_test.cpp
  DEPS keldor_loopbackserver)
