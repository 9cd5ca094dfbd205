# The secure store engine: diagnostics, files and records, the lock, the
# recovery after a crash, the calls and the maintenance calls; and the logon
# data lookup over it.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsDiagnostics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsRecovery.cpp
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

keldor_test(NAME securestore_conversion_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsMaintenance_test.cpp CONCURRENCY)

# The engine driven from Python: an independent reader and writer of the
# store's files checks the layouts against it.
add_executable(kastelfs_tool ${CMAKE_CURRENT_LIST_DIR}/impl/kastelfs_tool.cpp)
target_link_libraries(kastelfs_tool PRIVATE ${KELDOR_LAYER})
add_dependencies(unit_tests kastelfs_tool)
keldor_python_test(NAME securestore_files_python_test DIR ${CMAKE_CURRENT_LIST_DIR}/python)

keldor_test(NAME securestore_system_call_faults_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/impl/SystemCallFaults_test.cpp DEPS keldor_system_call_faults)

# Allocation failure at every call of the engine's interface; the program
# replaces the global operator new to make it fail on demand.
keldor_test(NAME securestore_alloc_failure_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsAllocationFailure_test.cpp)

# Every call of the engine's interface with each argument and each field a
# caller fills at the edges of its type, and each block in every state;
# its rows must cover the interface's declarations.
keldor_test(NAME securestore_call_sweep_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/impl/KastelfsCalls_test.cpp)
keldor_deep_run(securestore_call_sweep_test)
keldor_declared_entries(securestore_call_sweep_test HEADERS Interfaces/SecureStore/impl/Kastelfs.hpp)

# Every call of the logon data lookup and the profile directory, which the
# layers above call, at the edges of its parameter types, in the home
# directory of a wrapped password database (unwrapped, the sweep skips
# itself); its rows must cover the two headers' declarations.
keldor_test(NAME securestore_logon_data_sweep_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/impl/LogonDataCalls_test.cpp)
keldor_nss_wrapped_test(NAME securestore_logon_data_sweep_test_nss_wrapped TARGET securestore_logon_data_sweep_test)
keldor_nss_wrapped_test(NAME securestore_logon_data_sweep_test_deep TARGET securestore_logon_data_sweep_test
  LABELS deep ENVIRONMENT KELDOR_SWEEP_DEPTH=deep)
keldor_declared_entries(securestore_logon_data_sweep_test
  HEADERS Interfaces/SecureStore/impl/LoginInformation.hpp Interfaces/SecureStore/impl/UserProfilePath.hpp)
