# LOB input parameters of prepared statements: LOB data in the execute
# request, the write-LOB exchange after it and the statement's LOB host
# services for the handles of LOB host-type parameters.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LOBParameters.cpp)

keldor_test(NAME keldorimpl_lob_parameters_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LOBParameters_test.cpp
  DEPS keldor_loopbackserver)
