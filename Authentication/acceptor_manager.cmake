# Acceptor side: the configuration of active methods, the acceptor manager,
# the verifier checker and generator, the token acceptor, and the method
# acceptor factory.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Configuration/DefaultConfiguration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/AcceptorManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/VerifierManagers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kerberos/TokenAcceptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/AcceptorFactory.cpp)
keldor_test(NAME authentication_acceptor_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Configuration/DefaultConfiguration_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Manager/AcceptorManager_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Kerberos/TokenAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport
  CONCURRENCY)
