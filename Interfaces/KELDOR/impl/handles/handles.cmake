# The exported C++ handle API: environment, connection, error and property
# handles over their storage records. A member call through a null handle
# is undefined behaviour; the handles still test for it, so these sources
# keep every null test (-fno-delete-null-pointer-checks).
set(keldor_handle_sources
  ${CMAKE_CURRENT_LIST_DIR}/HandleSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StorageItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_ErrorHndl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_ConnectProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionStatementList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Statement.cpp)
target_sources(${KELDOR_LAYER} PRIVATE ${keldor_handle_sources})
set_source_files_properties(${keldor_handle_sources} TARGET_DIRECTORY ${KELDOR_LAYER} PROPERTIES
  COMPILE_OPTIONS "-fno-delete-null-pointer-checks;$<$<BOOL:${KELDOR_SANITIZE}>:-fno-sanitize=null>")

# The handle tests call through null handles on purpose, also against the
# optimised library, whose null tests the optimiser must not have removed.
keldor_test(NAME keldorimpl_handles_test OPTIMIZED SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Handles_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/KELDOR_Handles_test.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-delete-null-pointer-checks;$<$<BOOL:${KELDOR_SANITIZE}>:-fno-sanitize=null>")

keldor_test(NAME keldorimpl_handles_concurrency_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Environment_concurrency_test.cpp
  CONCURRENCY)

# The exported statement, result set, metadata, LOB and table transfer
# handles. As with the connection handles, a member call through a null
# handle is undefined behaviour that the handles still test for, so these
# sources keep every null test (-fno-delete-null-pointer-checks).
set(keldor_statement_handle_sources
  ${CMAKE_CURRENT_LIST_DIR}/MetaDataQueries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_StatementBatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_PreparedStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_BatchPreparedStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_ResultSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_RowRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Scroll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_MetaData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_LOB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_Itab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_WorkloadReplayContext.cpp)
target_sources(${KELDOR_LAYER} PRIVATE ${keldor_statement_handle_sources})
set_source_files_properties(${keldor_statement_handle_sources} TARGET_DIRECTORY ${KELDOR_LAYER} PROPERTIES
  COMPILE_OPTIONS "-fno-delete-null-pointer-checks;$<$<BOOL:${KELDOR_SANITIZE}>:-fno-sanitize=null>")

# Through the public headers against the loopback test server; calls
# through null handles on purpose, also against the optimised library.
keldor_test(NAME keldorimpl_statement_handles_test OPTIMIZED SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_StatementHandles_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/KELDOR_StatementHandles_test.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-delete-null-pointer-checks;$<$<BOOL:${KELDOR_SANITIZE}>:-fno-sanitize=null>")

# LOB handles their host has given up, used after another LOB took the
# given-up LOB's block: in the optimised library too, whose heap hands a
# freed block out again at once (the program turns the sanitizer's
# quarantine off for the same reason).
keldor_test(NAME keldorimpl_lob_handle_reuse_test OPTIMIZED SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_LOBHandleReuse_test.cpp
  DEPS keldor_loopbackserver)

# Data at execution and the table transfers through the prepared statement
# handle against the loopback test server.
keldor_test(NAME keldorimpl_prepared_statement_handle_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_PreparedStatement_test.cpp
  DEPS keldor_loopbackserver)

# Every public method of the exported handles on a live connection to the
# loopback test server, and the check that the public headers declare no
# method without a row in that sweep.
keldor_test(NAME keldorimpl_handle_sweep_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_HandleSweep_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
target_compile_definitions(keldorimpl_handle_sweep_test PRIVATE
  KELDOR_PUBLIC_HEADER_DIR="${PROJECT_SOURCE_DIR}/Interfaces/KELDOR/public")

# The live round trip of every column type through the public handles and a
# prepared statement, judged by the Python oracle in tests/support.
keldor_test(NAME keldorimpl_round_trip_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_RoundTrip_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# Every value of every column type through every read path of the handles,
# judged by the same Python oracle in tests/support.
keldor_test(NAME keldorimpl_conversion_matrix_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_ConversionMatrix_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# Values given in pieces at the edges of the request packet, text and binary
# alike, judged by what the loopback server stored.
keldor_test(NAME keldorimpl_piece_sizes_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_PieceSizes_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport OpenSSL::Crypto)

# Allocation failure at every allocation point of representative calls of
# every exported handle, through the runtime's allocator and through the
# program's operator new, against the loopback test server.
keldor_test(NAME keldorimpl_allocation_sweep_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_AllocationSweep_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# The handles' methods called in the wrong state and with bad arguments
# against the loopback test server: each refuses with its documented error.
keldor_test(NAME keldorimpl_wrong_state_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_WrongState_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# Failure of every heap request of representative handle calls whose memory
# comes from the C library's heap rather than the runtime's allocator, with
# the failing heap preloaded.
keldor_test(NAME keldorimpl_heap_failure_sweep_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_HeapFailureSweep_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
add_dependencies(keldorimpl_heap_failure_sweep_test keldor_failing_heap)
keldor_preload_failing_heap(keldorimpl_heap_failure_sweep_test)

# What the comments of the public headers promise, each held against the
# library through the handles and the loopback test server.
keldor_test(NAME keldorimpl_header_promises_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_HeaderPromises_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# Every route of a parameter value against the value given whole, cases
# from the host type enumeration, the type code table and the indicator
# constants; the test command runs a dated slice, the complete run every
# case.
keldor_test(NAME keldorimpl_value_routes_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_ValueRoutes_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_deep_run(keldorimpl_value_routes_test)

# Every route of an SQL text against the text executed directly, cases
# from the type code table and the text encodings of the public header;
# the test command runs a dated slice, the complete run every case.
keldor_test(NAME keldorimpl_text_routes_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_TextRoutes_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_deep_run(keldorimpl_text_routes_test)

# Every route of a result value against getObject on the classic result
# layout: the row-slot layout, the row set and bound columns; cases from
# the type code table and the host type enumeration. The test command
# runs a dated slice, the complete run every case.
keldor_test(NAME keldorimpl_layout_routes_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_LayoutRoutes_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_deep_run(keldorimpl_layout_routes_test)

# The type table generator: every type code of the type code table and every
# host type of the public enumeration on every read path, whole, in pieces
# and after the end, judged by the round-trip oracle; a slice of its cases
# here, all of them in the complete run.
keldor_test(NAME keldorimpl_type_table_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_TypeTable_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_deep_run(keldorimpl_type_table_test)
