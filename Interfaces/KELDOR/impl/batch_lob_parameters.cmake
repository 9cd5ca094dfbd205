# LOB parameters of array executions: write LOBs and LOB data while the
# rows are filled, the write-LOB exchange after each request's reply.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BatchLOBParameters.cpp)

keldor_test(NAME keldorimpl_batch_lob_parameters_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BatchLOBParameters_test.cpp
  DEPS keldor_loopbackserver)
