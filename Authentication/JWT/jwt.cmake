# Acceptor side of the JWT logon: its outcome record, authenticator and acceptor.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/JWTOutcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JWTAuthenticator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JWTAcceptor.cpp)
