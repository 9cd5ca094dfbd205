# The secure store engine: diagnostics, files and records, the lock, the
# calls and the maintenance calls; and the logon data lookup over it.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsDiagnostics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsOperations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsMaintenance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/LoginInformation.cpp)

keldor_test(NAME securestore_engine_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/impl/Kastelfs_test.cpp CONCURRENCY)

keldor_test(NAME securestore_login_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/impl/LoginInformation_test.cpp)
include(${PROJECT_SOURCE_DIR}/cmake/KeldorNssWrapper.cmake)
keldor_nss_wrapped_test(NAME securestore_login_test_nss_wrapped TARGET securestore_login_test)

keldor_test(NAME securestore_lock_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsLock_test.cpp CONCURRENCY)
