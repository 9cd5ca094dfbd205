# The private Kerberos realm (tests/kdc/kdc.py) as a helper of C++ tests.
target_sources(keldor_testsupport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/KerberosRealm.cpp)
