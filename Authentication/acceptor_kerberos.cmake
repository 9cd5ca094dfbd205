# Acceptor side: the GSS-API acceptor base, the Kerberos method acceptor and
# the raw SPNEGO acceptor.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Kerberos/GSSAcceptorBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kerberos/KerberosAcceptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kerberos/SpnegoInternalAcceptor.cpp)
keldor_test(NAME authentication_acceptor_kerberos_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Kerberos/KerberosAcceptor_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Kerberos/SpnegoInternalAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
