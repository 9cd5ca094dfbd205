# Batches and array execution: batches of SQL texts on a statement, the
# batch prepared statement, and the array execution of a prepared INSERT
# with its batch streams and row status collections.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RowStatusCollection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../statement/StatementBatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchPreparedStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementExecutionContext.cpp)

keldor_test(NAME keldorimpl_row_status_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RowStatusCollection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementExecutionContext_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_batch_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../statement/StatementBatch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchPreparedStatement_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArrayExecution_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# The prepared statement: the object and its creation, prepare, parameter
# binding, and the stand-ins of the LOB host services.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PreparedStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreparedStatementCreation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Prepare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParameterBinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAtExecuteDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreparedStatementLOBHost.cpp)

keldor_test(NAME keldorimpl_prepared_statement_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PreparedStatement_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Prepare_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_test(NAME keldorimpl_prepared_handle_calls_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PreparedHandleCalls_test.cpp
  DEPS keldor_loopbackserver)

# Single execution of a prepared statement and its output parameters: the
# request growth, the resend rule and request copy, and the row statuses
# taken from a rows-affected part.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RequestPacketGrowth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreparedRepeatRule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExecuteRequestCopy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowsAffectedStatuses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleExecution.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputParameters.cpp)

keldor_test(NAME keldorimpl_execute_helpers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ExecuteHelpers_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_prepared_execution_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PreparedExecution_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputParameters_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RefusedExecutionRowStatus_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# LOB input parameters of prepared statements: LOB data in the execute
# request, the write-LOB exchange after it and the statement's LOB host
# services for the handles of LOB host-type parameters; values supplied
# in pieces at execution (data at execution).
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LOBParameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAtExecution.cpp)

find_package(OpenSSL REQUIRED COMPONENTS Crypto)
keldor_test(NAME keldorimpl_lob_parameters_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LOBParameters_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAtExecution_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAtExecutionPieces_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LargeLOBParameter_test.cpp
  DEPS keldor_loopbackserver OpenSSL::Crypto)
# The pieces at execution of every column type against every indicator.
keldor_deep_run(keldorimpl_lob_parameters_test
  COMMAND keldorimpl_lob_parameters_test --gtest_filter=DataAtExecutionPiecesTest.*)

# Array execution of a prepared statement: the choice of way, the packet
# loop over Execute requests (request set-up, row filling, reply
# evaluation), the streamed insert hand-off, and the per-row results.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BatchRowBookkeeping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchExecution.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchRequestFill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchReplyEvaluation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatchStreamedExecution.cpp)

keldor_test(NAME keldorimpl_batch_bookkeeping_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BatchRowBookkeeping_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_batch_execution_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BatchExecution_test.cpp DEPS keldor_loopbackserver)

# Data at execution in array executions: the waiting row's parameters
# handed out, the row completed and the rows after it filled and sent.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BatchDataAtExecution.cpp)

keldor_test(NAME keldorimpl_batch_data_at_execution_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BatchDataAtExecution_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# LOB parameters of array executions: write LOBs and LOB data while the
# rows are filled, the write-LOB exchange after each request's reply.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BatchLOBParameters.cpp)

keldor_test(NAME keldorimpl_batch_lob_parameters_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BatchLOBParameters_test.cpp
  DEPS keldor_loopbackserver)
