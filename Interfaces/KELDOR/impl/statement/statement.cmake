# The plain statement: the object and its counters, direct execution, reply
# parsing, the results of an execution and the statement's settings.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Statement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementCreation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementResults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementReplyParsing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DirectExecution.cpp)

keldor_test(NAME keldorimpl_statement_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Statement_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_direct_execution_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DirectExecution_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# Result sets of executed queries, read end to end against the loopback
# test server: what fetch replies carry besides rows, every column type into
# every host type, row sets with their values, LOB columns and bound row
# sets completed after their rows.
keldor_test(NAME keldorimpl_resultset_context_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetServerContext_test.cpp
  DEPS keldor_loopbackserver)
keldor_test(NAME keldorimpl_column_values_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ColumnValues_test.cpp DEPS keldor_loopbackserver ubx_testsupport)
keldor_test(NAME keldorimpl_rowset_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RowSet_test.cpp DEPS keldor_loopbackserver)
keldor_test(NAME keldorimpl_rowset_lob_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RowSetLOB_test.cpp DEPS keldor_loopbackserver)
keldor_test(NAME keldorimpl_rowset_lob_server_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RowSetLOBServer_test.cpp DEPS keldor_loopbackserver)

# The date and time values of the test server read end to end through a
# statement and its result set.
keldor_test(NAME keldorimpl_datetime_columns_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DateTimeColumns_test.cpp
  DEPS keldor_loopbackserver)
