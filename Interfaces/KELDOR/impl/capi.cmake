# The exported C++ handle API: environment, connection, error and property
# handles over their storage records. A member call through a null handle
# is undefined behaviour; the handles still test for it, so these sources
# keep every null test (-fno-delete-null-pointer-checks).
set(keldor_handle_sources
  ${CMAKE_CURRENT_LIST_DIR}/HandleSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StorageItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_ErrorHndl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_ConnectProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionStatementList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Statement.cpp)
target_sources(${KELDOR_LAYER} PRIVATE ${keldor_handle_sources})
set_source_files_properties(${keldor_handle_sources} TARGET_DIRECTORY ${KELDOR_LAYER} PROPERTIES
  COMPILE_OPTIONS "-fno-delete-null-pointer-checks;$<$<BOOL:${KELDOR_SANITIZE}>:-fno-sanitize=null>")

# The handle tests call through null handles on purpose, also against the
# optimised library, whose null tests the optimiser must not have removed.
keldor_test(NAME keldorimpl_handles_test OPTIMIZED SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Handles_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/KELDOR_Handles_test.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-delete-null-pointer-checks;$<$<BOOL:${KELDOR_SANITIZE}>:-fno-sanitize=null>")

keldor_test(NAME keldorimpl_handles_concurrency_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Environment_concurrency_test.cpp
  CONCURRENCY)
