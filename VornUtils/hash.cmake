# Byte hashes (routing hash, rotate-and-xor, multiply-by-5) and SHA-1.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Hash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SHA1.cpp)

keldor_test(NAME vornutils_hash_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Hash_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SHA1_test.cpp)
