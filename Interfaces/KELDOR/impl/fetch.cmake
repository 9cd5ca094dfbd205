# Fetching a result's rows: result set ids, the fetch information with its
# fetch requests, and the fetch chunks that hold one block of rows each.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetID.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FetchInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FetchRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FetchChunk.cpp)

keldor_test(NAME keldorimpl_result_set_id_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetID_test.cpp)

keldor_test(NAME keldorimpl_fetch_info_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FetchInfo_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_fetch_chunk_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FetchChunk_test.cpp)
keldor_test(NAME keldorimpl_fetch_request_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FetchRequest_test.cpp DEPS keldor_loopbackserver)
keldor_test(NAME keldorimpl_fetch_replies_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FetchReplies_test.cpp DEPS keldor_loopbackserver)
