# Result set columns: the binding table and the reading of one column value
# out of a chunk's data holder.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ColumnBinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ColumnValueRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetColumns.cpp)

keldor_test(NAME keldorimpl_column_binding_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ColumnBinding_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_column_value_read_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ColumnValueRead_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_result_set_columns_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetColumns_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_column_values_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ColumnValues_test.cpp DEPS keldor_loopbackserver ubx_testsupport)
