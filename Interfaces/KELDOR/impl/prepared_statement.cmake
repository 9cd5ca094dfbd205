# The prepared statement: the object, prepare, parameter binding, and the
# stand-ins of the LOB host services.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PreparedStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Prepare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParameterBinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAtExecuteDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreparedStatementLOBHost.cpp)

keldor_test(NAME keldorimpl_prepared_statement_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PreparedStatement_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Prepare_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
