# Decimal numbers: the 128-bit decimal value type over the decimal
# floating-point library, its text forms and its conversions into binary
# integers and floating point, the ODBC numeric conversions and the shared
# packed decimal writer.
#
# The library comes as a static archive (its default by-value configuration,
# built position-independent); --exclude-libs keeps every name it brings
# (__bid*, bid_*, __binary*) local to whatever links it, libkeldor.so first.
find_library(KELDOR_BID_LIBRARY NAMES libbidgcc000.a REQUIRED)
find_path(KELDOR_BID_INCLUDE_DIR NAMES bid_functions.h REQUIRED)
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DecimalFloatLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NumberText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Decimal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DecimalText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DecimalNumber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SQLNumeric.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackedDecimal.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/DecimalFloatLibrary.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${KELDOR_BID_INCLUDE_DIR})
target_link_libraries(${KELDOR_LAYER} PUBLIC ${KELDOR_BID_LIBRARY})
target_link_options(${KELDOR_LAYER} INTERFACE -Wl,--exclude-libs,libbidgcc000.a)

keldor_test(NAME encoding_decimal_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Decimal_test.cpp)
keldor_test(NAME encoding_decimal_grammar_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DecimalTextGrammar_test.cpp)
keldor_deep_run(encoding_decimal_grammar_test)
keldor_test(NAME encoding_decimaltext_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DecimalText_test.cpp)
keldor_test(NAME encoding_sqlnumeric_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SQLNumeric_test.cpp)
keldor_test(NAME encoding_packeddecimal_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PackedDecimal_test.cpp)
