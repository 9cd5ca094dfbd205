# The password logon: the client's SCRAM method and, on the acceptor side,
# the SCRAM acceptors of both variants.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MethodSCRAM.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScramAcceptor.cpp)
keldor_test(NAME authentication_scram_method_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MethodSCRAM_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ScramRecords_test.cpp
  DEPS ubx_testsupport)
keldor_test(NAME authentication_acceptor_scram_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScramAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
