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

# The value printers of the client trace and the type names.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TracePrinters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TypeNames.cpp)

keldor_test(NAME keldorimpl_printers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TracePrinters_test.cpp)
# The trace forms of the numeric structure and the bulk transfer structures.
target_sources(${KELDOR_LAYER} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/StructurePrinters.cpp)
keldor_test(NAME keldorimpl_structure_printers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StructurePrinters_test.cpp)

# The runtime's stored trace options, read from the user's secure store.
keldor_test(NAME keldorimpl_storedconfig_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StoredTraceOptions_test.cpp)
include(${PROJECT_SOURCE_DIR}/cmake/KeldorNssWrapper.cmake)
keldor_nss_wrapped_test(NAME keldorimpl_storedconfig_test_nss_wrapped TARGET keldorimpl_storedconfig_test)
