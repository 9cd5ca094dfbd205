# Acceptor side: the session-cookie registry.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/CookieRegistry.cpp)
keldor_test(NAME authentication_acceptor_sessioncookie_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/CookieRegistry_test.cpp
  DEPS authentication_testsupport)
