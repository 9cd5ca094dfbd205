# Bulk table transfer: the chunk header and field descriptor, the reader and
# writer interfaces, the chunk reservation and the type names.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FDAUtilities.cpp)

keldor_test(NAME keldorimpl_fda_utilities_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FDAUtilities_test.cpp)

# The trace forms of the bulk transfer structures.
target_sources(${KELDOR_LAYER} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FdaPrinters.cpp)
keldor_test(NAME keldorimpl_fda_printers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FdaPrinters_test.cpp)

# Bulk table reads: the versioned table reader, its reply handling and the
# placing of result chunks into the application's memory area.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ItabChunkLanding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionedItabReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionedItabReaderReplies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetShm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ItabExecution.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionedItabWriter.cpp)

keldor_test(NAME keldorimpl_itab_chunk_landing_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ItabChunkLanding_test.cpp)
keldor_test(NAME keldorimpl_versioned_itab_reader_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/VersionedItabReader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ItabExecution_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionedItabWriter_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# A table bound as a statement parameter: its parts in the execute request,
# the chunks the server asks for, and the error replies of such exchanges.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TableParameters.cpp)

keldor_test(NAME keldorimpl_table_parameters_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TableParameters_test.cpp
  DEPS keldor_loopbackserver)

# Server-driven table streams during an execute: the stream requests of the
# server's replies answered through the stream translators, and the error
# reply of server-driven exchanges.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TableStreams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExchangeErrorReply.cpp)

keldor_test(NAME keldorimpl_table_streams_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TableStreams_test.cpp
  DEPS keldor_loopbackserver)
