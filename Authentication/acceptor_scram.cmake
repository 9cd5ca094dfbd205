# Acceptor side: the SCRAM acceptors of both variants.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SCRAM/ScramAcceptor.cpp)
keldor_test(NAME authentication_acceptor_scram_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SCRAM/ScramAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
