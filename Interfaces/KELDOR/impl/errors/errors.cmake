# The client error table and registered codes, the error object and what it
# needs of its owner, the recording of a reply's errors with the UTF-8 form
# of their texts, and the source paths that error texts name.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClientErrorTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientErrorCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReplyErrors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerErrorText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourcePath.cpp)

keldor_test(NAME keldorimpl_errortable_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClientErrorTable_test.cpp)
keldor_test(NAME keldorimpl_error_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Error_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourcePath_test.cpp DEPS ubx_testsupport)
if(TARGET keldorimpl_error_test)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/SourcePath_test.cpp TARGET_DIRECTORY keldorimpl_error_test
    PROPERTIES COMPILE_DEFINITIONS "${KELDOR_SOURCE_ROOT_DEFINITIONS}")
endif()
keldor_test(NAME keldorimpl_reply_errors_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ReplyErrors_test.cpp DEPS ubx_testsupport)

# The output conversion seen from the connectivity layer: its failures
# become client errors of an item through Error::setConversionError.
keldor_test(NAME keldorimpl_output_conversion_errors_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/OutputConversionErrors_test.cpp)
