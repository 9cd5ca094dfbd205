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
  DEPS keldor_loopbackserver)

# The workload replay figures of a reply.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WorkloadReplayContext.cpp)

keldor_test(NAME keldorimpl_workload_replay_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WorkloadReplayContext_test.cpp)
