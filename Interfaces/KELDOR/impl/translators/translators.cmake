# The translator core: bound parameter records, the translator base class
# with its operation table, output and input translation, data at
# execution, the generic translator, the character parameter encoder, the
# translator collection, the classic result part holder and the result data
# holders.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Parameter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Translator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorDefaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorPutData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CharacterParameter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenericTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorCollection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HeapResultSetPart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultDataHolders.cpp)

# The trace form of the numeric structure.
target_sources(${KELDOR_LAYER} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/NumericStructPrinter.cpp)
keldor_test(NAME keldorimpl_numeric_struct_printer_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/NumericStructPrinter_test.cpp)

keldor_test(NAME keldorimpl_translator_defaults_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorDefaults_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_translator_input_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorInput_test.cpp DEPS ubx_testsupport)
keldor_deep_run(keldorimpl_translator_input_test)
keldor_test(NAME keldorimpl_translator_putdata_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorPutData_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_character_parameter_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CharacterParameter_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_translator_collection_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorCollection_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_generic_translator_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GenericTranslator_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_heap_result_set_part_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/HeapResultSetPart_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_result_data_holders_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultDataHolders_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_translator_output_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorOutput_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_translator_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Translator_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_parameter_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Parameter_test.cpp DEPS ubx_testsupport)

keldor_test(NAME keldorimpl_wire_extremes_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WireExtremes_test.cpp DEPS ubx_testsupport)
