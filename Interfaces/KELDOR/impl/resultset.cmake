# The result set: lifecycle and settings, fetch commands and chunk
# installation, navigation; the row set stand-ins until row sets exist.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ResultSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetFetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetNavigation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetReplyContents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetRowSetStubs.cpp)

keldor_test(NAME keldorimpl_resultset_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSet_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_test(NAME keldorimpl_resultset_reply_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetReplyContents_test.cpp)
