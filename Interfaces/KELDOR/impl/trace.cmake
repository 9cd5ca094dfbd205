# The client runtime and its trace: options and flags, the trace writer and
# file, per-thread streams and call tracing, the shared trace flag file and
# the bridge from the system layer's topics (the stored configuration they
# read is the clienttools layer's).
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClientRuntime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallTrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceSharedMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceKeldorWrapper.cpp)
target_compile_definitions(${KELDOR_LAYER} PRIVATE KELDOR_LIBRARY_VERSION="${PROJECT_VERSION}")

keldor_test(NAME keldorimpl_trace_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClientRuntime_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceWriter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceSharedMemory_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_trace_concurrency_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TraceConcurrency_test.cpp CONCURRENCY)
