# The result set: lifecycle and settings, fetch commands and chunk
# installation, navigation; the row set stand-ins until row sets exist.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ResultSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetOwner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementProfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetFetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetNavigation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetReplyContents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetRowSetObject.cpp)

keldor_test(NAME keldorimpl_resultset_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSet_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_test(NAME keldorimpl_resultset_reply_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetReplyContents_test.cpp)

# Fetching a result's rows: the fetch information with its
# fetch requests, and the fetch chunks that hold one block of rows each.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FetchInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FetchRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FetchChunk.cpp)

keldor_test(NAME keldorimpl_fetch_info_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FetchInfo_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_fetch_chunk_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FetchChunk_test.cpp)
keldor_test(NAME keldorimpl_fetch_request_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FetchRequest_test.cpp DEPS keldor_loopbackserver)
keldor_test(NAME keldorimpl_fetch_replies_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FetchReplies_test.cpp DEPS keldor_loopbackserver)

# Result set columns: the binding table and the reading of one column value
# out of a chunk's data holder.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ColumnBinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ColumnValueRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetColumns.cpp)

keldor_test(NAME keldorimpl_column_binding_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ColumnBinding_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_column_value_read_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ColumnValueRead_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_result_set_columns_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetColumns_test.cpp DEPS ubx_testsupport)

# Row sets: column values of the fetched rows into application buffers, the
# LOB host of a result set's LOB columns, and the fill of bound row sets.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RowSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowSetFill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowSetRowRead.cpp)

# The workload replay figures of a reply.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WorkloadReplayContext.cpp)

keldor_test(NAME keldorimpl_workload_replay_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WorkloadReplayContext_test.cpp)
