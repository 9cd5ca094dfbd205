# Acceptor side of the SAML logon: its outcome record, authenticator and acceptor.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SAMLOutcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SAMLAuthenticator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SAMLAcceptor.cpp)
