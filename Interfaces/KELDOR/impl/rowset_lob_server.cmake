# LOB columns of server results through result sets and row sets: getObject
# in every host form and bound row sets completed after their rows.
keldor_test(NAME keldorimpl_rowset_lob_server_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RowSetLOBServer_test.cpp DEPS keldor_loopbackserver)
