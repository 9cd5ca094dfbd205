# Tests of the GSS-API binding: identifiers and errors, and the binding
# against MIT Kerberos in a private realm with python3-gssapi as the peer.
keldor_test(NAME authentication_gss_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GSS/Oid_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GSS/Error_test.cpp)
keldor_test(NAME authentication_gss_kdc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GSS/Binding_test.cpp)
