# The Kerberos logon end to end against a private KDC and the test server.
keldor_test(NAME keldorimpl_kerberos_logon_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KerberosLogon_test.cpp
  DEPS keldor_loopbackserver)
