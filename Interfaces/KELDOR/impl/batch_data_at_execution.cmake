# Data at execution in array executions: the waiting row's parameters
# handed out, the row completed and the rows after it filled and sent.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BatchDataAtExecution.cpp)

keldor_test(NAME keldorimpl_batch_data_at_execution_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BatchDataAtExecution_test.cpp
  DEPS keldor_loopbackserver)
