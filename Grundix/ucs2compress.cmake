# The run-length codecs of table chunks: fill words for rows and boxes,
# ASCII runs for UTF-16 strings.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UCS2Compress/impl/FillCompress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UCS2Compress/impl/UCS2Compress.cpp)

keldor_test(NAME grundix_chunk_codecs_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/UCS2Compress/impl/CodecVectors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UCS2Compress/impl/FillCompress_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UCS2Compress/impl/UCS2Compress_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UCS2Compress/impl/PeerCodecs_test.cpp)

if(KELDOR_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/UCS2Compress/fuzz/fuzz.cmake)
endif()
