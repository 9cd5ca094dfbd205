# Fetching a result's rows: result set ids, the fetch information with its
# fetch requests, and the fetch chunks that hold one block of rows each.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetID.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FetchInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FetchRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FetchChunk.cpp)

keldor_test(NAME keldorimpl_result_set_id_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetID_test.cpp)
