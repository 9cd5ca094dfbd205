# The client's Kerberos logon method over the GSS-API binding, and the
# per-thread target and delegation settings of a Kerberos logon.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MethodGSS.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KerberosLogonSettings.cpp)
keldor_test(NAME authentication_kerberos_method_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MethodGSS_test.cpp
  DEPS ubx_testsupport)

# Acceptor side: the GSS-API acceptor base, the Kerberos method acceptor, the
# raw SPNEGO acceptor and the acceptor of a single SPNEGO token.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GSSAcceptorBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KerberosAcceptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpnegoInternalAcceptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TokenAcceptor.cpp)
keldor_test(NAME authentication_acceptor_kerberos_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KerberosAcceptor_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SpnegoInternalAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
keldor_test(NAME authentication_token_acceptor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TokenAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport
  CONCURRENCY)
