# The authentication manager with its client initiator, the logon method
# base, the method iterator, the server side's method hook and the
# client-side method factory.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Initiator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Method.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MethodIterator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MethodServerSide.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MethodFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimpleMethod.cpp)
keldor_test(NAME authentication_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Initiator_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MethodIterator_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SecretWiping_test.cpp
  DEPS ubx_testsupport)

# Acceptor side: the acceptor manager, the verifier checker and generator,
# and the method acceptor factory.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AcceptorManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VerifierManagers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AcceptorFactory.cpp)
keldor_test(NAME authentication_acceptor_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AcceptorManager_test.cpp
  DEPS authentication_testsupport ubx_testsupport
  CONCURRENCY)
