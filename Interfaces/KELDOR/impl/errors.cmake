# The runtime interface, the client error table and registered codes, the
# error object, the recording of a reply's errors, and connection items.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientErrorTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientErrorCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReplyErrors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionItem.cpp)

keldor_test(NAME keldorimpl_errortable_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClientErrorTable_test.cpp)
keldor_test(NAME keldorimpl_error_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Error_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionItem_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_reply_errors_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ReplyErrors_test.cpp DEPS ubx_testsupport)
