# The built-in primitives: digests, HMAC, random generators and the SCRAM
# proof calculator.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Primitive/MAC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Primitive/MD5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Primitive/SHA1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Primitive/SHA256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Primitive/HMAC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Primitive/RNG.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Primitive/EntropyPool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Primitive/SCRAM.cpp)
keldor_test(NAME crypto_primitive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Primitive/MAC_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Primitive/HMAC_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Primitive/RNG_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Primitive/SCRAM_test.cpp
  CONCURRENCY)
