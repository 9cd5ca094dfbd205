# Encoding support library: encodings and code-point iterators, conversion
# entry points, the legacy descriptors, converter matrix, UTF-8/CESU-8 and
# UCS-2 routines, formatted printing into any encoding, and the encoded
# string.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/legacy_vsp81.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_vsp83.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_vsp77.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_vsp77_printf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_vsp78_0.cpp
  ${CMAKE_CURRENT_LIST_DIR}/char_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stringconversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EncodedString.cpp)

keldor_test(NAME encoding_stringconversion_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/stringconversion_test.cpp)
keldor_test(NAME encoding_legacy_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/legacy_test.cpp)
keldor_test(NAME encoding_printf_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/legacy_printf_test.cpp)
keldor_test(NAME encoding_printf_grammar_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/legacy_printf_grammar_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/BoundedAllocations.cpp)
keldor_deep_run(encoding_printf_grammar_test)
keldor_test(NAME encoding_iterator_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/char_encoding_test.cpp)
keldor_test(NAME encoding_encodedstring_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EncodedString_test.cpp DEPS ubx_testsupport)

if(KELDOR_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz.cmake)
endif()
