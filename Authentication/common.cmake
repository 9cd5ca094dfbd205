# The shared pieces of the logon framework: byte views and owned secret
# copies, the error value, the allocator and trace topics, the payload codec
# and the typed token.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Common/Buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/Trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/Codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/Token.cpp)
keldor_test(NAME authentication_common_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Common/Buffer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Common/Error_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Common/Codec_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Common/Token_test.cpp)
