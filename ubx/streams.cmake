# Streams: the stream base and formatting context, stream buffers, output
# streams with their inserters and manipulators, string streams, the
# character-array streams with the message-argument stream, and the
# inline-buffer stream.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/ios_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/sstream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/strstream.cpp)

keldor_test(NAME ubx_ios_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/ios_base_test.cpp CONCURRENCY)
keldor_test(NAME ubx_ostream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/ostream_test.cpp)
keldor_test(NAME ubx_sstream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/sstream_test.cpp DEPS ubx_testsupport)
keldor_test(NAME ubx_strstream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/strstream_test.cpp DEPS ubx_testsupport)
keldor_test(NAME ubx_buffer_stream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ext/buffer_stream_test.cpp)
keldor_test(NAME ubx_ostream_numeric_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/ostream_numeric_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/BoundedAllocations.cpp)
keldor_test(NAME ubx_stream_output_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/stream_output_test.cpp)
keldor_test(NAME ubx_ostream_grammar_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/ostream_grammar_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/BoundedAllocations.cpp)
keldor_deep_run(ubx_ostream_grammar_test)
