# The LOB translator: LOB columns read through LOB handles or read-LOB
# objects, LOB parameters written through LOB handles or write-LOB objects.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LOBTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LOBInput.cpp)

keldor_test(NAME keldorimpl_lob_translator_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LOBTranslator_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_lob_translator_server_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LOBTranslatorServer_test.cpp DEPS keldor_loopbackserver)

# LOB parameters given as data at execution: pieces of every host encoding
# through the execute request and write-LOB requests.
keldor_test(NAME keldorimpl_lob_translator_data_at_execution_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LOBTranslatorDataAtExecution_test.cpp DEPS ubx_testsupport)
