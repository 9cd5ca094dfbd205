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
