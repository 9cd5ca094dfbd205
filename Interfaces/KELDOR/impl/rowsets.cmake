# Row sets: column values of the fetched rows into application buffers, the
# LOB host of a result set's LOB columns, and the fill of bound row sets.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RowSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowSetFill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowSetRowRead.cpp)

keldor_test(NAME keldorimpl_rowset_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RowSet_test.cpp DEPS keldor_loopbackserver)
keldor_test(NAME keldorimpl_rowset_lob_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RowSetLOB_test.cpp DEPS keldor_loopbackserver)
