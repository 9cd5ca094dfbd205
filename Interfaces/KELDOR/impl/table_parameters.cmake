# A table bound as a statement parameter: its parts in the execute request,
# the chunks the server asks for, and the error replies of such exchanges.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TableParameters.cpp)

keldor_test(NAME keldorimpl_table_parameters_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TableParameters_test.cpp
  DEPS keldor_loopbackserver)
