# The authentication manager with its client initiator, the logon method
# base, the method iterator, the client-side method factory, and the
# password and in-process certificate methods.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Manager/Manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/Initiator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/Method.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/MethodIterator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/MethodFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/SimpleMethod.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SCRAM/MethodSCRAM.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X509/MethodX509Internal.cpp)
keldor_test(NAME authentication_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Manager/Initiator_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Manager/MethodIterator_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SCRAM/MethodSCRAM_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SCRAM/ScramRecords_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/X509/MethodX509Internal_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Manager/SecretWiping_test.cpp
  DEPS ubx_testsupport)
