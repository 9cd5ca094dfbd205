# Batches and array execution: batches of SQL texts on a statement, the
# batch prepared statement, and the array execution of a prepared INSERT
# with its batch streams and row status collections.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RowStatusCollection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementBatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchPreparedStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementExecutionContext.cpp)

keldor_test(NAME keldorimpl_row_status_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RowStatusCollection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementExecutionContext_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_batch_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StatementBatch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchPreparedStatement_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArrayExecution_test.cpp
  DEPS keldor_loopbackserver)
