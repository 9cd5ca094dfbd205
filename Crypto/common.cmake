# The crypto core's error codes and exceptions, its allocator and trace
# topics, and the crypto buffer.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Common/CryptoErrors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/CryptoExceptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/CryptoAllocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/Buffer.cpp)
keldor_test(NAME crypto_common_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Common/CryptoErrors_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Common/Buffer_test.cpp)
