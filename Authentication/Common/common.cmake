# The shared pieces of the logon framework: byte views and owned secret
# copies, the error value, the allocator and trace topics, the payload codec
# and the typed token; the shared exchange of the ticket logons (JWT, SAML,
# logon ticket) and the shared steps of their acceptors.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MethodExternalBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AcceptorExternalBase.cpp)
keldor_test(NAME authentication_common_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Buffer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Error_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Codec_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Token_test.cpp
  DEPS ubx_testsupport)
keldor_test(NAME authentication_ticket_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MethodExternalBase_test.cpp)
# The outcome records and checker slots of the ticket logons and the JWT,
# SAML and logon-ticket acceptors over their shared steps.
keldor_test(NAME authentication_acceptor_tickets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TicketAcceptors_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TicketOutcome_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
