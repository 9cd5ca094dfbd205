# The socket channel's hand-over to TLS (the filter is in the crypto layer).
target_sources(${KELDOR_LAYER} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SocketEncryption.cpp)
keldor_test(NAME keldorimpl_encryption_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SocketEncryption_test.cpp
  DEPS keldor_loopbackserver)
