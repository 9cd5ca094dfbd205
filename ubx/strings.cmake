# Allocator-bound strings: storage with copy on write, operations,
# concatenation expressions, the UTF-8 form of wide text for narrow streams,
# and the standard-interface adapter.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/string.cpp)

keldor_test(NAME ubx_string_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/string_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/string_random_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/string_output_test.cpp
  DEPS ubx_testsupport)
keldor_test(NAME ubx_string_concurrency_test CONCURRENCY SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/string_concurrency_test.cpp
  DEPS ubx_testsupport)
keldor_test(NAME ubx_adp_string_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/adp/string_test.cpp
  DEPS ubx_testsupport)
