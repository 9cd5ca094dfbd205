# Character and binary translators: the binary translator, the string
# translator (model, text outputs, parameter inputs, text read as numbers,
# dates and times), the ALPHANUM translator, the factory's choice among
# them and the steps they share.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CharacterTranslatorSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BinaryTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringTextOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringNumberOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AlphanumTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CharacterTranslatorFactory.cpp)

keldor_test(NAME keldorimpl_binary_translator_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BinaryTranslator_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_string_translator_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StringTranslator_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_string_number_output_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StringNumberOutput_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextNumberGrammar_test.cpp DEPS ubx_testsupport)
keldor_deep_run(keldorimpl_string_number_output_test)
keldor_test(NAME keldorimpl_character_factory_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CharacterTranslatorFactory_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_character_support_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CharacterTranslatorSupport_test.cpp)
