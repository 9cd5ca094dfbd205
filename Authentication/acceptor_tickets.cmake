# Acceptor side: the outcome records and checker slots of the ticket logons,
# the JWT, SAML and logon-ticket acceptors over their shared steps, and the
# in-process X.509 acceptor.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/JWT/JWTOutcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JWT/JWTAuthenticator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JWT/JWTAcceptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SAML/SAMLOutcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SAML/SAMLAuthenticator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SAML/SAMLAcceptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QEVLogon/QEVLogonOutcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QEVLogon/QEVLogonManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QEVLogon/QEVLogonAcceptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/AcceptorExternalBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/X509InternalAcceptor.cpp)
keldor_test(NAME authentication_acceptor_tickets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Common/TicketAcceptors_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Common/TicketOutcome_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
keldor_test(NAME authentication_acceptor_x509_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/X509/X509InternalAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
