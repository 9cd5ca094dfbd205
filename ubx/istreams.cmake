# Input streams: the input protocol, numeric extraction, block, line, word
# and skipping input, the input-output stream; the standard-stream buffer;
# the file stream buffer with its POSIX file layer and the input file stream.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/istream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/streambuf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/fstream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/details/fstream_unistd.cpp)

keldor_test(NAME ubx_istream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/istream_test.cpp)
keldor_test(NAME ubx_std_streambuf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/streambuf_test.cpp)
keldor_test(NAME ubx_fstream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/fstream_test.cpp DEPS ubx_testsupport)
keldor_test(NAME ubx_fstream_unistd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/details/fstream_unistd_test.cpp)
keldor_test(NAME ubx_istream_grammar_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/istream_grammar_test.cpp)
keldor_deep_run(ubx_istream_grammar_test)
