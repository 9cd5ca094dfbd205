# The workload replay figures of a reply.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WorkloadReplayContext.cpp)

keldor_test(NAME keldorimpl_workload_replay_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WorkloadReplayContext_test.cpp)
