# The client's Kerberos logon method over the GSS-API binding, and the
# per-thread target and delegation settings of a Kerberos logon.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Kerberos/MethodGSS.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kerberos/KerberosLogonSettings.cpp)
keldor_test(NAME authentication_kerberos_method_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Kerberos/MethodGSS_test.cpp
  DEPS ubx_testsupport)
