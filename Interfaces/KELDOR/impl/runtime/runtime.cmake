# The runtime's session services, the logon conversation, the connect
# options and the single-threaded runtime.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeSessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogonConversation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleThreadClientRuntime.cpp)

# The client version the logon sends: four release numbers and a build number.
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    set(keldor_version_${part} 0)
  else()
    set(keldor_version_${part} ${PROJECT_VERSION_${part}})
  endif()
endforeach()
target_compile_definitions(${KELDOR_LAYER} PRIVATE KELDOR_SIMPLE_VERSION="${keldor_version_MAJOR}.${keldor_version_MINOR}.${keldor_version_PATCH}.${keldor_version_TWEAK}.0")

keldor_test(NAME keldorimpl_logon_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LogonConversation_test.cpp
  DEPS keldor_loopbackserver)
keldor_test(NAME keldorimpl_connect_options_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectOptions_test.cpp)
keldor_test(NAME keldorimpl_runtime_services_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeServices_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_test(NAME keldorimpl_runtime_start_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeStart_test.cpp CONCURRENCY)

# The environment over a runtime: its connections, its counters and the
# process-wide profile that collects them.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Environment.cpp)

keldor_test(NAME keldorimpl_environment_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Environment_test.cpp
  DEPS ubx_testsupport CONCURRENCY)

# The client's identity: the client id, the library file's path and the
# virtual host name of the installation.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClientIdentity.cpp)

keldor_test(NAME keldorimpl_identity_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClientIdentity_test.cpp)

# The Kerberos logon end to end against a private KDC and the test server.
keldor_test(NAME keldorimpl_kerberos_logon_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KerberosLogon_test.cpp
  DEPS keldor_loopbackserver)
