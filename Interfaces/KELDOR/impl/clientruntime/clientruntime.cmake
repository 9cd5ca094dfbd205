# The client runtime: its trace options and streams, its sessions, the
# logon conversation, the connect options, the client's identity and the
# single-threaded runtime.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClientRuntime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeSessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogonConversation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleThreadClientRuntime.cpp)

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
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_test(NAME keldorimpl_connect_options_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectOptions_test.cpp)
keldor_test(NAME keldorimpl_runtime_services_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeServices_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_test(NAME keldorimpl_runtime_start_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeStart_test.cpp CONCURRENCY)

# Physical connections over the runtime's own sessions, against the
# loopback test server: open, exchanges, logon, the refusal in a forked
# child and their trace lines.
keldor_test(NAME keldorimpl_physical_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalConnection_test.cpp
  DEPS keldor_loopbackserver)

# The client's identity: the client id, the library file's path and the
# virtual host name of the installation.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClientIdentity.cpp)

keldor_test(NAME keldorimpl_identity_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClientIdentity_test.cpp DEPS ubx_testsupport)

# The runtime's trace: the trace writer, the shared trace flag file and the
# stored trace options, driven through a client runtime.
keldor_test(NAME keldorimpl_trace_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClientRuntime_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceWriter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceSharedMemory_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_trace_concurrency_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TraceConcurrency_test.cpp CONCURRENCY)

# The runtime's stored trace options, read from the user's secure store.
keldor_test(NAME keldorimpl_storedconfig_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StoredTraceOptions_test.cpp)
include(${PROJECT_SOURCE_DIR}/cmake/KeldorNssWrapper.cmake)
keldor_nss_wrapped_test(NAME keldorimpl_storedconfig_test_nss_wrapped TARGET keldorimpl_storedconfig_test)
