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
