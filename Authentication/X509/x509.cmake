# The in-process certificate logon: the client's method and the acceptor.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MethodX509Internal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509InternalAcceptor.cpp)
keldor_test(NAME authentication_x509_method_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MethodX509Internal_test.cpp
  DEPS ubx_testsupport)
keldor_test(NAME authentication_acceptor_x509_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/X509InternalAcceptor_test.cpp
  DEPS authentication_testsupport ubx_testsupport)
