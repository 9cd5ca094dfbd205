# The logical connection: the object and its settings, property evaluation
# and catalogue, the connect sequence with connect options and topology,
# secondary physical connections, reconnect and close.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectPropertyEvaluation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectPropertyCatalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectSequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionFeatures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionTopology.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecondaryConnections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReconnectAndClose.cpp)

keldor_test(NAME keldorimpl_connect_evaluation_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectPropertyEvaluation_test.cpp)
keldor_test(NAME keldorimpl_connection_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Connection_test.cpp)
keldor_test(NAME keldorimpl_connect_sequence_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectSequence_test.cpp
  DEPS keldor_loopbackserver)
