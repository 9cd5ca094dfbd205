# The client trace: the trace writer and file, per-thread streams and call
# tracing, the shared trace flag file and the bridge from the system layer's
# topics.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TraceWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallTrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceSharedMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceErrorCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceKeldorWrapper.cpp)
target_compile_definitions(${KELDOR_LAYER} PRIVATE KELDOR_LIBRARY_VERSION="${PROJECT_VERSION}")

# The value printers of the client trace and the type names.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TracePrinters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TypeNames.cpp)

keldor_test(NAME keldorimpl_printers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TracePrinters_test.cpp)
