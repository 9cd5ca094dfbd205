# The output conversion seen from the connectivity layer: its failures
# become client errors of an item through Error::setConversionError.
keldor_test(NAME keldorimpl_output_conversion_errors_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/OutputConversionErrors_test.cpp)
