# Network transport: resolved addresses, the TCP client socket, the byte
# stream over it, the communication URL and the socket channel. These sit
# in this layer, not in the encoding library beside them, because they
# raise the connectivity layer's registered network error codes.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimpleClientSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionURI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientCommunication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SocketCommunication.cpp)

keldor_test(NAME keldorimpl_transport_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Address_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionURI_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SocketCommunication_test.cpp
  DEPS keldor_loopbackserver)
