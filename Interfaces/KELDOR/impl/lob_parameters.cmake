# LOB input parameters of prepared statements: LOB data in the execute
# request, the write-LOB exchange after it and the statement's LOB host
# services for the handles of LOB host-type parameters; values supplied
# in pieces at execution (data at execution).
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LOBParameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAtExecution.cpp)

find_package(OpenSSL REQUIRED COMPONENTS Crypto)
keldor_test(NAME keldorimpl_lob_parameters_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LOBParameters_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataAtExecution_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LargeLOBParameter_test.cpp
  DEPS keldor_loopbackserver OpenSSL::Crypto)
