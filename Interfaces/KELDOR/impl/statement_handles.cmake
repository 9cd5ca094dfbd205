# The exported statement, result set, metadata, LOB and table transfer
# handles. As with the connection handles, a member call through a null
# handle is undefined behaviour that the handles still test for, so these
# sources keep every null test (-fno-delete-null-pointer-checks).
set(keldor_statement_handle_sources
  ${CMAKE_CURRENT_LIST_DIR}/MetaDataQueries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_StatementBatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_PreparedStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_BatchPreparedStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_ResultSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_RowRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_MetaData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_LOB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Itab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_WorkloadReplayContext.cpp)
target_sources(${KELDOR_LAYER} PRIVATE ${keldor_statement_handle_sources})
set_source_files_properties(${keldor_statement_handle_sources} TARGET_DIRECTORY ${KELDOR_LAYER} PROPERTIES
  COMPILE_OPTIONS "-fno-delete-null-pointer-checks;$<$<BOOL:${KELDOR_SANITIZE}>:-fno-sanitize=null>")

# Through the public headers against the loopback test server; calls
# through null handles on purpose, also against the optimised library.
keldor_test(NAME keldorimpl_statement_handles_test OPTIMIZED SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_StatementHandles_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/KELDOR_StatementHandles_test.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-delete-null-pointer-checks;$<$<BOOL:${KELDOR_SANITIZE}>:-fno-sanitize=null>")

# Data at execution and the table transfers through the prepared statement
# handle against the loopback test server.
keldor_test(NAME keldorimpl_prepared_statement_handle_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_PreparedStatement_test.cpp
  DEPS keldor_loopbackserver)
