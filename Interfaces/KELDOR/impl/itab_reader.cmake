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
  DEPS keldor_loopbackserver)
