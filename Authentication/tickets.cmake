# The ticket logons (JWT, SAML, logon ticket) over their shared exchange.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Common/MethodExternalBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QEVLogon/MethodQEVLogon.cpp)
keldor_test(NAME authentication_ticket_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Common/MethodExternalBase_test.cpp)
