# The session cookie, its hashed form and the session-cookie logon.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/Cookie.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/MethodSessionCookie.cpp)
keldor_test(NAME authentication_sessioncookie_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/Cookie_test.cpp)
