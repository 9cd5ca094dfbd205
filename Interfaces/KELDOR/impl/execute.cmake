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
  DEPS keldor_loopbackserver)
