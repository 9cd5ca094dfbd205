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
  DEPS keldor_loopbackserver ubx_testsupport)

# The socket channel with each of its system calls failing in turn.
keldor_test(NAME keldorimpl_socket_system_call_faults_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SocketSystemCallFaults_test.cpp
  DEPS keldor_loopbackserver keldor_system_call_faults)

# A channel broken from another thread while its owner fails and drops it,
# or closes it.
keldor_test(NAME keldorimpl_transport_break_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SocketCommunicationBreak_test.cpp DEPS keldor_shutdown_hook CONCURRENCY)

# The socket channel's hand-over to TLS (the filter is in the crypto layer).
target_sources(${KELDOR_LAYER} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SocketEncryption.cpp)
keldor_test(NAME keldorimpl_encryption_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SocketEncryption_test.cpp
  DEPS keldor_loopbackserver)

# Encrypted channels over the Ciphrax stand-in, with PSEs made from the
# test certificates.
keldor_test(NAME keldorimpl_ciphrax_encryption_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SocketEncryptionCiphrax_test.cpp
  DEPS keldor_loopbackserver crypto_provider_testsupport)

# Physical connections of a logical connection: one session per location
# over the session services, and the set of them.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SessionServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalConnectionSet.cpp)

keldor_test(NAME keldorimpl_physicalset_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalConnectionSet_test.cpp DEPS ubx_testsupport CONCURRENCY)

# The landscape: host ports and locations, the host dictionary, the
# location manager with its connect candidates and topology updates.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostDictionary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocationManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectCandidates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TopologyUpdate.cpp)

keldor_test(NAME keldorimpl_topology_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Location_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalConnectionNames_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocationManager_test.cpp CONCURRENCY)
