# Acceptor side: the session-cookie registry and the session-cookie acceptor.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/CookieRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/SessionCookieRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/SessionCookieAcceptor.cpp)
keldor_test(NAME authentication_acceptor_sessioncookie_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/CookieRegistry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/SessionCookieAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
