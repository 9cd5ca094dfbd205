# The session cookie, its hashed form and the session-cookie logon; on the
# acceptor side the cookie clock, the session-cookie registry and acceptor.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Cookie.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MethodSessionCookie.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CookieClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CookieRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookieRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookieAcceptor.cpp)
keldor_test(NAME authentication_sessioncookie_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Cookie_test.cpp)
keldor_test(NAME authentication_acceptor_sessioncookie_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CookieRegistry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionCookieAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
