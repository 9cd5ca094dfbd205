# Streams: the stream base and formatting context, stream buffers, output
# streams with their inserters and manipulators, string streams, the
# character-array streams with the message-argument stream, and the
# inline-buffer stream.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/ios_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/sstream.cpp)
