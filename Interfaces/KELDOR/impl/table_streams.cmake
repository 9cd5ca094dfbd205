# Server-driven table streams during an execute: the stream requests of the
# server's replies answered through the stream translators, and the error
# reply of server-driven exchanges.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TableStreams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExchangeErrorReply.cpp)

keldor_test(NAME keldorimpl_table_streams_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TableStreams_test.cpp
  DEPS keldor_loopbackserver)
